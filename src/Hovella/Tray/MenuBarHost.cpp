/*
 * Joins the tray item, its menu and its panel to the application's state. Changes of the session,
 * the permissions, the home graph or its parties store all lead to `refresh`, which reads the
 * state anew and rebuilds glyph, panel and menu together. In the other direction, clicks call the
 * owner's hooks or start detached coroutines for joining, answering, declining and leaving. These
 * coroutines work from their arguments instead of the host's members, and look services, graph and
 * store up again after waiting, because sign-out or shutdown may have come in between.
 */
#include "Hovella/Tray/MenuBarHost.h"

#include "Async/Detach.h"
#include "Features/Parties/IncomingRings.h"
#include "Features/Parties/PartiesStore.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Platform/TaskbarHint.h"
#include "Session/SessionController.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace hv {

// `panelActions` copies callbacks out of `m_hooks`, and `m_tray` takes `m_item`, so the class must
// declare `m_hooks` before `m_panel` and `m_item` before `m_tray`: members are initialised in the
// order of their declaration.
MenuBarHost::MenuBarHost(AppServices *services, Hooks hooks, QObject *parent)
    : QObject(parent)
    , m_services(services)
    , m_hooks(std::move(hooks))
    , m_item(u"hovella"_s)
    , m_tray(m_item)
    , m_panel(panelActions())
{
    m_item.setMenuPath(QString::fromLatin1(DBusMenu::kPath));
    connect(&m_item, &StatusNotifierItem::hostAvailableChanged, this, &MenuBarHost::trayAvailableChanged);
    connect(&m_item, &StatusNotifierItem::activated, this, [this](int x, int y) {
        // A position of 0, 0 is taken as none given; the null point makes `togglePanel` use the
        // cursor's place instead.
        togglePanel(x == 0 && y == 0 ? QPoint() : QPoint(x, y));
    });
    // The mute state is read through a hook and no signal connected here reports its changes, so
    // the menu is brought up to date as it opens.
    m_menu.aboutToShow = [this] {
        refresh();
    };
    if (m_services) {
        connect(m_services, &AppServices::homeChanged, this, [this] {
            // The store connection is moved to the new graph before the state is read, so no
            // change of the new store falls between the two.
            watchHome();
            refresh();
        });
        if (auto *session = m_services->session())
            connect(session, &SessionController::stateChanged, this, &MenuBarHost::refresh);
        if (auto *permissions = m_services->permissions())
            connect(permissions, &PermissionReadinessCoordinator::readyChanged, this, &MenuBarHost::refresh);
    }
    watchHome();
    refresh();
}

MenuBarHost::~MenuBarHost() = default;

// The hooks are copied as they are, so an unset one leaves its action empty. The other actions
// look at `m_services` only when they run, and do nothing if it is gone by then.
MenuBarPanel::Actions MenuBarHost::panelActions()
{
    MenuBarPanel::Actions actions;
    actions.openMain = [this] {
        openMain();
    };
    actions.newHang = m_hooks.newHang;
    actions.acceptRing = [this] {
        detach(answerAfterRouting(m_services, m_hooks.refreshContactsGate));
    };
    actions.declineRing = [this] {
        detach(declineRing(m_services));
    };
    actions.join = [this](PartyID party) {
        detach(joinAfterRouting(m_services, party));
    };
    actions.toggleMute = m_hooks.toggleMute;
    actions.leave = [this] {
        detach(leave(m_services));
    };
    actions.openSettings = m_hooks.openSettings;
    actions.quit = m_hooks.quit;
    return actions;
}

bool MenuBarHost::publish(QDBusConnection bus)
{
    // The menu first: a host reads the item's Menu path as soon as the item registers.
    m_menu.publish(bus);
    // The result tells of the item alone; whether the menu was published does not enter into it.
    return m_item.publish(bus);
}

void MenuBarHost::quitOnLastWindowClosedWithoutTray(std::function<void()> quit)
{
    // The panel is a tool window and the app's windows are reused: only a visible primary window counts.
    connect(qApp, &QGuiApplication::lastWindowClosed, this, [this, quit = std::move(quit)] {
        // Asked at the moment the window closes, not when this was set up: a tray that appeared
        // later keeps the application running, and one that went away lets it quit.
        if (!isTrayAvailable() && quit)
            quit();
    });
}

