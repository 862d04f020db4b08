/*
 * Buffers trace events in memory under a mutex and merges them into a JSON file on flush. Threads
 * call record, which stamps time and thread; flush takes the whole buffer, locks the file, reads
 * what it holds, appends and rewrites it. The process-wide recorder is set up when the application
 * object starts and flushes twice, on aboutToQuit and at exit, the second time adding only what
 * was recorded in between.
 */
#include "Performance/TraceRecorder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Linux bases this clock on the boot time, so events of several processes in one file share a time
// line, and changes of the wall clock do not disturb it.
std::int64_t monotonicMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t currentThreadID()
{
    // The system call runs once per thread; later events reuse the cached id.
    thread_local const std::int64_t id = std::int64_t(::syscall(SYS_gettid));
    return id;
}

QJsonObject toJson(const TraceRecorder::Event &event, qint64 pid)
{
    QJsonObject object{{u"ph"_s, QString(QLatin1Char(event.phase))},
                       {u"cat"_s, QString::fromStdString(event.category)},
                       {u"name"_s, QString::fromStdString(event.name)},
                       // Hexadecimal text: trace viewers take ids as strings, and doubles would lose bits.
                       {u"id"_s, QString(u"0x"_s + QString::number(event.id, 16))},
                       {u"ts"_s, double(event.timestampUs)},
                       {u"pid"_s, pid},
                       {u"tid"_s, double(event.threadID)}};
    return object;
}

bool readAll(int fd, QByteArray &out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.append(buffer, n);
    }
}

// write may accept fewer bytes than asked: if 60000 of 100000 go out, the next round starts at
// offset 60000 and asks for 40000.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

TraceRecorder::TraceRecorder(QString filePath)
    : m_filePath(std::move(filePath))
    , m_enabled(!m_filePath.isEmpty())
{ }

TraceRecorder::~TraceRecorder() = default;

namespace {

// A traced run also writes its file as the application is about to quit, not only at exit: should anything go
// wrong while the process tears down, the run's trace is kept. (Events recorded after this are written at exit.)
void flushTraceBeforeQuitting()
{
    if (TraceRecorder::process().isEnabled()) {
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
            TraceRecorder::process().flush();
        });
    }
}

} // namespace

// Qt runs the function while the QCoreApplication is being constructed, so instance() is set when
// it connects.
Q_COREAPP_STARTUP_FUNCTION(flushTraceBeforeQuitting)

TraceRecorder &TraceRecorder::process()
{
    static TraceRecorder *recorder = [] {
        auto *made = new TraceRecorder(qEnvironmentVariable("HOVELLA_TRACE_FILE"));
        if (made->isEnabled()) {
            // Never destroyed, so signposts from threads that outlive main() still have a recorder; the
            // events are written when the process exits normally.
            std::atexit([] {
                TraceRecorder::process().flush();
            });
        }
        return made;
    }();
    return *recorder;
}

void TraceRecorder::record(char phase, const char *category, const char *name, std::uint64_t id)
{
    if (!isEnabled()) {
        return;
    }
    // Built before the lock is taken, to keep the string copies out of it. Threads may therefore
    // store events slightly out of timestamp order.
    Event event{phase, category, name, id, monotonicMicroseconds(), currentThreadID()};
    std::lock_guard lock(m_mutex);
    // Only unflushed events count towards the capacity, so recording resumes after a flush.
    if (m_events.size() >= kCapacity) {
        ++m_dropped;
        return;
    }
    m_events.push_back(std::move(event));
}

std::vector<TraceRecorder::Event> TraceRecorder::events() const
{
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::uint64_t TraceRecorder::droppedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

std::uint64_t TraceRecorder::nextID()
{
    static std::atomic<std::uint64_t> counter{0};
    // fetch_add returns the old value, so the first id is 1. Relaxed order is enough because only
    // uniqueness matters.
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool TraceRecorder::flush()
{
    if (!isEnabled()) {
        return true;
    }
    std::vector<Event> events;
    {
        std::lock_guard lock(m_mutex);
        // The swap keeps the lock short: other threads go on recording during the file work, and
        // two flushes never take the same event.
        events.swap(m_events);
    }
    const QByteArray path = QFile::encodeName(m_filePath);
    // No O_TRUNC here: the file may be in use by another process until the lock below is held, and
    // its events are still to be read.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool written = false;
    if (::flock(fd, LOCK_EX) == 0) {
        QByteArray existing;
        QJsonArray traceEvents;
        if (readAll(fd, existing) && !existing.isEmpty()) {
            const QJsonDocument document = QJsonDocument::fromJson(existing);
            if (document.isObject()) {
                traceEvents = document.object().value("traceEvents"_L1).toArray();
            }
        }
        const qint64 pid = qint64(::getpid());
        for (const Event &event : events) {
            traceEvents.append(toJson(event, pid));
        }
        const QByteArray bytes =
            QJsonDocument(QJsonObject{{u"traceEvents"_s, traceEvents}, {u"displayTimeUnit"_s, u"ms"_s}})
                .toJson(QJsonDocument::Compact);
        // Reading left the offset at the end of the file; without the seek, the new text would
        // follow a gap of zero bytes.
        written = ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0 && writeAll(fd, bytes);
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return written;
}

} // namespace hv
