/*
 * Takes pictures of one X11 window by having the server keep its contents in an off-screen pixmap,
 * reading that pixmap and painting the pointer on top. Setup happens once in open; after that,
 * grab drains the connection's events, names a new pixmap if the old one is stale, lets the server
 * scale it, and copies the pixels through shared memory or the socket. Event handling and naming
 * meet in m_pixmapStale, while m_size, m_pictureSize and m_steps describe the pixmap last named.
 * Server objects are freed through the connection, so it is closed last.
 */
#include "Media/X11WindowCapture.h"

#include "Media/Logging.h"
#include "Media/ScreenCaptureSizing.h"

#include <QPainter>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/composite.h>
#include <xcb/render.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace hv {

namespace {

// Replies and errors are the caller's to free.
template <typename T> struct FreedReply
{
    T *value = nullptr;
    FreedReply() = default;
    explicit FreedReply(T *v)
        : value(v)
    { }
    FreedReply(const FreedReply &) = delete;
    FreedReply &operator=(const FreedReply &) = delete;
    // Swaps the pointers, so the temporary assigned from takes the old reply with it and frees it.
    // readPixels relies on this to fill a holder declared empty.
    FreedReply &operator=(FreedReply &&other) noexcept
    {
        std::swap(value, other.value);
        return *this;
    }
    ~FreedReply() { std::free(value); }
    T *operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

bool extensionPresent(xcb_connection_t *connection, xcb_extension_t *extension)
{
    const xcb_query_extension_reply_t *data = xcb_get_extension_data(connection, extension);
    return data && data->present;
}

// Whether a request sent with its checked form went through.
bool succeeded(xcb_connection_t *connection, xcb_void_cookie_t cookie)
{
    // The check waits for the server's answer, which costs a round trip; no error object means
    // success. Pass only cookies of the _checked calls, since errors of the others arrive as
    // events instead.
    FreedReply<xcb_generic_error_t> error{xcb_request_check(connection, cookie)};
    return !error;
}

// The bits per pixel the server stores pixmaps of `depth` with.
int bitsPerPixel(xcb_connection_t *connection, std::uint8_t depth)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth) {
            return it.data->bits_per_pixel;
        }
    }
    return 0;
}

// A 16.16 fixed-point number, as the Render extension's transforms take them.
std::int32_t fixed(double value)
{
    return static_cast<std::int32_t>(std::lround(value * 65536));
}

// The Render format of pictures of `visual`, or 0.
std::uint32_t formatOfVisual(xcb_connection_t *connection, std::uint32_t visual)
{
    // The reply nests visuals by screen and depth, so all three levels are walked. A failed query
    // and an unknown visual both end as 0, which prepareScaling treats as unable to scale.
    FreedReply<xcb_render_query_pict_formats_reply_t> formats{
        xcb_render_query_pict_formats_reply(connection, xcb_render_query_pict_formats(connection), nullptr)};
    if (!formats) {
        return 0;
    }
    for (auto screen = xcb_render_query_pict_formats_screens_iterator(formats.value); screen.rem;
         xcb_render_pictscreen_next(&screen)) {
        for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem;
             xcb_render_pictdepth_next(&depth)) {
            for (auto it = xcb_render_pictdepth_visuals_iterator(depth.data); it.rem; xcb_render_pictvisual_next(&it)) {
                if (it.data->visual == visual) {
                    return it.data->format;
                }
            }
        }
    }
    return 0;
}

} // namespace

// Until the object exists, each failing way out must close the connection itself. From
// construction on the destructor does that, so a failed begin needs no clean-up here.
std::unique_ptr<X11WindowCapture> X11WindowCapture::open(const QByteArray &display, std::uint32_t window, QSize bound)
{
    xcb_connection_t *connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    if (!connection || xcb_connection_has_error(connection)) {
        if (connection) {
            xcb_disconnect(connection);
        }
        qCInfo(lcScreen, "window capture: no X11 display");
        return nullptr;
    }
    // This query shows that the window exists and also yields the root of its screen, which is
    // needed later to create pixmaps and to translate the pointer's position.
    FreedReply<xcb_query_tree_reply_t> tree{
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr)};
    if (!tree) {
        xcb_disconnect(connection);
        qCInfo(lcScreen, "window capture: the window is gone");
        return nullptr;
    }
    std::unique_ptr<X11WindowCapture> capture(new X11WindowCapture(connection, window, tree->root, bound));
    if (!capture->begin()) {
        return nullptr;
    }
    return capture;
}

