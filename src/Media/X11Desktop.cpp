/*
 * Queries an X11 server over xcb for its screen and for the windows that can be offered for
 * sharing. connect() opens the connection, which the object then owns, and windows() gathers
 * candidate ids and filters them with the per-window helpers. Each query sends a request and waits
 * for the reply, so a listing costs several round trips per window. Errors are not collected: a
 * failed request, such as one for a window that has just closed, shows up as a null reply, and the
 * caller skips it or falls back.
 */
#include "Media/X11Desktop.h"

#include <QObject>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Owns one xcb reply, which the library allocates with malloc and leaves to the caller to free.
// Keep it in the scope that made it: a copy would free the same reply again. Test it before use,
// since a failed request gives null.
template <typename Reply> struct Freed
{
    Reply *reply;
    ~Freed() { std::free(reply); }
    Reply *operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

// Steps through the setup's list of screens: number 1 of two takes one step and returns the
// second. A number past the end runs the iterator out and gives null. The result points into the
// connection's own setup data, so it is not freed and is valid only as long as the connection.
xcb_screen_t *screenOf(xcb_connection_t *connection, int number)
{
    auto it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem && i < number; ++i) {
        xcb_screen_next(&it);
    }
    return it.rem ? it.data : nullptr;
}

} // namespace

std::unique_ptr<X11Desktop> X11Desktop::connect(const QByteArray &display)
{
    int screen = 0;
    // Also fills `screen` with the number in the display name, so ":0.1" gives 1.
    xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screen);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) {
            // A failed xcb_connect still returns an object, which has to be released like a
            // working connection.
            xcb_disconnect(connection);
        }
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<X11Desktop>(new X11Desktop(connection, screen));
}

X11Desktop::X11Desktop(xcb_connection_t *connection, int screen)
    : m_connection(connection)
    , m_screen(screen)
{ }

X11Desktop::~X11Desktop()
{
    xcb_disconnect(m_connection);
}

// The 0 tells the server to create the name if it does not exist yet, so NONE comes back only when
// the request itself fails. Each call is a round trip; nothing is cached.
std::uint32_t X11Desktop::atom(const char *name) const
{
    Freed<xcb_intern_atom_reply_t> reply{
        xcb_intern_atom_reply(m_connection,
                              xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                              nullptr)};
    return reply ? reply->atom : static_cast<std::uint32_t>(XCB_ATOM_NONE);
}

// Points and pixels are the same here, as no scale is applied. If the screen cannot be found, the
// content keeps its title but its area and size stay at their defaults.
ScreenContent X11Desktop::rootDisplay() const
{
    ScreenContent content;
    content.kind = ScreenContent::Kind::Display;
    content.title = QObject::tr("Entire Screen");
    if (xcb_screen_t *screen = screenOf(m_connection, m_screen)) {
        content.area = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
        content.points = QSizeF(screen->width_in_pixels, screen->height_in_pixels);
    }
    return content;
}

// Tries _NET_WM_NAME as UTF8_STRING first, then the older WM_NAME in whatever type it has, which
// the 0 in the table stands for. A property that is absent, empty or of another type has a value
// length of 0, so the loop moves on. The limit of 1024 counts 32-bit units, so at most 4096 bytes
// of a title are read.
std::optional<QString> X11Desktop::windowTitle(std::uint32_t window) const
{
    const std::uint32_t utf8 = atom("UTF8_STRING");
    const std::pair<std::uint32_t, std::uint32_t> names[] = {{atom("_NET_WM_NAME"), utf8},
                                                             {static_cast<std::uint32_t>(XCB_ATOM_WM_NAME), 0u}};
    for (const auto &[property, type] : names) {
        Freed<xcb_get_property_reply_t> reply{
            xcb_get_property_reply(m_connection,
                                   xcb_get_property(m_connection,
                                                    0,
                                                    window,
                                                    property,
                                                    type ? type : static_cast<std::uint32_t>(XCB_GET_PROPERTY_TYPE_ANY),
                                                    0,
                                                    1024),
                                   nullptr)};
        if (reply && xcb_get_property_value_length(reply.reply) > 0) {
            return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.reply)),
                                     xcb_get_property_value_length(reply.reply));
        }
    }
    return std::nullopt;
}

