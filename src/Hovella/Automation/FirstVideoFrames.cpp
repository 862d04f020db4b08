#include "Hovella/Automation/FirstVideoFrames.h"

#include "Hovella/CallSurfaces/CallVideoItem.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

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

enum class Outputs { All, Drawn };

//! The video items under the item; `Drawn`: only those that would be drawn (shown, opaque at least in part, with
//! an area), so hidden or transparent subtrees, which draw nothing, are not walked.
void collectOutputs(QQuickItem *item, Outputs which, std::vector<CallVideoItem *> &outputs)
{
    const bool drawn = item->isVisible() && item->opacity() > 0;
    if (which == Outputs::Drawn && !drawn) {
        return;
    }
    if (auto *video = qobject_cast<CallVideoItem *>(item);
        video && (which == Outputs::All || (item->width() > 0 && item->height() > 0))) {
        outputs.push_back(video);
    }
    for (QQuickItem *child : item->childItems()) {
        collectOutputs(child, which, outputs);
    }
}

} // namespace

//! What one window has drawn of the videos' first pictures. The main thread notes videos before a synchronisation;
//! the synchronisation takes them into the frame it prepares, and that frame's swap gives them their time.
struct FirstVideoFrames::Presentation
{
    std::mutex mutex;
    std::vector<const CallVideoItem *> noted;
    std::vector<const CallVideoItem *> synced;
    QHash<const CallVideoItem *, qint64> shown;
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
    std::vector<CallVideoItem *> outputs;
    collectOutputs(window->contentItem(), Outputs::All, outputs);
    for (CallVideoItem *output : outputs) {
        if (!m_noted.contains(output) && output->hasPicture()) {
            note(output, nullptr);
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
            for (const CallVideoItem *video : presentation->synced) {
                presentation->shown.insert(video, now);
            }
            presentation->synced.clear();
        },
        Qt::DirectConnection);
}

void FirstVideoFrames::lookBeforeSync(QQuickWindow *window, Presentation &presentation)
{
    std::vector<CallVideoItem *> outputs;
    collectOutputs(window->contentItem(), Outputs::Drawn, outputs);
    for (CallVideoItem *output : outputs) {
        if (!m_noted.contains(output) && output->hasPicture()) {
            note(output, &presentation);
        }
    }
}

void FirstVideoFrames::note(CallVideoItem *video, Presentation *presentation)
{
    m_noted.insert(video);
    if (presentation) {
        std::lock_guard lock(presentation->mutex);
        presentation->noted.push_back(video);
    }
    // A later item may take the same address: what is known of this one goes with it.
    const CallVideoItem *gone = video;
    connect(video, &QObject::destroyed, this, [this, gone] {
        m_noted.remove(gone);
        for (const std::shared_ptr<Presentation> &each : std::as_const(m_presentations)) {
            std::lock_guard lock(each->mutex);
            std::erase(each->noted, gone);
            std::erase(each->synced, gone);
            each->shown.remove(gone);
        }
    });
}

std::optional<qint64> FirstVideoFrames::shownAt(const CallVideoItem *video) const
{
    for (const std::shared_ptr<Presentation> &presentation : m_presentations) {
        std::lock_guard lock(presentation->mutex);
        if (const auto found = presentation->shown.constFind(video); found != presentation->shown.cend()) {
            return *found;
        }
    }
    return std::nullopt;
}

CallVideoItem *FirstVideoFrames::videoUnder(QQuickItem *item)
{
    if (!item) {
        return nullptr;
    }
    std::vector<CallVideoItem *> outputs;
    collectOutputs(item, Outputs::All, outputs);
    return outputs.empty() ? nullptr : outputs.front();
}

} // namespace hv
