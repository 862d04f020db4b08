/*
 * Decides when each warm-up step may be drawn. While the home is quiet, a swapped frame starts a
 * stillness timer, and its expiry makes the step wanted; a shown ring makes it wanted at once.
 * Each drawn step moves the count on until the last one, or a shown call, ends everything for good
 * through finish().
 */
#include "Hovella/Composition/CallScreenWarmUp.h"

#include "Hovella/Common/Logging.h"

namespace hv {

CallScreenWarmUp::CallScreenWarmUp(std::shared_ptr<Clock> clock, std::chrono::milliseconds stillness, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_stillness(stillness)
{ }

CallScreenWarmUp::~CallScreenWarmUp() = default;

void CallScreenWarmUp::setQuiet(bool quiet)
{
    if (m_done || quiet == m_quiet) {
        return;
    }
    m_quiet = quiet;
    m_framed = false;
    m_timer.reset();
    // Keeps the step wanted without a break when a ring already covers the home.
    setWanted(m_ringShown);
}

void CallScreenWarmUp::setRingShown(bool shown)
{
    if (m_done || shown == m_ringShown) {
        return;
    }
    m_ringShown = shown;
    m_timer.reset();
    // The ring's pulse never lets the window go still: the steps go on between its frames.
    setWanted(shown);
}

void CallScreenWarmUp::callShown()
{
    finish();
}

void CallScreenWarmUp::frameSwapped()
{
    if (m_done || !m_quiet || m_wanted) {
        return;
    }
    m_framed = true;
    restartStillness();
}

void CallScreenWarmUp::drawn(int step, int steps)
{
    // A repeated report is dropped: after drawn(0, 3) the step is 1, so a second drawn(0, 3)
    // changes nothing, while drawn(2, 3) finishes.
    if (m_done || !m_wanted || step < m_step) {
        return;
    }
    m_spent += m_clock->now() - m_startedAt;
    if (step + 1 >= steps) {
        qCInfo(lcShell).nospace() << "call screen warm-up: drawn in "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(m_spent).count() << " ms";
        finish();
        return;
    }
    m_step = step + 1;
    m_startedAt = m_clock->now();
    Q_EMIT stepChanged();
}

void CallScreenWarmUp::restartStillness()
{
    m_timer = m_clock->schedule(m_clock->now() + m_stillness, [this] {
        m_timer.reset();
        setWanted(m_quiet && m_framed && !m_done);
    });
}

void CallScreenWarmUp::setWanted(bool wanted)
{
    if (wanted == m_wanted) {
        return;
    }
    m_wanted = wanted;
    if (wanted) {
        m_startedAt = m_clock->now();
    }
    Q_EMIT wantedChanged();
}

void CallScreenWarmUp::finish()
{
    if (m_done) {
        return;
    }
    // Set before the signals, so a slot that calls back in returns early.
    m_done = true;
    m_timer.reset();
    setWanted(false);
    Q_EMIT pendingChanged();
}

} // namespace hv
