#include "Hovella/CallSurfaces/CallVideoItem.h"

#include <QMetaObject>
#include <QQuickWindow>
#include <QSGImageNode>

#include <mutex>

namespace hv {

//! What the track's thread shares with the item: the mailbox, the size the item last drew at, and the item while it
//! lives. The track holds it as its renderer and may deliver a frame as the item goes; the item lets go of it under
//! the lock first. Each frame is converted here, on the thread that delivers it, so that the window's
//! synchronisation, which blocks the item's thread, only makes a texture of a picture that is ready.
class CallVideoItem::Link final : public VideoRenderer
{
public:
    explicit Link(CallVideoItem *item)
        : m_item(item)
    { }

    void renderFrame(const QVideoFrame &frame) override
    {
        if (!frame.isValid()) {
            return;
        }
        delivered.fetch_add(1, std::memory_order_relaxed);
        FramePicture picture{frame, {}, {}};
        QSizeF size;
        PictureShape shape;
        QImage spare;
        {
            std::lock_guard lock(m_mutex);
            size = m_size;
            shape = m_shape;
            if (!size.isEmpty()) {
                spare = std::move(m_spare);
            }
        }
        if (!size.isEmpty()) {
            picture = shapedPicture(frame, size, shape, std::move(spare));
        }
        std::optional<FramePicture> replaced;
        const bool ask = mailbox.put(std::move(picture), &replaced);
        std::lock_guard lock(m_mutex);
        if (m_spare.isNull() && replaced) {
            m_spare = std::move(replaced->image);
        }
        if (ask && m_item) {
            QMetaObject::invokeMethod(m_item, &CallVideoItem::frameWaiting, Qt::QueuedConnection);
        }
        // Otherwise a redraw is asked for already: it takes this frame instead of the one before.
    }

    //! The item's size while it is drawn, empty while it is not: frames delivered then wait unconverted.
    void setSize(QSizeF size, const PictureShape &shape)
    {
        std::lock_guard lock(m_mutex);
        m_size = size;
        m_shape = shape;
    }

    //! A picture done with, for the next frame to be written into once nothing else holds it.
    void recycle(QImage image)
    {
        if (image.isNull()) {
            return;
        }
        std::lock_guard lock(m_mutex);
        m_spare = std::move(image);
    }

    QImage takeSpare()
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_spare, QImage());
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_item = nullptr;
    }

    FrameMailbox mailbox;
    std::atomic<qint64> delivered{0};

private:
    std::mutex m_mutex;
    CallVideoItem *m_item;
    QSizeF m_size;
    PictureShape m_shape;
    QImage m_spare;
};

CallVideoItem::CallVideoItem(QQuickItem *parent)
    : QQuickItem(parent)
    , m_link(std::make_shared<Link>(this))
{
    setFlag(ItemHasContents);
    m_surface.setRenderer(m_link);
}

CallVideoItem::~CallVideoItem()
{
    m_surface.setRenderer(nullptr);
    m_link->release();
}

void CallVideoItem::setHandle(const VideoStreamHandle &handle)
{
    if (handle == m_surface.handle()) {
        return;
    }
    m_surface.setHandle(handle);
    Q_EMIT handleChanged();
}

bool CallVideoItem::isScreenShare() const
{
    return m_surface.handle().isScreen();
}

void CallVideoItem::setFitsWhole(bool whole)
{
    setShape({whole, m_shape.cornerRadius});
}

void CallVideoItem::setCornerRadius(double radius)
{
    setShape({m_shape.whole, std::max(0.0, radius)});
}

void CallVideoItem::setShape(PictureShape shape)
{
    if (shape == m_shape) {
        return;
    }
    m_shape = shape;
    reportSize(window());
    update(); // the picture is drawn anew in its new shape
    Q_EMIT shapeChanged();
}

void CallVideoItem::present(const QVideoFrame &frame)
{
    m_link->renderFrame(frame);
}

qint64 CallVideoItem::framesDelivered() const
{
    return m_link->delivered.load(std::memory_order_relaxed);
}

void CallVideoItem::frameWaiting()
{
    update();
    if (!m_hasPicture) {
        m_hasPicture = true;
        Q_EMIT hasPictureChanged();
    }
}

void CallVideoItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        reportSize(window());
        update(); // another part of the frame fills it
    }
}

void CallVideoItem::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged) {
        reportSize(window());
    } else if (change == ItemSceneChange) {
        disconnect(m_windowShown);
        if (value.window) {
            m_windowShown = connect(value.window, &QWindow::visibilityChanged, this, [this] {
                reportSize(window());
            });
        }
        reportSize(value.window);
    }
}

void CallVideoItem::reportSize(const QQuickWindow *in)
{
    // A tile nobody sees converts nothing: the frame it finds waiting when it shows again is converted then.
    const bool seen =
        isVisible() && in && in->visibility() != QWindow::Hidden && in->visibility() != QWindow::Minimized;
    m_link->setSize(seen ? size() : QSizeF(), m_shape);
}

QSGNode *CallVideoItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(oldNode);
    if (std::optional<FramePicture> newest = m_link->mailbox.take()) {
        m_link->recycle(std::exchange(m_current, std::move(*newest)).image);
        m_frameDrawn = false;
        m_framesTaken.fetch_add(1, std::memory_order_relaxed);
    }
    const QRect source = shownSource(m_current.frame.size(), size(), m_shape);
    const QRectF rect = pictureRect(m_current.frame.size(), size(), m_shape);
    if (source.isEmpty()) {
        delete node;
        m_drawnSource = {};
        return nullptr;
    }
    const double radius = imageRadius(source, rect, m_shape);
    if (!node || !m_frameDrawn || source != m_drawnSource || rect != m_drawnRect) {
        // The frame came before the item was drawn at this size or shape: its part is converted here, once. Rounded
        // corners are those of the very part drawn.
        const bool convertHere =
            (radius > 0 ? m_current.part != source : !m_current.part.contains(source)) || m_current.radius != radius;
        if (convertHere) {
            m_current = shapedPicture(m_current.frame, size(), m_shape, m_link->takeSpare());
        }
        if (m_current.image.isNull()) {
            return node; // a frame that cannot be read leaves the last picture
        }
        if (!node) {
            node = window()->createImageNode();
            node->setOwnsTexture(true);
            node->setFiltering(QSGTexture::Linear);
        }
        if (!node->texture() || !m_frameDrawn || convertHere) {
            node->setTexture(window()->createTextureFromImage(m_current.image));
        }
        node->setSourceRect(QRectF(source.translated(-m_current.part.topLeft())));
        m_frameDrawn = true;
        m_drawnSource = source;
        m_drawnRect = rect;
    }
    node->setRect(rect);
    return node;
}

} // namespace hv

#include "moc_CallVideoItem.cpp"