X11WindowCapture::X11WindowCapture(xcb_connection_t *connection, std::uint32_t window, std::uint32_t root, QSize bound)
    : m_connection(connection)
    , m_window(window)
    , m_root(root)
    , m_bound(bound)
{ }

// All of this goes through the connection, so the order is fixed: free server objects, undo the
// redirection, flush the buffered requests, then disconnect. It also runs after a begin that
// stopped half-way, so the releases act only on what was acquired.
X11WindowCapture::~X11WindowCapture()
{
    releasePixmap();
    detachSharedMemory();
    if (m_redirected) {
        // Fails harmlessly when the window is already gone; the server drops the redirection with it.
        xcb_composite_unredirect_window(m_connection, m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    }
    xcb_flush(m_connection);
    xcb_disconnect(m_connection);
}

// Finds out what the server can do, then takes hold of the window. Composite is required; XFixes,
// shared memory and Render only set flags, and without them the capture goes on in a plainer way.
bool X11WindowCapture::begin()
{
    if (!extensionPresent(m_connection, &xcb_composite_id)) {
        qCWarning(lcScreen, "window capture: the X server has no Composite extension");
        return false;
    }
    // Naming a window's pixmap came with version 0.2; asking for the version also opens the extension to us.
    FreedReply<xcb_composite_query_version_reply_t> composite{
        xcb_composite_query_version_reply(m_connection, xcb_composite_query_version(m_connection, 0, 4), nullptr)};
    if (!composite || (composite->major_version == 0 && composite->minor_version < 2)) {
        qCWarning(lcScreen, "window capture: Composite 0.2 or later is needed");
        return false;
    }
    if (extensionPresent(m_connection, &xcb_xfixes_id)) {
        FreedReply<xcb_xfixes_query_version_reply_t> xfixes{
            xcb_xfixes_query_version_reply(m_connection, xcb_xfixes_query_version(m_connection, 4, 0), nullptr)};
        m_hasPointerImages = xfixes && xfixes->major_version >= 1;
    }
    m_hasSharedMemory = extensionPresent(m_connection, &xcb_shm_id);
    if (m_bound.isValid() && extensionPresent(m_connection, &xcb_render_id)) {
        // Pictures that repeat their edge (for the scaling's last row and column) came with version 0.10.
        FreedReply<xcb_render_query_version_reply_t> render{
            xcb_render_query_version_reply(m_connection, xcb_render_query_version(m_connection, 0, 11), nullptr)};
        m_hasRender = render && (render->major_version > 0 || render->minor_version >= 10);
    }

    // Selected before the window is checked, so a window closed between the two is still noticed.
    const std::uint32_t events[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    // Structure events report the window's destruction, unmapping, mapping and resizing to this
    // connection; drainEvents depends on all four.
    if (!succeeded(m_connection,
                   xcb_change_window_attributes_checked(m_connection, m_window, XCB_CW_EVENT_MASK, events))) {
        qCInfo(lcScreen, "window capture: the window is gone");
        return false;
    }
    FreedReply<xcb_get_window_attributes_reply_t> attributes{
        xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, m_window), nullptr)};
    // Composite names a pixmap only for a viewable window, so a minimised one is turned away here.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) {
        qCInfo(lcScreen, "window capture: the window is not shown");
        return false;
    }
    m_visual = attributes->visual;
    if (!succeeded(m_connection,
                   xcb_composite_redirect_window_checked(m_connection, m_window, XCB_COMPOSITE_REDIRECT_AUTOMATIC))) {
        qCWarning(lcScreen, "window capture: the window cannot be redirected");
        return false;
    }
    m_redirected = true;
    return namePixmap();
}

