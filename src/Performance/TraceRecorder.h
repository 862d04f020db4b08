#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace hv {

//! Collects signpost intervals and events and writes them as a trace-event JSON file (the format that trace
//! viewers such as Perfetto and chrome://tracing open): `{"traceEvents":[…]}` with async begin/end pairs
//! ("ph":"b"/"e") and async instants ("ph":"n") whose `id` ties them to their interval.
//!
//! A recorder without a file records nothing: every call is one relaxed atomic load. Thread-safe.
class TraceRecorder
{
public:
    //! What one recorded line says.
    struct Event
    {
        char phase = 'b'; //!< 'b' begin, 'e' end, 'n' instant
        std::string category;
        std::string name;
        std::uint64_t id = 0;
        std::int64_t timestampUs = 0; //!< microseconds on the monotonic clock
        std::int64_t threadID = 0;

        bool operator==(const Event &) const = default;
    };

    //! Records into memory and writes to `filePath` at `flush`; an empty path records nothing.
    explicit TraceRecorder(QString filePath);
    ~TraceRecorder();
    TraceRecorder(const TraceRecorder &) = delete;
    TraceRecorder &operator=(const TraceRecorder &) = delete;

    //! The process's recorder: writes to $HOVELLA_TRACE_FILE (read once) and flushes at process exit.
    static TraceRecorder &process();

    bool isEnabled() const { return m_enabled.load(std::memory_order_relaxed); }
    void record(char phase, const char *category, const char *name, std::uint64_t id);

    //! Events recorded and not yet flushed.
    std::vector<Event> events() const;
    //! Events dropped because the buffer was full.
    std::uint64_t droppedCount() const;

    //! Appends the recorded events to the file and forgets them. Several processes may share one file: the
    //! file is locked while it is read and rewritten, and the events already in it are kept. A file that holds
    //! no trace document is replaced. False when the file could not be written.
    bool flush();

    //! A process-unique id for one interval.
    static std::uint64_t nextID();

    //! A full buffer drops new events instead of growing without bound in a long session.
    static constexpr std::size_t kCapacity = 65536;

private:
    const QString m_filePath;
    std::atomic<bool> m_enabled;
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::uint64_t m_dropped = 0;
};

} // namespace hv
