#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace hv {

class TraceRecorder;

//! An open interval: what ending it needs.
struct SignpostInterval
{
    const char *name = nullptr;
    std::uint64_t id = 0;
};

//! Named intervals and events of one category, for a profiler to show how long a path takes. Writes to a
//! `TraceRecorder`; costs one atomic load per call when the recorder has no file. Thread-safe.
class Signposter
{
public:
    Signposter(const char *category, TraceRecorder &recorder);

    const char *category() const { return m_category; }

    //! Opens an interval named `name` (a string literal: it is kept, not copied).
    SignpostInterval beginInterval(const char *name) const;
    //! Marks a moment inside `interval`.
    void emitEvent(const char *name, const SignpostInterval &interval) const;
    void endInterval(const SignpostInterval &interval) const;

private:
    const char *m_category;
    TraceRecorder &m_recorder;
};

//! The once-per-process cold-launch interval as a small state machine that moves only forward:
//! not started → running → ended. Safe from any thread: each step is one locked check-and-change.
class ColdLaunchInterval
{
public:
    enum class State { NotStarted, Running, Ended };

    explicit ColdLaunchInterval(const Signposter &signposter);

    //! Opens the interval unless it was already opened.
    void begin();
    //! Closes a running interval; does nothing before `begin` or after a first `end`.
    void end();
    //! Marks a moment inside a running interval (`name` a string literal); does nothing otherwise.
    void mark(const char *name);

    State state() const;
    //! How long the interval ran, once it has ended.
    std::optional<std::chrono::microseconds> duration() const;

private:
    const Signposter &m_signposter;
    mutable std::mutex m_mutex;
    State m_state = State::NotStarted;
    SignpostInterval m_interval;
    std::chrono::steady_clock::time_point m_begunAt;
    std::optional<std::chrono::microseconds> m_duration;
};

//! The application's signposters, one per measured path, all writing to the process's trace recorder
//! ($HOVELLA_TRACE_FILE), and the cold-launch interval.
namespace Signposts {

inline constexpr const char *kSubsystem = "dev.hovella.app";

//! "Launch": the "coldLaunch" interval.
const Signposter &launch();
//! "CallSetup": the "callSetup" interval and the call quality marks.
const Signposter &callSetup();
//! "ChatSend": the "send" interval of each delivery of a chat send, and the "userSend" interval of each send from
//! the user's action, marked "localEcho" (its rows are in the list) and "acknowledged" (the server stored it all).
const Signposter &chatSend();
//! "Ring": the "ringPresented" interval, from a ring reaching the app to where the user sees it: the first frame of a
//! window that shows it whole, or the desktop's notification when no window draws it (marked "notified", "drawn").
const Signposter &rings();
//! "MainThread": a "stall" interval for each turn that held the main thread too long (MainThreadStallWatch).
const Signposter &mainThread();

//! Opens "coldLaunch" once per process; later calls do nothing.
void beginColdLaunch();
//! Closes it once; does nothing before it was opened or after it was closed.
void endColdLaunch();
//! Marks "firstFrame" inside it while it runs: the main window's first frame, drawn before the screen the launch
//! is for (the loading screen, the version check).
void markColdLaunchFirstFrame();
//! Marks a step of the launch inside the interval while it runs (a phase of the app built, the main window's QML
//! loaded): where the time from main() to the first screen goes, in the trace.
void markColdLaunchStep(const char *name);
//! The process's cold-launch interval (its state and, once ended, its duration).
const ColdLaunchInterval &coldLaunch();

} // namespace Signposts

//! Performance budgets of the measured paths. Nothing in the application compares against them; bench/ prints
//! each measurement that can be taken beside its budget.
namespace PerfBudgets {

//! Process start to the main window's first frame of the screen the user came for (the home of a signed-in user,
//! the welcome otherwise), in milliseconds.
inline constexpr int kColdLaunchMs = 400;
//! Join requested to seated in the party's session, in milliseconds.
inline constexpr int kJoinToSeatMs = 600;
//! Seated to the media transport connected, in milliseconds.
inline constexpr int kSeatToConnectedMs = 1500;
//! Transport connected to the first remote video frame, in milliseconds.
inline constexpr int kConnectedToFirstVideoMs = 700;
//! A chat send to its pending row in the list, in milliseconds.
inline constexpr int kChatSendLocalEchoMs = 100;
//! A chat send to the server's acknowledgement, in milliseconds.
inline constexpr int kChatSendAckMs = 800;
//! Join requested to the first remote video frame, in milliseconds.
inline constexpr int kJoinToFirstVideoMs = 3000;
//! A ring arriving to its notification on screen, in milliseconds.
inline constexpr int kRingToPresentedMs = 400;
//! Main-thread stalls over 250 ms during one call (a count).
inline constexpr int kMainThreadStallsPerCall = 10;

} // namespace PerfBudgets

} // namespace hv
