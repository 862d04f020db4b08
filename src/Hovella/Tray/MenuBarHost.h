#pragma once

#include "Hovella/Tray/MenuBarPanel.h"
#include "Hovella/Tray/MenuBarTray.h"
#include "Platform/DBusMenu.h"
#include "Platform/StatusNotifierItem.h"

#include <QCoroTask>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWindow>

#include <functional>
#include <optional>

namespace hv {

class AppServices;
class IncomingRings;
class SignedInGraph;

//! The app's place in the desktop's tray for as long as it runs: the tray item with its glyph, its right-click
//! menu and the panel window its click opens, all kept in step with the stores through their change signals.
//! Main thread only.
class MenuBarHost : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool trayAvailable READ isTrayAvailable NOTIFY trayAvailableChanged)

public:
    struct Hooks
    {
        //! Makes the panel window (once); null when it cannot be made.
        std::function<QWindow *(MenuBarPanel *)> makePanelWindow;
        std::function<void()> newHang;
        std::function<void()> openSettings;
        std::function<void()> quit;
        //! Empty: this build does not update itself, and the menu has no such item.
        std::function<void()> checkForUpdates;
        //! The active call engine's mute, none without an engine.
        std::function<std::optional<bool>()> engineMuted;
        std::function<void()> toggleMute;
        //! Reads contacts access again where it is decided (the contacts gate); empty: the stored answer stands.
        std::function<void()> refreshContactsGate;
    };

    MenuBarHost(AppServices *services, Hooks hooks, QObject *parent = nullptr);
    ~MenuBarHost() override;

    //! Exports the item and its menu on `bus` and registers with the tray, now or once one appears.
    bool publish(QDBusConnection bus);
    //! Whether a tray shows the item: only then may the app run on without a window.
    bool isTrayAvailable() const { return m_item.isHostAvailable(); }

    StatusNotifierItem &item() { return m_item; }
    DBusMenu &menu() { return m_menu; }
    MenuBarPanel &panel() { return m_panel; }
    QWindow *panelWindow() const { return m_panelWindow; }

    //! Without a tray nothing would show that the app still runs: from now on the last window closing calls
    //! `quit` unless a tray shows the item.
    void quitOnLastWindowClosedWithoutTray(std::function<void()> quit);

    //! Opens the panel near `point` (screen coordinates; the pointer when null), or closes it when open.
    void togglePanel(QPoint point);
    //! Reads the stores again into the glyph, the panel and the menu.
    void refresh();

    //! Where a window of `size` goes for a click at `point` on a screen with `available` space: centred under
    //! the point, or above it when the point is in the lower half (a tray at the bottom), kept on the screen.
    static QPoint panelPosition(QPoint point, QSize size, QRect available);

Q_SIGNALS:
    void trayAvailableChanged();

private:
    MenuBarPanel::Actions panelActions();
    void watchHome();
    void openMain();
    static IncomingRings *ringsOf(const AppServices *services);
    static QCoro::Task<void> joinAfterRouting(QPointer<AppServices> services, PartyID party);
    static QCoro::Task<void> answerAfterRouting(QPointer<AppServices> services, std::function<void()> refreshGate);
    void refreshContactsGate();
    static QCoro::Task<void> declineRing(QPointer<AppServices> services);
    static QCoro::Task<void> leave(QPointer<AppServices> services);

    QPointer<AppServices> m_services;
    Hooks m_hooks;
    StatusNotifierItem m_item;
    MenuBarTray m_tray;
    DBusMenu m_menu;
    MenuBarPanel m_panel;
    QPointer<QWindow> m_panelWindow; // owned by whoever made it
    QMetaObject::Connection m_storeChanges;
};

} // namespace hv
