/*
 * Builds the signed-in panel's rows from party records, with no state kept between calls. make()
 * takes the current hang out of the live rows, since it has a row of its own, caps the recent ones
 * and keeps the order of the lists it is given.
 */
#include "Hovella/Tray/MenuBarPanelContent.h"

using namespace Qt::StringLiterals;

namespace hv {

QString MenuBarPanelContent::presenceText(const PartyDTO &party)
{
    if (!party.liveSession)
        return u"quiet"_s;
    const auto count = party.liveSession->participants.size();
    // Only one is special: a live session with no participants reads "0 people here".
    if (count == 1)
        return u"1 person here"_s;
    return QString::number(count) + u" people here"_s;
}

MenuBarPanelContent MenuBarPanelContent::make(const QList<PartyDTO> &liveParties,
                                              const QList<PartyDTO> &idleParties,
                                              const std::optional<PartyDTO> &current,
                                              const UserID &viewer,
                                              bool contactsAccessFull)
{
    MenuBarPanelContent content;
    content.canJoin = contactsAccessFull;
    if (current)
        content.current =
            MenuBarPanelRow{current->id, u"In "_s + current->displayTitle(viewer), presenceText(*current)};
    for (const PartyDTO &party : liveParties) {
        if (current && party.id == current->id)
            continue;
        content.live.append({party.id, party.displayTitle(viewer), presenceText(party)});
    }
    for (const PartyDTO &party : idleParties) {
        // Tested before appending, so with five idle parties the loop stops at the fourth, with
        // three rows made.
        if (content.recent.size() == kMaximumRecentRows)
            break;
        content.recent.append({party.id, party.displayTitle(viewer), presenceText(party)});
    }
    // Shown even beneath the current hang's row: that row is not part of the list.
    content.showsEmpty = content.live.isEmpty() && idleParties.isEmpty();
    return content;
}

} // namespace hv
