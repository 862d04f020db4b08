#pragma once

#include "Hovella/CallSurfaces/CallVideoPicture.h"
#include "Transport/VideoSurface.h"

#include <QQuickItem>
#include <QVideoFrame>

#include <atomic>
#include <memory>

namespace hv {

//! Draws the newest frame of one call stream's track: `handle` is a stream from the in-call screen, a value that
//! QML passes on as `videoStreamHandle`; none (a null handle, or undefined from QML) draws nothing. The picture
//! fills the item with its aspect kept, cropped evenly on its longer side, or with `fitsWhole` lies whole inside
//! it, centred, leaving what is behind the item to show beside it; `cornerRadius` rounds the picture's own corners
//! (it is drawn with them transparent, so whatever lies behind shows there). The views decide which; the item does
//! not mirror. Frames come on a media thread and wait in a one-frame mailbox; each new one asks
//! for one redraw, which takes the newest, so a still picture draws nothing and a stall costs no backlog. Drawn as
//! an RGB image the CPU converts on the thread that delivers the frame, so the window's synchronisation only makes
//! a texture of it; with every scene graph back end (the software one included).
class CallVideoItem : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(hv::VideoStreamHandle handle READ handle WRITE setHandle RESET resetHandle NOTIFY handleChanged)
    //! A frame has come: the item draws a picture from the next frame of its window on.
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY hasPictureChanged)
    //! The stream is a shared screen (else a camera).
    Q_PROPERTY(bool isScreenShare READ isScreenShare NOTIFY handleChanged)
    Q_PROPERTY(bool fitsWhole READ fitsWhole WRITE setFitsWhole NOTIFY shapeChanged)
    Q_PROPERTY(double cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY shapeChanged)

public:
    explicit CallVideoItem(QQuickItem *parent = nullptr);
    ~CallVideoItem() override;

    VideoStreamHandle handle() const { return m_surface.handle(); }
    void setHandle(const VideoStreamHandle &handle);
    void resetHandle() { setHandle({}); }
    bool hasPicture() const { return m_hasPicture; }
    bool isScreenShare() const;
    bool fitsWhole() const { return m_shape.whole; }
    void setFitsWhole(bool whole);
    double cornerRadius() const { return m_shape.cornerRadius; }
    void setCornerRadius(double radius);

    //! Shows `frame` as if the track had delivered it; from any thread.
    void present(const QVideoFrame &frame);

    //! Frames delivered to the item so far, and how many of them a synchronisation of its window took into the
    //! scene: a frame replaced in the mailbox by a newer one before the window synchronised is never drawn, so the
    //! two differ by the frames that came faster than the window drew (what the benchmarks print per tile).
    qint64 framesDelivered() const;
    qint64 framesTaken() const { return m_framesTaken.load(std::memory_order_relaxed); }

Q_SIGNALS:
    void handleChanged();
    void hasPictureChanged();
    void shapeChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *node, UpdatePaintNodeData *) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    class Link;

    //! On this item's thread, once a frame waits in the mailbox.
    void frameWaiting();
    //! Tells the delivering thread which part of a frame to convert, the item being in that window; none while it
    //! is hidden or the window is.
    void reportSize(const QQuickWindow *in);
    void setShape(PictureShape shape);

    std::shared_ptr<Link> m_link;
    VideoSurface m_surface;
    QMetaObject::Connection m_windowShown;
    bool m_hasPicture = false;
    PictureShape m_shape;
    // The scene graph's side, read and written only while the window synchronises this item.
    FramePicture m_current; // the newest frame taken, with its picture
    QRect m_drawnSource;
    QRectF m_drawnRect;
    bool m_frameDrawn = false;
    std::atomic<qint64> m_framesTaken{0};
};

} // namespace hv
