#include "Hovella/FirstVideoFrames.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>
#include <mutex>
#include <vector>

namespace hv {

namespace {

qint64 steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool isVideoOutput(const QQuickItem *item)
{
    return item->inherits("QQuickVideoOutput");
}

enum class Outputs { All, Drawn };

//! The video outputs under the item; `Drawn`: only those that would be drawn (shown, opaque at least in part, with
//! an area), so hidden or transparent subtrees, which draw nothing, are not walked.
void collectOutputs(QQuickItem *item, Outputs which, std::vector<QQuickItem *> &outputs)
{
    const bool drawn = item->isVisible() && item->opacity() > 0;
    if (which == Outputs::Drawn && !drawn) {
        return;
    }
    if (isVideoOutput(item) && (which == Outputs::All || (item->width() > 0 && item->height() > 0))) {
        outputs.push_back(item);
    }
    for (QQuickItem *child : item->childItems()) {
        collectOutputs(child, which, outputs);
    }
}

QVideoSink *sinkOf(QQuickItem *output)
{
    return output->property("videoSink").value<QVideoSink *>();
}

} // namespace

//! What one window has drawn of the outputs' first pictures. The main thread notes sinks before a synchronisation;
//! the synchronisation takes them into the frame it prepares, and that frame's swap gives them their time.
struct FirstVideoFrames::Presentation
{
    std::mutex mutex;
    std::vector<const QVideoSink *> noted;
    std::vector<const QVideoSink *> synced;
    QHash<const QVideoSink *, qint64> shown;
};

FirstVideoFrames::FirstVideoFrames(QObject *parent)
    : QObject(parent)
{ }

FirstVideoFrames::~FirstVideoFrames()
{
    // The render threads' connections hold the presentations, not this object.
    for (const QPointer<QQuickWindow> &window : std::as_const(m_windows)) {
        if (window) {
            disconnect(window, nullptr, this, nullptr);
        }
    }
}

void FirstVideoFrames::watch()
{
    m_watching = true;
    m_windows.removeAll(nullptr);
    for (QWindow *candidate : QGuiApplication::allWindows()) {
        auto *window = qobject_cast<QQuickWindow *>(candidate);
        if (window && !m_windows.contains(window)) {
            follow(window);
        }
    }
}

void FirstVideoFrames::follow(QQuickWindow *window)
{
    // A picture that came before the watch has no first frame the watch could time.
    std::vector<QQuickItem *> outputs;
    collectOutputs(window->contentItem(), Outputs::All, outputs);
    for (QQuickItem *output : outputs) {
        if (QVideoSink *sink = sinkOf(output); sink && !m_noted.contains(sink) && sink->videoFrame().isValid()) {
            note(sink, nullptr);
        }
    }
    auto presentation = std::make_shared<Presentation>();
    m_windows.append(window);
    m_presentations.append(presentation);
    // Emitted on the main thread as the window's items are polished and before it synchronises them.
    connect(window, &QQuickWindow::afterAnimating, this, [this, window, raw = presentation.get()] {
        lookBeforeSync(window, *raw);
    });
    // The two below come on the render thread when the window has one; the main thread waits while it synchronises.
    connect(
        window,
        &QQuickWindow::afterSynchronizing,
        this,
        [presentation] {
            std::lock_guard lock(presentation->mutex);
            presentation->synced.insert(presentation->synced.end(),
                                        presentation->noted.begin(),
                                        presentation->noted.end());
            presentation->noted.clear();
        },
        Qt::DirectConnection);
    connect(
        window,
        &QQuickWindow::frameSwapped,
        this,
        [presentation] {
            const qint64 now = steadyNow();
            std::lock_guard lock(presentation->mutex);
            for (const QVideoSink *sink : presentation->synced) {
                presentation->shown.insert(sink, now);
            }
            presentation->synced.clear();
        },
        Qt::DirectConnection);
}

void FirstVideoFrames::lookBeforeSync(QQuickWindow *window, Presentation &presentation)
{
    std::vector<QQuickItem *> outputs;
    collectOutputs(window->contentItem(), Outputs::Drawn, outputs);
    for (QQuickItem *output : outputs) {
        QVideoSink *sink = sinkOf(output);
        if (sink && !m_noted.contains(sink) && sink->videoFrame().isValid()) {
            note(sink, &presentation);
        }
    }
}

void FirstVideoFrames::note(QVideoSink *sink, Presentation *presentation)
{
    m_noted.insert(sink);
    if (presentation) {
        std::lock_guard lock(presentation->mutex);
        presentation->noted.push_back(sink);
    }
    // A later sink may take the same address: what is known of this one goes with it.
    connect(sink, &QObject::destroyed, this, [this, sink] {
        m_noted.remove(sink);
        for (const std::shared_ptr<Presentation> &each : std::as_const(m_presentations)) {
            std::lock_guard lock(each->mutex);
            std::erase(each->noted, sink);
            std::erase(each->synced, sink);
            each->shown.remove(sink);
        }
    });
}

std::optional<qint64> FirstVideoFrames::shownAt(const QVideoSink *sink) const
{
    for (const std::shared_ptr<Presentation> &presentation : m_presentations) {
        std::lock_guard lock(presentation->mutex);
        if (const auto found = presentation->shown.constFind(sink); found != presentation->shown.cend()) {
            return *found;
        }
    }
    return std::nullopt;
}

QVideoSink *FirstVideoFrames::sinkUnder(QQuickItem *item)
{
    if (!item) {
        return nullptr;
    }
    std::vector<QQuickItem *> outputs;
    collectOutputs(item, Outputs::All, outputs);
    return outputs.empty() ? nullptr : sinkOf(outputs.front());
}

} // namespace hv
