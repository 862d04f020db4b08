/*
 * Keeps one shared control intent per party and owns the presentation and media coordinators as
 * child objects. Intents are made on lookup and dropped together by a reset. The media
 * coordinator's lease tells which party's camera is to be reset through the running engine instead
 * of directly.
 */
#include "Hovella/CallScenes/CallSceneCoordinator.h"

#include "Features/Call/CallEngine.h"

namespace hv {

CallSceneCoordinator::CallSceneCoordinator(QObject *parent)
    : QObject(parent)
    , m_presentation(new CallPresentationCoordinator(this))
    , m_media(new CallMediaCoordinator(this))
{
    connect(m_media, &CallMediaCoordinator::activeLeaseChanged, this, &CallSceneCoordinator::activeLeaseChanged);
}

std::shared_ptr<CallControlIntent> CallSceneCoordinator::controlIntent(const PartyID &party)
{
    // A party not seen before gets a null pointer inserted here, which the test below takes as
    // first use.
    auto &intent = m_intents[party];
    if (!intent) {
        intent = std::make_shared<CallControlIntent>(false, true, CameraPosition::Front);
        Q_EMIT controlIntentsChanged();
    }
    return intent;
}

void CallSceneCoordinator::reset()
{
    // An engine still tearing down keeps its own intent until it has ended.
    m_intents.clear();
    Q_EMIT controlIntentsChanged();
}

void CallSceneCoordinator::resetCameraPositions()
{
    // With A leased and B and C also known, the loop resets B and C; A follows through its engine,
    // or directly when no engine runs.
    const std::optional<PartyID> leased = activeLeaseParty();
    for (const auto &[party, intent] : m_intents) {
        if (!leased || party != *leased) {
            intent->resetCameraPosition();
        }
    }
    if (CallEngine *engine = m_media->activeEngine()) {
        engine->resetCameraPosition();
    } else if (leased) {
        // Looked up without inserting: a party with no intent needs no reset, as a new one starts
        // on the front camera.
        if (const auto found = m_intents.find(*leased); found != m_intents.end()) {
            found->second->resetCameraPosition();
        }
    }
}

std::optional<PartyID> CallSceneCoordinator::activeLeaseParty() const
{
    if (const auto &lease = m_media->activeLease()) {
        return lease->partyID;
    }
    return std::nullopt;
}

} // namespace hv

#include "moc_CallSceneCoordinator.cpp"