// The property is set by the window's own program and is optional. Without it there is no value,
// and windows() then keeps the window.
std::optional<std::uint32_t> X11Desktop::windowPid(std::uint32_t window) const
{
    Freed<xcb_get_property_reply_t> reply{
        xcb_get_property_reply(m_connection,
                               xcb_get_property(m_connection, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
                               nullptr)};
    // The length is in bytes, so 4 is one whole 32-bit value; anything shorter must not be read
    // through the pointer.
    if (reply && xcb_get_property_value_length(reply.reply) >= 4) {
        return *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.reply));
    }
    return std::nullopt;
}

// A window may list several types, and one match is enough. Up to 32 are read: a value of 12 bytes
// gives a count of 3. A window without the property is treated as an ordinary one.
bool X11Desktop::isDesktopFurniture(std::uint32_t window) const
{
    Freed<xcb_get_property_reply_t> reply{xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 32),
        nullptr)};
    if (!reply || xcb_get_property_value_length(reply.reply) < 4) {
        return false;
    }
    // Panels, docks and the desktop's own background are part of the desktop, not windows to share.
    const std::uint32_t furniture[] = {atom("_NET_WM_WINDOW_TYPE_DOCK"), atom("_NET_WM_WINDOW_TYPE_DESKTOP")};
    const auto *types = static_cast<const std::uint32_t *>(xcb_get_property_value(reply.reply));
    const int count = xcb_get_property_value_length(reply.reply) / 4;
    return std::any_of(types, types + count, [&](std::uint32_t type) {
        return std::find(std::begin(furniture), std::end(furniture), type) != std::end(furniture);
    });
}

std::vector<ScreenContent> X11Desktop::windows(pid_t excludedPid) const
{
    xcb_screen_t *screen = screenOf(m_connection, m_screen);
    if (!screen) {
        return {};
    }
    // The window manager's list of managed windows when there is one; the root's children otherwise.
    std::vector<std::uint32_t> candidates;
    Freed<xcb_get_property_reply_t> clients{xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 4096),
        nullptr)};
    // An empty list is handled like a missing one and leads to the root's children.
    if (clients && xcb_get_property_value_length(clients.reply) > 0) {
        const auto *ids = static_cast<const std::uint32_t *>(xcb_get_property_value(clients.reply));
        // Length in bytes over 4 gives the number of ids. They are copied, so `candidates` does
        // not depend on the reply.
        candidates.assign(ids, ids + xcb_get_property_value_length(clients.reply) / 4);
    } else {
        Freed<xcb_query_tree_reply_t> tree{
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, screen->root), nullptr)};
        if (tree) {
            const auto *ids = xcb_query_tree_children(tree.reply);
            candidates.assign(ids, ids + xcb_query_tree_children_length(tree.reply));
        }
    }
    std::vector<ScreenContent> result;
    for (const std::uint32_t window : candidates) {
        Freed<xcb_get_window_attributes_reply_t> attributes{
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr)};
        // Viewable means that the window and all its ancestors are mapped, so hidden windows drop
        // out here, before the further requests for title, owner and size.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || isDesktopFurniture(window)) {
            continue;
        }
        const auto title = windowTitle(window);
        if (!title || title->isEmpty()) {
            continue;
        }
        if (const auto pid = windowPid(window); pid && static_cast<pid_t>(*pid) == excludedPid) {
            continue;
        }
        Freed<xcb_get_geometry_reply_t> geometry{
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr)};
        // The window may have closed since its attributes were read.
        if (!geometry) {
            continue;
        }
        ScreenContent content;
        content.kind = ScreenContent::Kind::Window;
        content.title = *title;
        content.windowID = window;
        content.points = QSizeF(geometry->width, geometry->height);
        content.area = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        result.push_back(std::move(content));
    }
    return result;
}

} // namespace hv