void MenuBarHost::watchHome()
{
    // Without this, each change of home would leave the earlier store still calling `refresh`.
    // With no store at hand the connection simply stays cut until the next `homeChanged`.
    disconnect(m_storeChanges);
    SignedInGraph *home = m_services ? m_services->home() : nullptr;
    PartiesStoreChanges *changes = home && home->store() ? home->store()->changes() : nullptr;
    if (changes)
        m_storeChanges = connect(changes, &PartiesStoreChanges::stateChanged, this, &MenuBarHost::refresh);
}

void MenuBarHost::refresh()
{
    m_tray.apply(MenuBarTray::glyphState(m_services.data(), m_hooks.engineMuted));
    // Applied before the menu is built, because the entries below take sign-in, ring and call
    // state from the panel. That way menu and panel show the same state.
    m_panel.apply(MenuBarPanel::read(m_services.data(), m_hooks.engineMuted));

    const bool signedIn = m_panel.isSignedIn();
    QList<DBusMenu::Item> items;
    items.append({tr("_Open Hovella"), true, false, [this] {
                      openMain();
                  }});
    if (signedIn && m_panel.ring()->isWaiting()) {
        // Hosts that show only the menu on a click still let the user answer or decline, as the panel does.
        items.append({m_panel.ring()->title(), false, false, {}});
        // Shown but disabled while the panel says joining is not possible, whereas declining stays
        // enabled for as long as a ring waits.
        items.append({tr("_Join"), m_panel.canJoin(), false, [this] {
                          m_panel.ring()->accept();
                      }});
        items.append({tr("_Decline"), true, false, [this] {
                          m_panel.ring()->decline();
                      }});
        items.append({{}, true, true, {}});
    }
    if (signedIn) {
        items.append({tr("_New Hang"), m_panel.canJoin(), false, m_hooks.newHang});
        // As the app's Call menu has it: enabled while a call engine runs, "Unmute" while that engine is muted.
        items.append({m_panel.current()->isMuted() ? tr("Un_mute") : tr("_Mute"),
                      m_panel.current()->isMuteVisible() && bool(m_hooks.toggleMute),
                      false,
                      m_hooks.toggleMute});
        items.append({tr("_Leave Call"), m_panel.current()->isPresent(), false, [this] {
                          detach(leave(m_services));
                      }});
    }
    items.append({tr("_Settings…"), true, false, m_hooks.openSettings});
    // Left out entirely without its hook, while the mute entry above stays in place and is only
    // disabled.
    if (m_hooks.checkForUpdates)
        items.append({tr("Check for _Updates…"), true, false, m_hooks.checkForUpdates});
    items.append({{}, true, true, {}});
    items.append({tr("_Quit Hovella"), true, false, m_hooks.quit});
    m_menu.setItems(std::move(items));
}

void MenuBarHost::openMain()
{
    if (auto *router = m_services ? m_services->windowRouter() : nullptr)
        router->requestMain();
}

// Centres the panel on the point, 6 pixels below it in the upper half of the screen and above it
// in the lower half, then pushes it inside the available area. For a point at 1900, 10, a panel of
// 320 by 400 and an area of 1920 by 1040 from 0, 0, the corner starts at 1740, 16 and ends at
// 1600, 16.
QPoint MenuBarHost::panelPosition(QPoint point, QSize size, QRect available)
{
    constexpr int kGap = 6;
    const bool below = point.y() < available.center().y();
    QPoint topLeft(point.x() - size.width() / 2, below ? point.y() + kGap : point.y() - size.height() - kGap);
    // `right()` is the last pixel inside, hence the + 1: 1919 - 320 + 1 = 1600. The inner `max`
    // keeps the upper bound from falling below the lower one, which `std::clamp` does not allow; a
    // panel wider than the area then starts at its left edge.
    topLeft.setX(
        std::clamp(topLeft.x(), available.left(), std::max(available.left(), available.right() - size.width() + 1)));
    topLeft.setY(
        std::clamp(topLeft.y(), available.top(), std::max(available.top(), available.bottom() - size.height() + 1)));
    return topLeft;
}

