#include "Platform/TaskbarHint.h"

#include <QGuiApplication>
#include <QWindow>

#include <array>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace hv {

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

} // namespace

void keepOffTaskbar(QWindow &window)
{
    // The offscreen platform answers for X11 too, without a connection of its own.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb") || window.isVisible()) {
        return;
    }
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection) {
        return;
    }
    // The window manager reads the state of a window as it maps it; the toolkit adds its own states to these.
    const std::array<xcb_atom_t, 2> states{atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                           atom(connection, "_NET_WM_STATE_SKIP_PAGER")};
    xcb_change_property(connection,
                        XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window.winId()),
                        atom(connection, "_NET_WM_STATE"),
                        XCB_ATOM_ATOM,
                        32,
                        static_cast<uint32_t>(states.size()),
                        states.data());
    xcb_flush(connection);
}

} // namespace hv
