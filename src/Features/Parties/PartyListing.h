#pragma once

#include "CoreModels/Identifier.h"
#include "CoreModels/PartyRecords.h"

#include <QList>

#include <optional>
#include <utility>

namespace hv {

//! The rules that read a list of parties: its order, its live and earlier parts, which party a hang with some
//! people goes to. Pure: the parties store applies them to its list.
struct PartyListing
{
    //! Stable: live parties first, then by latest activity.
    static void sort(QList<PartyDTO> &parties);
    static QList<PartyDTO> live(const QList<PartyDTO> &parties);
    static QList<PartyDTO> idle(const QList<PartyDTO> &parties);
    //! The live parties, then the parties that are not live and have someone besides `viewer`; both in list order.
    static std::pair<QList<PartyDTO>, QList<PartyDTO>> liveAndEarlier(const QList<PartyDTO> &parties,
                                                                      const UserID &viewer);
    //! The party to join for a hang with exactly `memberIDs` besides `viewer`: the preferred one when its crew
    //! matches, else a live one, else the first listed; none when no party has that crew.
    static std::optional<PartyDTO> partyToJoin(const QList<PartyDTO> &parties,
                                               const QList<UserID> &memberIDs,
                                               const std::optional<PartyID> &preferred,
                                               const UserID &viewer);
    //! Whether `party` has a live session with `user` among its participants.
    static bool isInLiveSession(const std::optional<PartyDTO> &party, const UserID &user);
};

} // namespace hv