// Names the window's present pixmap and derives from it what a grab needs: sizes, border, scaling
// steps and a large enough segment. The former pixmap must have been released, because its id is
// overwritten. On false no pixmap is held, so a later grab tries again.
bool X11WindowCapture::namePixmap()
{
    FreedReply<xcb_get_geometry_reply_t> geometry{
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_window), nullptr)};
    if (!geometry) {
        return false;
    }
    // Pictures are read as 32-bit pixels: 24-bit and 32-bit (translucent) windows, which is what desktops draw.
    if ((geometry->depth != 24 && geometry->depth != 32) || bitsPerPixel(m_connection, geometry->depth) != 32) {
        qCWarning(lcScreen, "window capture: depth %d is not supported", static_cast<int>(geometry->depth));
        return false;
    }
    const std::uint32_t pixmap = xcb_generate_id(m_connection);
    if (!succeeded(m_connection, xcb_composite_name_window_pixmap_checked(m_connection, m_window, pixmap))) {
        return false;
    }
    // The size is the named pixmap's own, which it keeps for as long as we hold it: the window may have been resized
    // between the two requests above (a drag of its corner resizes it many times a second), and reading the pixmap
    // at the window's earlier size is refused.
    FreedReply<xcb_get_geometry_reply_t> named{
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, pixmap), nullptr)};
    if (!named) {
        // m_pixmap is not set yet, so releasePixmap would not know this id.
        xcb_free_pixmap(m_connection, pixmap);
        return false;
    }
    m_pixmap = pixmap;
    m_border = geometry->border_width;
    m_size = QSize(named->width, named->height);
    m_pixmapStale = false;
    m_pictureSize = m_size;
    if (m_bound.isValid() && (m_size.width() > m_bound.width() || m_size.height() > m_bound.height())) {
        if (!m_hasRender) {
            qCInfo(lcScreen, "window capture: no Render extension; a large window is read at its own size");
        } else if (!prepareScaling(geometry->depth)) {
            // prepareScaling may have stopped after making some of its steps; this frees them
            // along with the window's pixmap.
            releasePixmap();
            return false;
        }
    }
    // Four bytes a pixel: a 1920 by 1080 picture takes 8294400 bytes. The scaled size counts, as
    // only the last pixmap is read.
    const auto bytes =
        static_cast<std::size_t>(m_pictureSize.width()) * static_cast<std::size_t>(m_pictureSize.height()) * 4;
    // A smaller picture reuses the segment at hand, a larger one replaces it. Once refused, shared
    // memory is not tried again, and the null m_segmentAddress sends readPixels through the
    // socket.
    if (m_hasSharedMemory && bytes > m_segmentBytes) {
        detachSharedMemory();
        if (!attachSharedMemory(bytes)) {
            qCInfo(lcScreen, "window capture: shared memory refused; pictures come through the socket");
            m_hasSharedMemory = false;
        }
    }
    return true;
}

