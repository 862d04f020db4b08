#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

//! The kinds the home's parts show, as enums QML compares by name (`HomeKinds.Loaded`). They live in a namespace of
//! their own so the home's grouped views can carry them as fields. QML reads a value by its name alone, so no two
//! enums here share a value's name.
namespace hv::home::HomeKinds {
Q_NAMESPACE
QML_ELEMENT

//! What the sidebar has selected: nothing, the overview, a friend or a hang.
enum class Selection { NoSelection, OverviewSelected, FriendSelected, PartySelected };
Q_ENUM_NS(Selection)
//! What the detail column shows: the overview, the selected hang or friend, or that the selection is gone.
enum class Detail { OverviewShown, PartyShown, FriendShown, SelectionGone };
Q_ENUM_NS(Detail)
//! The parties list: loading, loaded, or failed with the sentence the overview shows.
enum class ListState { Loading, Loaded, Failed };
Q_ENUM_NS(ListState)
//! The inspector's People pane: nobody selected, the selected hang's members or the selected friend.
enum class PeopleKind { NoPeople, HangMembers, SelectedFriend };
Q_ENUM_NS(PeopleKind)
//! The inspector's pages, in the order of its picker.
enum class InspectorTab { People, Details };
Q_ENUM_NS(InspectorTab)

} // namespace hv::home::HomeKinds
