#pragma once

#include "Media/ScreenCaptureBackend.h"

#include <QByteArray>

#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

struct xcb_connection_t;

namespace hv {

//! An X11 display as screen sharing sees it: its screens and the top-level windows a user may share.
class X11Desktop
{
public:
    //! Connects to `display` (the DISPLAY variable when empty); none when there is no X server.
    static std::unique_ptr<X11Desktop> connect(const QByteArray &display = {});
    ~X11Desktop();
    X11Desktop(const X11Desktop &) = delete;
    X11Desktop &operator=(const X11Desktop &) = delete;

    //! The whole screen of the root window.
    ScreenContent rootDisplay() const;
    //! Named, mapped top-level windows, in stacking order from the bottom; windows that `excludedPid` owns
    //! (by _NET_WM_PID) are left out, so the application never offers its own windows.
    std::vector<ScreenContent> windows(pid_t excludedPid) const;
    //! Whether the window is a panel, dock or the desktop's background, which are never offered.
    bool isDesktopFurniture(std::uint32_t window) const;

private:
    explicit X11Desktop(xcb_connection_t *connection, int screen);
    std::uint32_t atom(const char *name) const;
    std::optional<QString> windowTitle(std::uint32_t window) const;
    std::optional<std::uint32_t> windowPid(std::uint32_t window) const;

    xcb_connection_t *m_connection;
    int m_screen;
};

} // namespace hv