// Builds the chain of steps once per named pixmap; scale then runs it for each grab. On failure,
// what was already made stays in m_windowPicture and m_steps for the caller to release.
bool X11WindowCapture::prepareScaling(std::uint8_t depth)
{
    const std::uint32_t format = formatOfVisual(m_connection, m_visual);
    if (format == 0) {
        qCWarning(lcScreen, "window capture: the window's visual has no picture format");
        return false;
    }
    m_pictureSize = ScreenCaptureSizing::fitScreenCaptureSize(QSizeF(m_size), 1, m_bound);
    // Halved while the half is still no smaller than the picture: a bilinear sample halfway between two pixels is
    // their mean, so each halving counts every pixel and the last step scales by at most two.
    std::vector<QSize> sizes;
    // A 5000 by 3000 window with a 1000 by 600 picture goes to 2500 by 1500, then 1250 by 750; the
    // next half, 625 by 375, is too small and ends the loop. Odd sides round up: 1001 becomes 501.
    for (QSize at = m_size;;) {
        const QSize half((at.width() + 1) / 2, (at.height() + 1) / 2);
        if (half.width() < m_pictureSize.width() || half.height() < m_pictureSize.height()) {
            break;
        }
        sizes.push_back(half);
        at = half;
    }
    // Adds the remaining step, 1250 by 750 to 1000 by 600 in that example. It is left out when a
    // halving landed exactly on the picture size, as 2560 by 1440 does for 1280 by 720.
    if (sizes.empty() || sizes.back() != m_pictureSize) {
        sizes.push_back(m_pictureSize);
    }
    // Samples past the edge repeat the outermost pixels; by default they would be transparent and
    // blend into the last row and column.
    const std::uint32_t padded[] = {XCB_RENDER_REPEAT_PAD};
    m_windowPicture = xcb_generate_id(m_connection);
    if (!succeeded(m_connection,
                   xcb_render_create_picture_checked(m_connection,
                                                     m_windowPicture,
                                                     m_pixmap,
                                                     format,
                                                     XCB_RENDER_CP_REPEAT,
                                                     padded))) {
        // Nothing was created under this id; clearing it keeps releasePixmap from freeing it.
        m_windowPicture = 0;
        return false;
    }
    std::uint32_t from = m_windowPicture;
    QSize fromSize = m_size;
    static const char kFilter[] = "bilinear";
    for (const QSize size : sizes) {
        // Checked: the server refuses a pixmap it has no memory for.
        Step step{xcb_generate_id(m_connection), 0, size};
        if (!succeeded(m_connection,
                       xcb_create_pixmap_checked(m_connection,
                                                 depth,
                                                 step.pixmap,
                                                 m_root,
                                                 static_cast<std::uint16_t>(size.width()),
                                                 static_cast<std::uint16_t>(size.height())))) {
            // The failed step is not in m_steps, so only pixmaps that exist are freed later.
            return false;
        }
        step.picture = xcb_generate_id(m_connection);
        m_steps.push_back(step);
        xcb_render_create_picture(m_connection, step.picture, step.pixmap, format, XCB_RENDER_CP_REPEAT, padded);
        // A transform maps the destination's points to the source's.
        const xcb_render_transform_t transform{fixed(double(fromSize.width()) / size.width()),
                                               0,
                                               0,
                                               0,
                                               fixed(double(fromSize.height()) / size.height()),
                                               0,
                                               0,
                                               0,
                                               fixed(1)};
        // Set on the source, so a step's own picture gets its transform in the next round and the
        // last one keeps none. From 5000 to 2500 the factor is 2, sent as 131072.
        xcb_render_set_picture_transform(m_connection, from, transform);
        xcb_render_set_picture_filter(m_connection, from, sizeof kFilter - 1, kFilter, 0, nullptr);
        from = step.picture;
        fromSize = size;
    }
    return true;
}

// Must run before each read, since the steps' pixmaps still hold the previous run's contents. No
// reply is awaited: the server handles a connection's requests in order, so the image request that
// follows finds the chain finished.
void X11WindowCapture::scale()
{
    std::uint32_t from = m_windowPicture;
    for (const Step &step : m_steps) {
        // The source operator replaces the destination, alpha included, so nothing of the previous
        // picture shows through a translucent window.
        xcb_render_composite(m_connection,
                             XCB_RENDER_PICT_OP_SRC,
                             from,
                             XCB_NONE,
                             step.picture,
                             0,
                             0,
                             0,
                             0,
                             0,
                             0,
                             static_cast<std::uint16_t>(step.size.width()),
                             static_cast<std::uint16_t>(step.size.height()));
        from = step.picture;
    }
}

// Copes with an empty or half-built chain and with repeated calls, because the ids are reset once
// freed. m_size and m_pictureSize keep their last values until the next naming.
void X11WindowCapture::releasePixmap()
{
    for (const Step &step : m_steps) {
        xcb_render_free_picture(m_connection, step.picture);
        xcb_free_pixmap(m_connection, step.pixmap);
    }
    m_steps.clear();
    if (m_windowPicture != 0) {
        xcb_render_free_picture(m_connection, m_windowPicture);
        m_windowPicture = 0;
    }
    if (m_pixmap != 0) {
        xcb_free_pixmap(m_connection, m_pixmap);
        m_pixmap = 0;
    }
}

// Makes a segment that both this process and the server map. The fields are filled only once both
// have it, so m_segmentAddress alone tells whether it can be used.
bool X11WindowCapture::attachSharedMemory(std::size_t bytes)
{
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        return false;
    }
    void *address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        // A System V segment outlives its process, so one that could not be mapped has to be
        // removed explicitly.
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const std::uint32_t segment = xcb_generate_id(m_connection);
    // A server on another machine cannot attach, and says so here. Waiting also means that the
    // server has attached before the segment is marked for removal. The last argument keeps it
    // writable, as the server fills it.
    const bool attached = succeeded(m_connection, xcb_shm_attach_checked(m_connection, segment, id, 0));
    // Marked for removal at once: the segment goes when both sides have let go, even if this process dies.
    shmctl(id, IPC_RMID, nullptr);
    if (!attached) {
        shmdt(address);
        return false;
    }
    m_segment = segment;
    m_segmentAddress = address;
    m_segmentBytes = bytes;
    return true;
}

