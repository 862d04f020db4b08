#include "Hovella/CallSurfaces/CallVideoItem.h"

#include <QMetaObject>
#include <QQuickWindow>
#include <QSGImageNode>

#include <mutex>

namespace hv {

//! What the track's thread shares with the item: the mailbox, and the item while it lives. The track holds it as
//! its renderer and may deliver a frame as the item goes; the item lets go of it under the lock first.
class CallVideoItem::Link final : public VideoRenderer
{
public:
    explicit Link(CallVideoItem *item)
        : m_item(item)
    { }

    void renderFrame(const QVideoFrame &frame) override
    {
        if (!frame.isValid() || !mailbox.put(frame)) {
            return; // a redraw is asked for already: it takes this frame instead of the one before
        }
        std::lock_guard lock(m_mutex);
        if (m_item) {
            QMetaObject::invokeMethod(m_item, &CallVideoItem::frameWaiting, Qt::QueuedConnection);
        }
    }

    void release()
    {
        std::lock_guard lock(m_mutex);
        m_item = nullptr;
    }

    FrameMailbox mailbox;

private:
    std::mutex m_mutex;
    CallVideoItem *m_item;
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

void CallVideoItem::setHandle(const QVariant &handle)
{
    if (handle == m_handle) {
        return;
    }
    m_handle = handle;
    m_surface.setHandle(handle.canConvert<VideoStreamHandle>() ? handle.value<VideoStreamHandle>()
                                                               : VideoStreamHandle());
    Q_EMIT handleChanged();
}

void CallVideoItem::present(const QVideoFrame &frame)
{
    m_link->renderFrame(frame);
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
        update(); // another part of the frame fills it
    }
}

QSGNode *CallVideoItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    auto *node = static_cast<QSGImageNode *>(oldNode);
    if (std::optional<QVideoFrame> newest = m_link->mailbox.take()) {
        m_frame = std::move(*newest);
        m_frameDrawn = false;
    }
    const QRect source = croppedSource(m_frame.size(), size());
    if (source.isEmpty()) {
        delete node;
        m_drawnSource = {};
        return nullptr;
    }
    if (!node || !m_frameDrawn || source != m_drawnSource) {
        QImage picture = pictureOf(m_frame, source, std::move(m_picture));
        if (picture.isNull()) {
            return node; // a frame that cannot be read leaves the last picture
        }
        if (!node) {
            node = window()->createImageNode();
            node->setOwnsTexture(true);
            node->setFiltering(QSGTexture::Linear);
        }
        node->setTexture(window()->createTextureFromImage(picture));
        node->setSourceRect(QRectF(QPointF(0, 0), picture.size()));
        m_picture = std::move(picture);
        m_frameDrawn = true;
        m_drawnSource = source;
    }
    node->setRect(boundingRect());
    return node;
}

} // namespace hv

#include "moc_CallVideoItem.cpp"
