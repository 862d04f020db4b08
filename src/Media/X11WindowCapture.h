#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

struct xcb_connection_t;

namespace hv {

//! Pictures of one X11 window taken from its own off-screen pixmap (the Composite extension), so that the parts
//! other windows cover or that lie beyond the screen's edge come whole instead of black. The window is redirected
//! automatically, which leaves the server drawing it on screen as before, for as long as the object lives; every
//! pixmap, shared-memory segment and the connection are released with it. A window larger than the pictures are to
//! be is scaled down by the server (the Render extension) before it is read, so that what this process copies and
//! keeps is never more than a picture of the bounded size, however large the window. The pointer is drawn in when it
//! is over the window. One thread uses an object at a time.
class X11WindowCapture
{
public:
    //! Why no picture came.
    enum class Loss {
        WindowClosed, //!< the window was destroyed
        WindowHidden, //!< the window was unmapped (minimised, withdrawn)
        Failed, //!< the server refused the capture or the connection broke
    };
    using Grab = std::variant<QImage, Loss>;

    //! Starts capturing `window` on `display` (the DISPLAY variable when empty); none when the display cannot be
    //! reached, lacks the Composite extension, or the window is not a viewable window of a depth we can read.
    //! Pictures fit within `bound` (aspect kept) when it is given: a larger window is scaled down to fit.
    static std::unique_ptr<X11WindowCapture> open(const QByteArray &display, std::uint32_t window, QSize bound = {});
    ~X11WindowCapture();
    X11WindowCapture(const X11WindowCapture &) = delete;
    X11WindowCapture &operator=(const X11WindowCapture &) = delete;

    //! The window's current picture (RGB32, the window with its border, at its own size or scaled down within the
    //! bound), or why there is none. A window that changed size is followed: the next grab names its new pixmap.
    Grab grab();
    //! The size of the pictures grab returns now.
    QSize size() const { return m_pictureSize; }

private:
    X11WindowCapture(xcb_connection_t *connection, std::uint32_t window, std::uint32_t root, QSize bound);
    bool begin();
    bool namePixmap();
    void releasePixmap();
    bool prepareScaling(std::uint8_t depth);
    void scale();
    bool attachSharedMemory(std::size_t bytes);
    void detachSharedMemory();
    std::optional<Loss> drainEvents();
    bool readPixels(QImage &into);
    void drawPointer(QImage &picture);

    xcb_connection_t *m_connection;
    const std::uint32_t m_window;
    const std::uint32_t m_root;
    bool m_redirected = false;
    const QSize m_bound;
    std::uint32_t m_pixmap = 0;
    QSize m_size; // the pixmap's: the window with its border
    QSize m_pictureSize; // m_size, or within m_bound
    int m_border = 0;
    std::uint32_t m_visual = 0;
    // Scaling on the server: the window's pixmap as a picture, then each step's own pixmap and picture (halving
    // until the last step, so that every pixel of the window counts). Pictures are read from the last pixmap.
    bool m_hasRender = false;
    struct Step
    {
        std::uint32_t pixmap = 0;
        std::uint32_t picture = 0;
        QSize size;
    };
    std::uint32_t m_windowPicture = 0;
    std::vector<Step> m_steps;
    bool m_pixmapStale = false;
    bool m_hasPointerImages = false;
    // MIT-SHM: the picture is copied once through a segment instead of through the socket.
    bool m_hasSharedMemory = false;
    std::uint32_t m_segment = 0;
    void *m_segmentAddress = nullptr;
    std::size_t m_segmentBytes = 0;
};

} // namespace hv
