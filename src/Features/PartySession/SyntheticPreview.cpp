/*
 * Shows the frames of a capture source in a Qt Quick item. The item's follow() starts the feed
 * once the item is complete, visible and in a window, and stops it when it leaves the screen. The
 * feed's run() pulls frames and hands some to take(), whose imageChanged makes the item repaint
 * from the stored image. The run holds the source by shared pointer and the feed by a guarded one,
 * so it can notice that the feed has gone.
 */
#include "Features/PartySession/SyntheticPreview.h"

#include "Async/Detach.h"
#include "Media/CaptureSource.h"
#include "Media/SyntheticCaptureSource.h"

#include <QLoggingCategory>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace hv::partysession {

namespace {
Q_LOGGING_CATEGORY(lcSyntheticPreview, "dev.hovella.app.home", QtInfoMsg)
} // namespace

SyntheticPreviewFeed::SyntheticPreviewFeed(std::shared_ptr<CaptureSource> source, QObject *parent)
    : QObject(parent)
    , m_source(std::move(source))
{ }

SyntheticPreviewFeed::~SyntheticPreviewFeed()
{
    m_run.cancel();
    if (m_started && m_source) {
        // The detached stop has its own shared pointer to the source, so it can finish after this
        // object is gone.
        detach(stopSource(m_source));
    }
}

void SyntheticPreviewFeed::start()
{
    if (!m_source) {
        return;
    }
    m_started = true;
    // The count restarts with each run, while the last picture stays until the new run's third
    // frame replaces it.
    m_framesSeen = 0;
    m_run.start([this](std::stop_token token) {
        return run(QPointer(this), m_source, std::move(token));
    });
}

void SyntheticPreviewFeed::stop()
{
    // Clearing the flag here makes a second stop, or the destructor after a stop, leave the source
    // alone.
    if (std::exchange(m_started, false) && m_source) {
        detach(stopSource(m_source));
    }
}

QCoro::Task<void> SyntheticPreviewFeed::run(QPointer<SyntheticPreviewFeed> self,
                                            std::shared_ptr<CaptureSource> source,
                                            std::stop_token token)
{
    // Subscribed before the start, so the first frames are not missed.
    FrameStream frames = source->frames();
    try {
        auto starting = source->start();
        co_await std::move(starting);
    } catch (const std::exception &error) {
        qCInfo(lcSyntheticPreview, "preview source did not start: %s", error.what()); // frames may come all the same
    }
    while (self) {
        auto next = frames.next(token);
        const std::optional<CapturedFrame> frame = co_await std::move(next);
        // The feed can be destroyed while the frame is awaited, so it is checked again before its
        // members are used.
        if (!frame || !self) {
            co_return;
        }
        // Counted before the test: frames 1 and 2 are dropped, 3 is converted, then 6 and 9.
        if (++self->m_framesSeen % kFrameStride == 0) {
            self->take(frame->pixelBuffer.toImage());
        }
    }
}

QCoro::Task<void> SyntheticPreviewFeed::stopSource(std::shared_ptr<CaptureSource> source)
{
    auto stopping = source->stop();
    co_await std::move(stopping);
}

void SyntheticPreviewFeed::take(const QImage &image)
{
    if (image.isNull()) {
        return; // a format the converter does not know: keep the last picture
    }
    m_image = image;
    Q_EMIT imageChanged();
}

namespace {

SyntheticPreview::SourceFactory &sourceFactory()
{
    // Built on first use, so a factory can be set at any point of start-up. It is read when a
    // preview is constructed, so a later change leaves existing previews as they are.
    static SyntheticPreview::SourceFactory factory;
    return factory;
}

} // namespace

void SyntheticPreview::setSourceFactory(SourceFactory factory)
{
    sourceFactory() = std::move(factory);
}

SyntheticPreview::SyntheticPreview(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    std::shared_ptr<CaptureSource> source =
        sourceFactory() ? sourceFactory()() : std::make_shared<SyntheticCaptureSource>(u"Preview"_s);
    m_feed = new SyntheticPreviewFeed(std::move(source), this);
    connect(m_feed, &SyntheticPreviewFeed::imageChanged, this, [this] {
        update();
        Q_EMIT imageChanged();
    });
}

SyntheticPreview::~SyntheticPreview() = default;

void SyntheticPreview::componentComplete()
{
    // The base call comes first because it marks the item complete, and follow() does nothing
    // until then. Changes of visibility or scene that arrived earlier are made up for here.
    QQuickPaintedItem::componentComplete();
    follow();
}

void SyntheticPreview::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemVisibleHasChanged || change == ItemSceneChange) {
        follow();
    }
}

void SyntheticPreview::follow()
{
    if (!isComponentComplete()) {
        return;
    }
    // The camera runs only while the preview is on screen.
    const bool onScreen = isVisible() && window();
    // m_running remembers the last decision, so repeated item changes do not restart a running
    // feed.
    if (onScreen && !m_running) {
        m_running = true;
        m_feed->start();
    } else if (!onScreen && m_running) {
        m_running = false;
        m_feed->stop();
    }
}

void SyntheticPreview::paint(QPainter *painter)
{
    const QRectF frame = boundingRect();
    const QImage &image = m_feed->image();
    if (image.isNull()) {
        painter->fillRect(frame, QColor(0, 0, 0, 102));
        return;
    }
    // The picture at 16:9, scaled to fill the item and cropped at its centre.
    QSizeF picture(16, 9);
    // In a 100 by 100 item the picture becomes about 178 by 100 and starts near x = -39, so the
    // clip below cuts some 39 off each side.
    picture.scale(frame.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(frame.center() - QPointF(picture.width() / 2, picture.height() / 2), picture);
    painter->save();
    painter->setClipRect(frame);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(target, image);
    painter->restore();
}

} // namespace hv::partysession

#include "moc_SyntheticPreview.cpp"
