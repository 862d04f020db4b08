#pragma once

#include "Async/TaskHandle.h"

#include <QCoroTask>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

namespace hv {
class CaptureSource;
}

namespace hv::partysession {

//! The frames a preview shows of a capture source: it starts the source (a start error is only logged: the
//! frames may still come), converts every third frame to an image and drops the rest, and stops the source when
//! asked or when it goes. Main thread.
class SyntheticPreviewFeed : public QObject
{
    Q_OBJECT

public:
    //! One in this many frames is converted.
    static constexpr int kFrameStride = 3;

    explicit SyntheticPreviewFeed(std::shared_ptr<CaptureSource> source, QObject *parent = nullptr);
    //! Stops the source if it was started and not stopped.
    ~SyntheticPreviewFeed() override;

    //! Starts the source and the frame loop; again after `stop`, a fresh run.
    void start();
    //! Stops the source, which ends the frame stream and with it the loop.
    void stop();

    //! The newest converted frame; null until the third frame has arrived.
    const QImage &image() const { return m_image; }
    //! Frames received so far, converted or not.
    int framesSeen() const { return m_framesSeen; }

Q_SIGNALS:
    void imageChanged();

private:
    static QCoro::Task<void>
    run(QPointer<SyntheticPreviewFeed> self, std::shared_ptr<CaptureSource> source, std::stop_token token);
    static QCoro::Task<void> stopSource(std::shared_ptr<CaptureSource> source);
    void take(const QImage &image);

    std::shared_ptr<CaptureSource> m_source;
    TaskHandle m_run;
    bool m_started = false;
    QImage m_image;
    int m_framesSeen = 0;
};

//! A live preview of the synthetic test camera: its newest shown frame, cropped to 16:9 to fill the item, or a
//! 40 % black fill before the first one. The camera runs while the item is on screen.
class SyntheticPreview : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

public:
    //! How previews get their source; by default the synthetic camera in its default configuration. Tests set
    //! their own before the item is made.
    using SourceFactory = std::function<std::shared_ptr<CaptureSource>()>;
    static void setSourceFactory(SourceFactory factory);

    explicit SyntheticPreview(QQuickItem *parent = nullptr);
    ~SyntheticPreview() override;

    bool hasImage() const { return m_feed && !m_feed->image().isNull(); }
    SyntheticPreviewFeed *feed() const { return m_feed; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void imageChanged();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void follow();

    SyntheticPreviewFeed *m_feed = nullptr;
    bool m_running = false;
};

} // namespace hv::partysession
