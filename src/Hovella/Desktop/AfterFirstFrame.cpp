/*
 * Queues callbacks until a drawn frame, a windowless launch or the patience timer releases them.
 * Whichever comes first ends in release(), which runs the queue in order and then emits
 * released(); later triggers change nothing.
 */
#include "Hovella/Desktop/AfterFirstFrame.h"

namespace hv {

AfterFirstFrame::AfterFirstFrame(std::shared_ptr<Clock> clock, std::chrono::milliseconds patience, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
{
    m_patience = m_clock->schedule(m_clock->now() + patience, [this] {
        release();
    });
}

AfterFirstFrame::~AfterFirstFrame() = default;

void AfterFirstFrame::then(std::function<void()> work)
{
    if (m_released) {
        work();
        return;
    }
    m_work.push_back(std::move(work));
}

void AfterFirstFrame::firstFrameDrawn()
{
    releaseSoon();
}

void AfterFirstFrame::noWindowShown()
{
    releaseSoon();
}

void AfterFirstFrame::releaseSoon()
{
    if (m_released || m_nextTurn) {
        return;
    }
    // Scheduled for now rather than called directly, so the caller returns before the work starts.
    m_nextTurn = m_clock->schedule(m_clock->now(), [this] {
        release();
    });
}

void AfterFirstFrame::release()
{
    if (m_released) {
        return;
    }
    // Set before the loop, because m_work is not drained a second time.
    m_released = true;
    m_patience.reset();
    m_nextTurn.reset();
    // Work may queue more work while it runs (it then runs at once, as `then` does once released).
    auto work = std::move(m_work);
    m_work.clear();
    for (auto &piece : work) {
        piece();
    }
    Q_EMIT released();
}

} // namespace hv

#include "moc_AfterFirstFrame.cpp"