void X11WindowCapture::detachSharedMemory()
{
    if (!m_segmentAddress) {
        return;
    }
    // Waited for, so the segment is gone once the capture is: the server lets go of it before we do.
    std::free(xcb_request_check(m_connection, xcb_shm_detach_checked(m_connection, m_segment)));
    shmdt(m_segmentAddress);
    m_segment = 0;
    m_segmentAddress = nullptr;
    m_segmentBytes = 0;
}

// Reads the events already received, without waiting for more, and turns them into a loss or the
// stale mark. An empty result means the capture can go on, possibly with a new pixmap.
std::optional<X11WindowCapture::Loss> X11WindowCapture::drainEvents()
{
    std::optional<Loss> loss;
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by another client; unmasked, such an event would miss its
        // case.
        switch (event->response_type & ~0x80) {
        case XCB_DESTROY_NOTIFY:
            // Destruction overwrites an earlier loss, while an unmap never replaces one.
            if (reinterpret_cast<xcb_destroy_notify_event_t *>(event)->window == m_window) {
                loss = Loss::WindowClosed;
            }
            break;
        case XCB_UNMAP_NOTIFY:
            if (reinterpret_cast<xcb_unmap_notify_event_t *>(event)->window == m_window && !loss) {
                loss = Loss::WindowHidden;
            }
            break;
        case XCB_MAP_NOTIFY:
            // A window mapped again draws into a new pixmap.
            m_pixmapStale = true;
            break;
        case XCB_CONFIGURE_NOTIFY: {
            const auto *configure = reinterpret_cast<xcb_configure_notify_event_t *>(event);
            // The event gives the size inside the border, but the pixmap includes it: 800 wide
            // with a border of 2 makes 804. A mere move still matches m_size and keeps the pixmap.
            if (configure->window == m_window
                && QSize(configure->width + 2 * configure->border_width,
                         configure->height + 2 * configure->border_width)
                       != m_size) {
                m_pixmapStale = true;
            }
            break;
        }
        default:
            break; // errors of unchecked requests (a pointer image while the window went) change nothing
        }
        std::free(event);
    }
    // Polling returns nothing on a broken connection just as on an empty queue, so the difference
    // has to be asked for.
    if (xcb_connection_has_error(m_connection)) {
        return Loss::Failed;
    }
    if (loss == Loss::WindowHidden) {
        // A window being destroyed is unmapped first, and its destruction may not have been read yet; a window
        // manager moving it to a frame of its own unmaps it and maps it again at once.
        FreedReply<xcb_get_window_attributes_reply_t> attributes{
            xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, m_window), nullptr)};
        if (!attributes) {
            loss = Loss::WindowClosed;
        } else if (attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            loss.reset();
            m_pixmapStale = true;
        }
    }
    return loss;
}

// A window that vanishes between two requests first shows as a refused request. Each failure is
// therefore followed by another look at the events, which may name it closed or hidden; otherwise
// it is reported as Failed.
X11WindowCapture::Grab X11WindowCapture::grab()
{
    if (const auto loss = drainEvents()) {
        return *loss;
    }
    if (m_pixmapStale || m_pixmap == 0) {
        // The old pixmap keeps the window's old size and contents; a resized window has a new one.
        releasePixmap();
        if (!namePixmap()) {
            if (const auto loss = drainEvents()) {
                return *loss;
            }
            return Loss::Failed;
        }
    }
    // Allocated only after the naming above, which may have changed m_pictureSize. An image that
    // could not be allocated is null and is caught before any row is written.
    QImage picture(m_pictureSize, QImage::Format_RGB32);
    scale();
    if (picture.isNull() || !readPixels(picture)) {
        if (const auto loss = drainEvents()) {
            return *loss;
        }
        return Loss::Failed;
    }
    drawPointer(picture);
    return picture;
}

