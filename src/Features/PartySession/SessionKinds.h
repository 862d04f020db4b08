#pragma once

#include <QObject>
#include <qqmlintegration.h>

//! The kinds the in-call screen's parts show, as enums QML compares by name (`SessionKinds.Failed`). They live in
//! a namespace of their own so the screen's grouped views can carry them as fields.
namespace hv::partysession::SessionKinds {
Q_NAMESPACE
QML_ELEMENT

//! How the tiles fill the stage: the viewer alone, one remote over the whole stage, or a grid.
enum class LayoutKind { Solo, FullBleed, Grid };
Q_ENUM_NS(LayoutKind)
//! The capsule's colour: yellow while waiting or connecting, orange while retrying, red when failed.
enum class StatusTone { Waiting, Retrying, Failed };
Q_ENUM_NS(StatusTone)
//! The notice of a viewer alone in the hang: none, "Only you here so far." for a guest, or the invite pill.
enum class AloneNotice { None, Guest, Member };
Q_ENUM_NS(AloneNotice)

} // namespace hv::partysession::SessionKinds
