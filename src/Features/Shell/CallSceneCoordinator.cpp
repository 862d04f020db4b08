/*
 * Keeps each party's control intent and the party holding the media lease, and signals when that
 * lease moves.
 */
#include "Features/Shell/CallSceneCoordinator.h"

namespace hv {

CallSceneCoordinator::CallSceneCoordinator(QObject *parent)
    : QObject(parent)
    , m_presentation(new CallPresentationCoordinator(this))
{ }

CallControlIntent &CallSceneCoordinator::controlIntent(const PartyID &party)
{
    // The reference survives later insertions into the map, but dangles after reset().
    return m_intents[party];
}

void CallSceneCoordinator::reset()
{
    m_intents.clear();
}

void CallSceneCoordinator::setActiveLeaseParty(std::optional<PartyID> party)
{
    // exchange stores the new party and returns the old one, so setting the same party again emits
    // nothing.
    if (std::exchange(m_activeLeaseParty, party) != party) {
        Q_EMIT activeLeaseChanged();
    }
}

} // namespace hv