void MenuBarHost::togglePanel(QPoint point)
{
    // The window is made on the first opening and reused afterwards. When the hook yields none,
    // nothing is shown and the next click tries again.
    if (!m_panelWindow && m_hooks.makePanelWindow) {
        m_panelWindow = m_hooks.makePanelWindow(&m_panel);
        // The panel belongs to the tray item: no taskbar button of its own beside the main window's.
        if (m_panelWindow)
            keepOffTaskbar(*m_panelWindow);
    }
    if (!m_panelWindow)
        return;
    if (m_panelWindow->isVisible()) {
        m_panelWindow->close();
        return;
    }
    // Contacts access may have changed while the panel was closed: read it afresh, as each opening does.
    if (m_panel.isSignedIn())
        refreshContactsGate();
    // Run after the contacts gate, so that the panel opens with the access just read.
    refresh();
    const QPoint at = point.isNull() ? QCursor::pos() : point;
    QScreen *screen = QGuiApplication::screenAt(at);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        m_panelWindow->setPosition(panelPosition(at, m_panelWindow->size(), screen->availableGeometry()));
    m_panelWindow->show();
    m_panelWindow->raise();
    m_panelWindow->requestActivate();
}

// Brings the main window forward, waits for the routing and then joins the party if it is still
// listed. The id is looked up only after the wait, since the store or its list may have changed
// during it; a party that has gone ends this quietly.
QCoro::Task<void> MenuBarHost::joinAfterRouting(QPointer<AppServices> services, PartyID party)
{
    WindowRouter *router = services ? services->windowRouter() : nullptr;
    if (!router)
        co_return;
    const QUuid id = router->requestMain();
    auto routing = router->waitUntilRouted(id);
    co_await std::move(routing);
    // Joined whatever the routing answered, with contacts access as it stands now.
    if (!services || !services->permissions() || !services->permissions()->isReady())
        co_return;
    SignedInGraph *home = services ? services->home() : nullptr;
    PartiesStore *store = home ? home->partiesStore() : nullptr;
    if (!store)
        co_return;
    const auto &list = store->parties();
    const auto found = std::find_if(list.begin(), list.end(), [&party](const PartyDTO &p) {
        return p.id == party;
    });
    if (found == list.end())
        co_return;
    auto joining = store->join(*found, std::nullopt);
    co_await std::move(joining);
}

void MenuBarHost::refreshContactsGate()
{
    if (m_hooks.refreshContactsGate)
        m_hooks.refreshContactsGate();
    if (m_services && m_services->permissions())
        m_services->permissions()->refresh();
}

IncomingRings *MenuBarHost::ringsOf(const AppServices *services)
{
    SignedInGraph *home = services ? services->home() : nullptr;
    return home ? home->incomingRings() : nullptr;
}

// Stricter than joining: the ring is answered only when the routing succeeded and contacts access,
// read again here, is ready. The ring is looked up last, as it may have ended while the window
// came forward.
QCoro::Task<void> MenuBarHost::answerAfterRouting(QPointer<AppServices> services, std::function<void()> refreshGate)
{
    WindowRouter *router = services ? services->windowRouter() : nullptr;
    if (!router)
        co_return;
    const QUuid id = router->requestMain();
    auto routing = router->waitUntilRouted(id);
    const bool routed = co_await std::move(routing);
    if (!services || !services->permissions())
        co_return;
    // Contacts access is read again after the window came forward: a ring is never answered without it.
    if (refreshGate)
        refreshGate();
    services->permissions()->refresh();
    if (!routed || !services->permissions()->isReady())
        co_return;
    IncomingRings *rings = ringsOf(services);
    if (!rings || !rings->incomingRing())
        co_return;
    // As the ring overlay in the main window answers.
    auto answering = rings->answerRing(false);
    co_await std::move(answering);
}

// Needs neither routing nor contacts access, so a ring can be declined without bringing the main
// window forward.
QCoro::Task<void> MenuBarHost::declineRing(QPointer<AppServices> services)
{
    IncomingRings *rings = ringsOf(services);
    if (!rings || !rings->incomingRing())
        co_return;
    // As the ring overlay in the main window declines: the next queued ring shows afterwards.
    auto declining = rings->declineRing(false, true);
    co_await std::move(declining);
}

// Does nothing without a signed-in graph and its store, so a menu entry clicked just after
// sign-out has no effect.
QCoro::Task<void> MenuBarHost::leave(QPointer<AppServices> services)
{
    SignedInGraph *home = services ? services->home() : nullptr;
    if (!home || !home->store())
        co_return;
    auto leaving = home->store()->leaveCurrentParty();
    co_await std::move(leaving);
}

} // namespace hv

#include "moc_MenuBarHost.cpp"
