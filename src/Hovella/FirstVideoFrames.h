#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

class QQuickItem;
class QQuickWindow;
class QVideoSink;

namespace hv {

//! For the test automation: when a window finished presenting the first frame it drew with a video output's
//! first picture in it, on the steady clock (the one the tests read too), so that a test can time "first video on
//! screen" without grabbing the window, which would take the main thread from what it measures.
//!
//! Each frame a window is about to draw, the watch walks the shown items for video outputs whose sink holds a
//! picture it has not seen before; the output was told to redraw as that picture arrived, so the synchronisation
//! that follows takes it into the scene. The time is that of the first swap after that synchronisation (on the
//! render thread, when the window renders on one). An output hidden or transparent is not drawn, so it is looked
//! at again once it shows. Costs nothing until `watch()`; then one walk of the shown items per drawn frame.
class FirstVideoFrames : public QObject
{
public:
    explicit FirstVideoFrames(QObject *parent = nullptr);
    ~FirstVideoFrames() override;

    //! Starts watching the video outputs of every window, from each window's next frame on.
    void watch();
    bool isWatching() const { return m_watching; }

    //! When the first frame with the sink's first picture finished presenting, in nanoseconds of the steady clock;
    //! nothing while it has not (or the sink got its picture before the watch began).
    std::optional<qint64> shownAt(const QVideoSink *sink) const;

    //! The sink of the video output that is `item` or lies under it; null when there is none.
    static QVideoSink *sinkUnder(QQuickItem *item);

private:
    struct Presentation;

    void follow(QQuickWindow *window);
    void lookBeforeSync(QQuickWindow *window, Presentation &presentation);
    //! Marks the sink as seen with a picture; with a presentation, its next frame is timed.
    void note(QVideoSink *sink, Presentation *presentation);

    bool m_watching = false;
    QList<QPointer<QQuickWindow>> m_windows;
    //! One per window followed; the window's render thread writes into it.
    QList<std::shared_ptr<Presentation>> m_presentations;
    //! Sinks already seen with a picture (main thread only).
    QSet<const QVideoSink *> m_noted;
};

} // namespace hv
