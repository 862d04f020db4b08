#pragma once

#include "CoreModels/PartyRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace hv {

//! One hang row of the tray panel.
struct MenuBarPanelRow
{
    PartyID partyID;
    QString title;
    QString presence;
    bool operator==(const MenuBarPanelRow &) const = default;
};

//! What the signed-in tray panel lists, derived from the parties store's lists: the current hang, the other
//! live hangs (each with a Join button) and at most three recent ones, or "No hangs yet." when there are
//! neither live nor idle hangs. Join and New Hang need full contacts access; Decline, mute and leave never do.
struct MenuBarPanelContent
{
    static constexpr int kMaximumRecentRows = 3;

    std::optional<MenuBarPanelRow> current; //!< title already reads "In <title>"
    QList<MenuBarPanelRow> live;
    QList<MenuBarPanelRow> recent;
    bool showsEmpty = false;
    bool canJoin = false;
    bool operator==(const MenuBarPanelContent &) const = default;

    static MenuBarPanelContent make(const QList<PartyDTO> &liveParties, const QList<PartyDTO> &idleParties,
                                    const std::optional<PartyDTO> &current, const UserID &viewer,
                                    bool contactsAccessFull);
    //! "quiet" without a live session, "1 person here", else "<n> people here".
    static QString presenceText(const PartyDTO &party);
};

} // namespace hv
