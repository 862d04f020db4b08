/*
 * Writes named intervals and events to a trace recorder, with the cold-launch interval built on
 * top as a locked state machine. An interval is a small value holding the name and id from its
 * opening; events and the close pass that id back so that the entries belong together. The free
 * functions at the end share one lazily created signposter per category and one cold-launch
 * object.
 */
#include "Performance/Signposts.h"

#include "Performance/TraceRecorder.h"

namespace hv {

Signposter::Signposter(const char *category, TraceRecorder &recorder)
    : m_category(category)
    , m_recorder(recorder)
{ }

SignpostInterval Signposter::beginInterval(const char *name) const
{
    // While the recorder is off no id is drawn: the interval keeps its name and gets id 0.
    if (!m_recorder.isEnabled()) {
        return {name, 0};
    }
    const SignpostInterval interval{name, TraceRecorder::nextID()};
    m_recorder.record('b', m_category, name, interval.id);
    return interval;
}

void Signposter::emitEvent(const char *name, const SignpostInterval &interval) const
{
    m_recorder.record('n', m_category, name, interval.id);
}

void Signposter::endInterval(const SignpostInterval &interval) const
{
    // A default-constructed interval has no name, so ending one that was never opened records
    // nothing.
    if (interval.name) {
        m_recorder.record('e', m_category, interval.name, interval.id);
    }
}

ColdLaunchInterval::ColdLaunchInterval(const Signposter &signposter)
    : m_signposter(signposter)
{ }

void ColdLaunchInterval::begin()
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::NotStarted) {
        return;
    }
    // The start is kept here as well as in the trace, so the duration is known even when nothing
    // is recorded.
    m_begunAt = std::chrono::steady_clock::now();
    m_interval = m_signposter.beginInterval("coldLaunch");
    m_state = State::Running;
}

void ColdLaunchInterval::end()
{
    std::lock_guard lock(m_mutex);
    if (m_state != State::Running) {
        return;
    }
    m_signposter.endInterval(m_interval);
    // The cast drops the fraction: 1,234,567 ns gives 1234 µs.
    m_duration = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - m_begunAt);
    m_state = State::Ended;
}

void ColdLaunchInterval::mark(const char *name)
{
    std::lock_guard lock(m_mutex);
    if (m_state == State::Running) {
        m_signposter.emitEvent(name, m_interval);
    }
}

ColdLaunchInterval::State ColdLaunchInterval::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::optional<std::chrono::microseconds> ColdLaunchInterval::duration() const
{
    std::lock_guard lock(m_mutex);
    return m_duration;
}

namespace Signposts {

namespace {

ColdLaunchInterval &processColdLaunch()
{
    // Calling `launch()` here creates its signposter first, because the interval keeps a reference
    // to it.
    static ColdLaunchInterval *interval = new ColdLaunchInterval(launch());
    return *interval;
}

} // namespace

// Created on first use and never destroyed: signposts may be emitted from any thread until the process ends.
const Signposter &launch()
{
    static const Signposter *signposter = new Signposter("Launch", TraceRecorder::process());
    return *signposter;
}

const Signposter &callSetup()
{
    static const Signposter *signposter = new Signposter("CallSetup", TraceRecorder::process());
    return *signposter;
}

const Signposter &chatSend()
{
    static const Signposter *signposter = new Signposter("ChatSend", TraceRecorder::process());
    return *signposter;
}

const Signposter &rings()
{
    static const Signposter *signposter = new Signposter("Ring", TraceRecorder::process());
    return *signposter;
}

const Signposter &mainThread()
{
    static const Signposter *signposter = new Signposter("MainThread", TraceRecorder::process());
    return *signposter;
}

void beginColdLaunch()
{
    processColdLaunch().begin();
}

void endColdLaunch()
{
    processColdLaunch().end();
}

// Only the running state is checked: a second call while the interval runs emits a second event.
void markColdLaunchFirstFrame()
{
    processColdLaunch().mark("firstFrame");
}

void markColdLaunchStep(const char *name)
{
    processColdLaunch().mark(name);
}

const ColdLaunchInterval &coldLaunch()
{
    return processColdLaunch();
}

} // namespace Signposts

} // namespace hv
