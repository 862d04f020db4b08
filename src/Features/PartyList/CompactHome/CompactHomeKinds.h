#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

//! The kinds the single-column home shows, as enums QML compares by name (`CompactHomeKinds.ListLoaded`), in a
//! namespace of their own so its view can carry them as fields.
namespace hv::partylist::CompactHomeKinds {
Q_NAMESPACE
QML_ELEMENT

//! The parties list: loading, loaded, or failed with the sentence the home shows.
enum class ListState { ListLoading, ListLoaded, ListFailed };
Q_ENUM_NS(ListState)

} // namespace hv::partylist::CompactHomeKinds
