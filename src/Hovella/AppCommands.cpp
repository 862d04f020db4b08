/*
 * Keeps a cached set of menu states and carries out the commands behind them. Signals from the
 * services, the permissions and the current home's call presentation lead to refresh(), which
 * rereads everything and emits stateChanged only on a difference. The actions look at the live
 * objects again instead of relying on the cached flags. Moving and leaving a call run as detached
 * coroutines, so those commands return without waiting for the outcome.
 */
#include "Hovella/AppCommands.h"

#include "Async/Detach.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/CallScenes/CallSceneCoordinator.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Updater/Updater.h"
#include "Hovella/Windows/WindowRouter.h"

#include <tuple>

namespace hv {

namespace {

// The pointers are taken by value, so they live in the coroutine's frame after the caller has
// returned; if either object is gone at the check, nothing moves.
QCoro::Task<void>
moveCall(QPointer<CallPresentationCoordinator> presentation, QPointer<WindowRouter> router, WindowDestination target)
{
    if (presentation && router) {
        auto moving = presentation->move(target, router, CallPresentationCoordinator::kMoveTimeout);
        co_await std::move(moving);
    }
}

} // namespace

AppCommands::AppCommands(AppServices *services, CallPorts ports, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_ports(std::move(ports))
{
    if (services) {
        connect(services, &AppServices::homeChanged, this, [this] {
            watchHome();
            refresh();
        });
        if (auto *permissions = services->permissions()) {
            connect(permissions, &PermissionReadinessCoordinator::readyChanged, this, &AppCommands::refresh);
        }
    }
    // homeChanged reports later changes only, so a home that already exists is hooked up here.
    watchHome();
    refresh();
}

void AppCommands::watchHome()
{
    // Drops the link to the previous home's presentation; without this, repeated calls would pile
    // up connections and refresh several times per change.
    disconnect(m_surfaceConnection);
    auto *home = m_services ? m_services->home() : nullptr;
    if (home && home->callScenes()) {
        m_surfaceConnection = connect(home->callScenes()->presentation(),
                                      &CallPresentationCoordinator::activeSurfaceChanged,
                                      this,
                                      &AppCommands::refresh);
    }
}

QString AppCommands::muteTitle() const
{
    return m_muteEnabled && m_muted ? tr("Unmute") : tr("Mute");
}

QString AppCommands::miniCallTitle() const
{
    return m_miniCallActive ? tr("Move Call to Main Window") : tr("Open Mini Call");
}

bool AppCommands::hasCurrentParty() const
{
    auto *home = m_services ? m_services->home() : nullptr;
    return home && home->store() && home->store()->currentPartyID().has_value();
}

bool AppCommands::miniCallActive() const
{
    auto *home = m_services ? m_services->home() : nullptr;
    return home && home->callScenes() && home->callScenes()->presentation()->isMiniCallActive();
}

void AppCommands::refresh()
{
    auto *home = m_services ? m_services->home() : nullptr;
    // No home, no port and no running engine all end as an empty optional, which disables Mute.
    const auto muted = home && m_ports.engineMuted ? m_ports.engineMuted() : std::nullopt;
    const bool party = hasCurrentParty();
    // Example: when a running engine goes from unmuted to muted, only m_muted differs, and one
    // signal turns the title into "Unmute". The signal comes after all six fields are written, so
    // listeners never read a half-updated set.
    const auto before =
        std::tuple(m_newHangEnabled, m_muted, m_muteEnabled, m_miniCallActive, m_miniCallEnabled, m_leaveEnabled);
    m_newHangEnabled = home && m_services->permissions() && m_services->permissions()->isReady();
    m_muteEnabled = muted.has_value();
    m_muted = muted.value_or(false);
    m_miniCallActive = miniCallActive();
    m_miniCallEnabled = party;
    m_leaveEnabled = party;
    if (before
        != std::tuple(m_newHangEnabled, m_muted, m_muteEnabled, m_miniCallActive, m_miniCallEnabled, m_leaveEnabled)) {
        Q_EMIT stateChanged();
    }
}

void AppCommands::newHang()
{
    if (!m_services || !m_services->permissions() || !m_services->permissions()->isReady()) {
        return;
    }
    auto *home = m_services->home();
    if (!home) {
        return;
    }
    // The sheet request first, so the home shows it as soon as the window is on screen.
    home->requestCreateParty({});
    if (auto *router = m_services->windowRouter()) {
        router->requestMain();
    }
}

void AppCommands::toggleMute()
{
    // The inner call tests whether an engine answers, not whether it is muted: an optional holding
    // false still counts as true here.
    if (m_services && m_services->home() && m_ports.engineMuted && m_ports.engineMuted() && m_ports.toggleMute) {
        m_ports.toggleMute();
    }
    refresh();
}

void AppCommands::toggleMiniCall()
{
    auto *home = m_services ? m_services->home() : nullptr;
    if (!home || !home->callScenes()) {
        return;
    }
    auto *presentation = home->callScenes()->presentation();
    const auto target = presentation->isMiniCallActive() ? WindowDestination::Main : WindowDestination::MiniCall;
    // No refresh follows, as the move may still be under way; the activeSurfaceChanged connection
    // made in watchHome brings the new state.
    detach(moveCall(QPointer(presentation), QPointer(m_services->windowRouter()), target));
}

bool AppCommands::isCheckForUpdatesEnabled() const
{
    return m_updater && m_updater->canCheckForUpdates();
}

void AppCommands::setUpdater(Updater *updater)
{
    if (m_updater == updater)
        return;
    m_updater = updater;
    // Services first: the deferral reads the composition root the commands were built with.
    if (updater)
        updater->setServices(m_services.data());
    // Emitted directly because refresh() does not compare the updater's state and would stay
    // silent about this change.
    Q_EMIT stateChanged();
}

void AppCommands::checkForUpdates()
{
    if (m_updater)
        m_updater->checkForUpdates();
}

void AppCommands::openSettings()
{
    if (m_openSettings)
        m_openSettings();
}

void AppCommands::leaveCall()
{
    if (!m_services || !m_services->home() || !m_ports.leave) {
        return;
    }
    // The enabled flags stay as they are here and follow at a later refresh.
    detach(m_ports.leave());
}

} // namespace hv

#include "moc_AppCommands.cpp"
