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

namespace hv {

class CallVideoItem;

//! For the test automation: when a window finished presenting the first frame it drew with a call video item's
//! first picture in it, on the steady clock (the one the tests read too), so that a test can time "first video on
//! screen" without grabbing the window, which would take the main thread from what it measures.
//!
//! Each frame a window is about to draw, the watch walks the shown items for video items holding a picture it has
//! not seen before; the item was told to redraw as that picture arrived, so the synchronisation
//! that follows takes it into the scene. The time is that of the first swap after that synchronisation (on the
//! render thread, when the window renders on one). An item hidden or transparent is not drawn, so it is looked
//! at again once it shows. Costs nothing until `watch()`; then one walk of the shown items per drawn frame.
class FirstVideoFrames : public QObject
{
public:
    explicit FirstVideoFrames(QObject *parent = nullptr);
    ~FirstVideoFrames() override;

    //! Starts watching the video items of every window, from each window's next frame on.
    void watch();
    bool isWatching() const { return m_watching; }

    //! When the first frame with the video's first picture finished presenting, in nanoseconds of the steady clock;
    //! nothing while it has not (or the video got its picture before the watch began).
    std::optional<qint64> shownAt(const CallVideoItem *video) const;

    //! The video item that is `item` or lies under it; null when there is none.
    static CallVideoItem *videoUnder(QQuickItem *item);

private:
    struct Presentation;

    void follow(QQuickWindow *window);
    void lookBeforeSync(QQuickWindow *window, Presentation &presentation);
    //! Marks the video as seen with a picture; with a presentation, its next frame is timed.
    void note(CallVideoItem *video, Presentation *presentation);

    bool m_watching = false;
    QList<QPointer<QQuickWindow>> m_windows;
    //! One per window followed; the window's render thread writes into it.
    QList<std::shared_ptr<Presentation>> m_presentations;
    //! Videos already seen with a picture (main thread only).
    QSet<const CallVideoItem *> m_noted;
};

} // namespace hv
