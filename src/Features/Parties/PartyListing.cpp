/*
 * Orders, splits and searches lists of parties without keeping any state. Whether a party is live
 * decides the order, the split and the choice of a party to join. Filters and searches keep the
 * order they are given, so a list sorted beforehand yields the live and most recently active
 * parties first.
 */
#include "Features/Parties/PartyListing.h"

#include <QSet>

#include <algorithm>
#include <iterator>

namespace hv {

// Parties equal on both keys keep their relative order, so sorting again doesn't shuffle them. A
// live party last active at 09:00 comes before an idle one last active at 10:00, because the time
// counts only between two parties of the same kind.
void PartyListing::sort(QList<PartyDTO> &parties)
{
    std::stable_sort(parties.begin(), parties.end(), [](const PartyDTO &a, const PartyDTO &b) {
        if (a.isActive() != b.isActive()) {
            return a.isActive();
        }
        return a.lastActivityAt > b.lastActivityAt;
    });
}

QList<PartyDTO> PartyListing::live(const QList<PartyDTO> &parties)
{
    QList<PartyDTO> live;
    std::copy_if(parties.begin(), parties.end(), std::back_inserter(live), [](const PartyDTO &p) {
        return p.isActive();
    });
    return live;
}

// Keeps idle parties with nobody but the viewer too, unlike the second list of liveAndEarlier,
// which leaves them out.
QList<PartyDTO> PartyListing::idle(const QList<PartyDTO> &parties)
{
    QList<PartyDTO> idle;
    std::copy_if(parties.begin(), parties.end(), std::back_inserter(idle), [](const PartyDTO &p) {
        return !p.isActive();
    });
    return idle;
}

std::pair<QList<PartyDTO>, QList<PartyDTO>> PartyListing::liveAndEarlier(const QList<PartyDTO> &parties,
                                                                         const UserID &viewer)
{
    std::pair<QList<PartyDTO>, QList<PartyDTO>> result;
    for (const PartyDTO &party : parties) {
        if (party.isActive()) {
            result.first.append(party);
        } else if (!party.homeCrew(viewer).isEmpty()) {
            result.second.append(party);
        }
    }
    return result;
}

std::optional<PartyDTO> PartyListing::partyToJoin(const QList<PartyDTO> &parties,
                                                  const QList<UserID> &memberIDs,
                                                  const std::optional<PartyID> &preferred,
                                                  const UserID &viewer)
{
    // As a set, the request ignores the order of the ids and repeats among them, so [x, y, x]
    // matches a crew of x and y. The match is exact: a party with one more person doesn't count.
    const QSet<UserID> requested(memberIDs.begin(), memberIDs.end());
    if (preferred) {
        const auto found = std::find_if(parties.begin(), parties.end(), [&preferred](const PartyDTO &p) {
            return p.id == *preferred;
        });
        // A preferred party with the right crew wins even when it is idle and another matching one
        // is live. If it is missing from the list or its crew differs, the search below decides.
        if (found != parties.end() && found->homeCrew(viewer) == requested) {
            return *found;
        }
    }
    // Remembers the first idle match while looking on for a live one. With idle A, idle B and live
    // C all matching, C is returned; without C, it is A.
    std::optional<PartyDTO> first;
    for (const PartyDTO &party : parties) {
        if (party.homeCrew(viewer) != requested) {
            continue;
        }
        if (party.isActive()) {
            return party;
        }
        if (!first) {
            first = party;
        }
    }
    return first;
}

bool PartyListing::isInLiveSession(const std::optional<PartyDTO> &party, const UserID &user)
{
    if (!party || !party->liveSession) {
        return false;
    }
    const auto &participants = party->liveSession->participants;
    return std::any_of(participants.begin(), participants.end(), [&user](const ParticipantDTO &p) {
        return p.userID == user;
    });
}

} // namespace hv
