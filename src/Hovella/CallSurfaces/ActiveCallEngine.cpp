/*
 * Follows the running engine down a chain: the services' home gives the media coordinator, which
 * gives the engine, whose control intent reports mute changes. A change at one level renews the
 * watches below it and ends in `changed`. Queries ask the media coordinator afresh instead of
 * using the engine stored for watching.
 */
#include "Hovella/CallSurfaces/ActiveCallEngine.h"

#include "Features/Call/CallControlIntent.h"
#include "Features/Call/CallEngine.h"
#include "Features/Call/CallMediaCoordinator.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"

namespace hv {

ActiveCallEngine::ActiveCallEngine(AppServices *services, QObject *parent)
    : QObject(parent)
    , m_services(services)
{
    connect(services, &AppServices::homeChanged, this, &ActiveCallEngine::watchHome);
    watchHome();
}

ActiveCallEngine::~ActiveCallEngine() = default;

CallEngine *ActiveCallEngine::engine() const
{
    return m_media ? m_media->activeEngine() : nullptr;
}

std::optional<bool> ActiveCallEngine::muted() const
{
    const CallEngine *running = engine();
    return running ? std::optional(running->isMuted()) : std::nullopt;
}

void ActiveCallEngine::toggleMute()
{
    if (auto *running = engine()) {
        running->toggleMute();
    }
}

void ActiveCallEngine::watchHome()
{
    // Otherwise a former user's media coordinator that still lives could go on triggering
    // `watchEngine`.
    disconnect(m_mediaConnection);
    SignedInGraph *home = m_services ? m_services->home() : nullptr;
    m_media = home && home->callScenes() ? home->callScenes()->media() : nullptr;
    if (m_media) {
        m_mediaConnection =
            connect(m_media, &CallMediaCoordinator::activeEngineChanged, this, &ActiveCallEngine::watchEngine);
    }
    // Runs without a media coordinator too, so that signing out drops the old engine's connection
    // and is announced.
    watchEngine();
}

void ActiveCallEngine::watchEngine()
{
    // An intent is shared and can outlive its engine; if the next engine used the same one, a
    // connection left here would report each mute change twice.
    disconnect(m_engineConnection);
    m_engine = engine();
    if (m_engine) {
        m_engineConnection =
            connect(&m_engine->controls(), &CallControlIntent::mutedChanged, this, &ActiveCallEngine::changed);
    }
    Q_EMIT changed();
}

} // namespace hv

#include "moc_ActiveCallEngine.cpp"