bool X11WindowCapture::readPixels(QImage &into)
{
    const auto width = static_cast<std::uint16_t>(m_pictureSize.width());
    const auto height = static_cast<std::uint16_t>(m_pictureSize.height());
    const auto rowBytes = static_cast<std::size_t>(m_pictureSize.width()) * 4;
    const std::uint32_t drawable = m_steps.empty() ? m_pixmap : m_steps.back().pixmap;
    const std::uint8_t *pixels = nullptr;
    // Declared outside the branch because pixels may point into this reply, which must live until
    // the rows are copied.
    FreedReply<xcb_get_image_reply_t> image;
    if (m_segmentAddress) {
        // The reply is the sign that the server has finished writing the segment, so the memory is
        // read only after it. namePixmap has made the segment large enough for m_pictureSize.
        FreedReply<xcb_shm_get_image_reply_t> reply{xcb_shm_get_image_reply(m_connection,
                                                                            xcb_shm_get_image(m_connection,
                                                                                              drawable,
                                                                                              0,
                                                                                              0,
                                                                                              width,
                                                                                              height,
                                                                                              ~0u,
                                                                                              XCB_IMAGE_FORMAT_Z_PIXMAP,
                                                                                              m_segment,
                                                                                              0),
                                                                            nullptr)};
        if (!reply) {
            return false;
        }
        pixels = static_cast<const std::uint8_t *>(m_segmentAddress);
    } else {
        image = FreedReply<xcb_get_image_reply_t>{xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0, width, height, ~0u),
            nullptr)};
        // A shorter reply would make the copying below read past its end.
        if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.value)) < rowBytes * height) {
            return false;
        }
        pixels = xcb_get_image_data(image.value);
    }
    // 32-bit pixels with 32-bit scanline padding: rows are packed. The alpha of translucent windows is dropped.
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<std::uint32_t *>(into.scanLine(y));
        std::memcpy(row, pixels + static_cast<std::size_t>(y) * rowBytes, rowBytes);
        for (int x = 0; x < width; ++x) {
            // At depth 24 the top byte has no defined value, yet RGB32 expects 0xff there:
            // 0x00336699 becomes 0xff336699.
            row[x] |= 0xff000000u;
        }
    }
    return true;
}

// The pointer is an extra: when its image or position cannot be had, the picture stays as it is
// and the grab still succeeds.
void X11WindowCapture::drawPointer(QImage &picture)
{
    if (!m_hasPointerImages) {
        return;
    }
    // Both requests go out before either reply is awaited, which saves a round trip and keeps the
    // two positions close in time.
    const auto cursorCookie = xcb_xfixes_get_cursor_image(m_connection);
    const auto originCookie = xcb_translate_coordinates(m_connection, m_window, m_root, 0, 0);
    FreedReply<xcb_xfixes_get_cursor_image_reply_t> cursor{
        xcb_xfixes_get_cursor_image_reply(m_connection, cursorCookie, nullptr)};
    FreedReply<xcb_translate_coordinates_reply_t> origin{
        xcb_translate_coordinates_reply(m_connection, originCookie, nullptr)};
    if (!cursor || !origin || !origin->same_screen || cursor->width == 0 || cursor->height == 0
        || xcb_xfixes_get_cursor_image_cursor_image_length(cursor.value) < cursor->width * cursor->height) {
        return;
    }
    // The picture starts at the border's outer corner; the cursor image at its hot spot's offset. A scaled window's
    // pointer is scaled with it.
    const double sx = double(picture.width()) / m_size.width();
    const double sy = double(picture.height()) / m_size.height();
    // The translated origin lies inside the border, so the border is taken off to reach the
    // picture's corner. With the pointer at 500, hot spot 4, origin 302, border 2 and scale 0.5,
    // the left edge is (500 - 4 - 300) * 0.5 = 98.
    const QRectF at((cursor->x - cursor->xhot - (origin->dst_x - m_border)) * sx,
                    (cursor->y - cursor->yhot - (origin->dst_y - m_border)) * sy,
                    cursor->width * sx,
                    cursor->height * sy);
    if (!at.intersects(QRectF(picture.rect()))) {
        return;
    }
    // The image borrows the reply's memory without copying it, so cursor has to outlive the
    // painting.
    const QImage image(reinterpret_cast<const uchar *>(xcb_xfixes_get_cursor_image_cursor_image(cursor.value)),
                       cursor->width,
                       cursor->height,
                       QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(at, image);
}

} // namespace hv
