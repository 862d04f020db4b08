/*
 * Derives what one viewer sees of a party, its title and its other members, leaving the viewer out
 * by user id.
 */
#include "CoreModels/PartyRecords.h"

#include <QStringList>

namespace hv {

QString PartyDTO::displayTitle(const UserID &viewer) const
{
    if (name && !name->isEmpty()) {
        return *name;
    }
    QStringList others;
    for (const auto &member : members) {
        if (member.userID != viewer) {
            others.append(member.displayName);
        }
    }
    // Reached with an empty list when the viewer is the sole member or no members were received.
    if (others.isEmpty()) {
        return QStringLiteral("Just you");
    }
    return others.join(QStringLiteral(", "));
}

QSet<UserID> PartyDTO::homeCrew(const UserID &viewer) const
{
    QSet<UserID> crew;
    // The set drops duplicates and the received order.
    for (const auto &member : members) {
        if (member.userID != viewer) {
            crew.insert(member.userID);
        }
    }
    return crew;
}

} // namespace hv
