/*
 * Passes the presence of a current party on to the shutdown lock and the idle inhibit, and turns
 * either end-of-session signal into a quit without a question. watchHome() attaches to the store
 * of the current home and runs again when the home changes. Both it and the store's signal lead to
 * follow(), which reads the state afresh.
 */
#include "Hovella/Desktop/SessionEndGuard.h"

#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Desktop/QuitController.h"

namespace hv {

SessionEndGuard::SessionEndGuard(AppServices *services,
                                 QuitController *quit,
                                 QDBusConnection systemBus,
                                 QDBusConnection sessionBus,
                                 IdleInhibiting *idle,
                                 QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_quit(quit)
    , m_idle(idle)
    , m_inhibitor(std::move(systemBus))
    , m_desktopSession(std::move(sessionBus))
{
    // One shutdown may raise both signals; the second call returns at once, as the controller is
    // then leaving or approved.
    const auto quitNow = [this] {
        if (m_quit) {
            m_quit->requestQuitWithoutAsking();
        }
    };
    connect(&m_inhibitor, &ShutdownInhibitor::shutdownImminent, this, quitNow);
    connect(&m_desktopSession, &DesktopSessionMonitor::sessionEnding, this, quitNow);
    m_desktopSession.start();
    if (m_services) {
        connect(m_services, &AppServices::homeChanged, this, &SessionEndGuard::watchHome);
    }
    watchHome();
}

SessionEndGuard::~SessionEndGuard()
{
    // Nothing follows the hang any more: the screen may blank again.
    if (m_idle) {
        m_idle->setHeld(false);
    }
}

bool SessionEndGuard::hasLiveHang() const
{
    SignedInGraph *home = m_services ? m_services->home() : nullptr;
    return home && home->store() && home->store()->currentPartyID().has_value();
}

void SessionEndGuard::watchHome()
{
    // The earlier home's store may still be alive; left connected, it would go on calling follow()
    // for a home that is no longer current.
    disconnect(m_currentWatch);
    SignedInGraph *home = m_services ? m_services->home() : nullptr;
    if (auto *changes = home && home->store() ? home->store()->changes() : nullptr) {
        m_currentWatch = connect(changes, &PartiesStoreChanges::currentChanged, this, &SessionEndGuard::follow);
    }
    // The new home may already have a party, or there may be no home at all, and no currentChanged
    // would report either.
    follow();
}

void SessionEndGuard::follow()
{
    const bool live = hasLiveHang();
    m_inhibitor.setHangLive(live);
    if (m_idle) {
        m_idle->setHeld(live);
    }
    Q_EMIT currentPartyChanged();
}

} // namespace hv

#include "moc_SessionEndGuard.cpp"
