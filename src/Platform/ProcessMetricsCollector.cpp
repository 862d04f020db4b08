/*
 * Gathers CPU, memory, disk, launch, stall and exit figures of the process and hands subscribers
 * one JSON report per time window. The window lives in m_day, a JSON object saved to disk that
 * holds one entry per run, so a report can span several runs. start() loads it, settles how
 * earlier runs ended and arms the watchdog and the checkpoint timer; each checkpoint saves and
 * then checks whether the window is over. Delivery resets the baseline and the lists, so that
 * figures are not counted again in the next window. Separately, a signal handler leaves the number
 * of a fatal signal in a small file, which a later start() reads.
 */
#include "Platform/ProcessMetricsCollector.h"

#include "Platform/ApplicationSupport.h"
#include "Platform/MainThreadWatchdog.h"
#include "Platform/OwnerOnlyFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kDayFile = "metrics-day.json";
constexpr auto kCrashFile = "crash-signal";
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// Global because a signal handler gets no context pointer. A negative value means that no recorder
// is installed.
int s_crashFd = -1;

void recordFatalSignal(int signal)
{
    // Async-signal-safe only: format the number by hand and write it with one system call.
    if (s_crashFd >= 0) {
        char text[8];
        int length = 0;
        char digits[8];
        int n = signal;
        do {
            // The digits come out lowest first, 15 as '5' then '1', so the loop below reverses
            // them. The bound of 7 keeps both 8-byte buffers from overflowing.
            digits[length++] = char('0' + n % 10);
            n /= 10;
        } while (n > 0 && length < 7);
        for (int i = 0; i < length; ++i) {
            text[i] = digits[length - 1 - i];
        }
        // The offset is given explicitly, so the number lands at the start of the file.
        [[maybe_unused]] const ssize_t written = ::pwrite(s_crashFd, text, size_t(length), 0);
    }
    // SA_RESETHAND put the default action back; SA_NODEFER lets this raise end the process now.
    ::raise(signal);
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return u"SIGSEGV"_s;
    case SIGABRT:
        return u"SIGABRT"_s;
    case SIGBUS:
        return u"SIGBUS"_s;
    case SIGFPE:
        return u"SIGFPE"_s;
    case SIGILL:
        return u"SIGILL"_s;
    }
    return u"signal %1"_s.arg(signal);
}

QString osPrettyName()
{
    QFile file(u"/etc/os-release"_s);
    if (file.open(QIODevice::ReadOnly)) {
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.startsWith("PRETTY_NAME=")) {
                QByteArray value = line.mid(12);
                // The value is usually quoted in this file; one surrounding pair is removed, and
                // unquoted text stays as it is.
                if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
                    value = value.mid(1, value.size() - 2);
                }
                return QString::fromUtf8(value);
            }
        }
    }
    return u"Linux"_s;
}

QJsonArray toArray(const std::vector<qint64> &values)
{
    QJsonArray array;
    for (qint64 value : values) {
        array.append(value);
    }
    return array;
}

QString rfc3339(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

} // namespace

ProcessMetricsCollector::ProcessMetricsCollector(Clock &clock, QString directory, QVariantMap metaData, QObject *parent)
    : QObject(parent)
    , m_clock(clock)
    , m_directory(std::move(directory))
    , m_metaData(std::move(metaData))
    , m_runID(QUuid::createUuid().toString(QUuid::WithoutBraces))
{ }

ProcessMetricsCollector::~ProcessMetricsCollector() = default;

bool ProcessMetricsCollector::installCrashRecorder(const QString &directory)
{
    // Installs once per process: a second call keeps the first directory and returns true, while a
    // directory that cannot be made gives false.
    if (s_crashFd >= 0 || !OwnerOnlyFile::makeOwnerOnlyDirectory(directory)) {
        return s_crashFd >= 0;
    }
    const QByteArray path = QFile::encodeName(QDir(directory).filePath(QString::fromLatin1(kCrashFile)));
    // Opened ahead of time, so the handler needs no path and no allocation. There is no O_TRUNC,
    // so a number left by an earlier run is still there for start() to read.
    s_crashFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (s_crashFd < 0) {
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = &recordFatalSignal;
    // SA_RESETHAND restores the default action on entry, and SA_NODEFER leaves the signal
    // unblocked inside the handler. Without them the raise() there would call the handler again or
    // stay pending until it returned.
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int signal : kFatalSignals) {
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

ProcessMetricsCollector::ProcessFigures ProcessMetricsCollector::readProcessFigures()
{
    ProcessFigures figures;
    struct rusage usage = {};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        // Seconds and microseconds are summed separately before scaling. With 1.6 s user and 0.7 s
        // system time this gives 1 * 1000 + 1300000 / 1000 = 2300 ms.
        figures.cpuTimeMs = qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000
                            + qint64(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
        figures.peakResidentKB = qint64(usage.ru_maxrss); // kilobytes on Linux
    }
    QFile io(u"/proc/self/io"_s);
    if (io.open(QIODevice::ReadOnly)) {
        // Read in one go: procfs files report a size of 0, so readLine loops would stop early.
        for (const QByteArray &line : io.readAll().split('\n')) {
            // The match must be at the line's start, because "cancelled_write_bytes:" contains the
            // same text.
            if (line.startsWith("write_bytes:")) {
                figures.bytesWritten = line.mid(12).trimmed().toLongLong();
            }
        }
    }
    return figures;
}

// Returns the metrics folder and first moves this class's two files there from the older, more
// general location. A file already at the new place wins and the old one then stays put. A failed
// move is only logged.
QString ProcessMetricsCollector::dataDirectory(const QString &dataHome)
{
    const QString directory = dataHome + u'/' + QString::fromLatin1(kApplicationDataFolder) + u"/metrics"_s;
    const QString legacy = dataHome + u"/metrics"_s;
    const char *ours[] = {kDayFile, kCrashFile};
    for (const char *name : ours) {
        const QString from = QDir(legacy).filePath(QString::fromLatin1(name));
        const QString to = QDir(directory).filePath(QString::fromLatin1(name));
        if (QFileInfo::exists(from) && !QFileInfo::exists(to)) {
            OwnerOnlyFile::makeOwnerOnlyDirectory(directory);
            if (!QFile::rename(from, to)) {
                qWarning("metrics: could not move %s into the app's folder", name);
            }
        }
    }
    QDir().rmdir(legacy); // only when empty: the name is generic, other programs' files stay
    return directory;
}

QString ProcessMetricsCollector::filePath() const
{
    return QDir(m_directory).filePath(QString::fromLatin1(kDayFile));
}

qint64 ProcessMetricsCollector::wallNowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.wallNow().time_since_epoch()).count();
}

void ProcessMetricsCollector::start()
{
    // A second call does nothing, so there is only ever one watchdog and one chain of checkpoints.
    if (std::exchange(m_started, true)) {
        return;
    }
    OwnerOnlyFile::makeOwnerOnlyDirectory(m_directory);
    load();

    // A run still marked running did not reach its clean exit: it died.
    QJsonObject runs = m_day.value("runs"_L1).toObject();
    // This has to come before the first save(), which adds the entry of the current run; at this
    // point the entries are all from earlier runs.
    for (auto it = runs.begin(); it != runs.end(); ++it) {
        QJsonObject run = it.value().toObject();
        if (run.value("exit"_L1).toString() == "running"_L1) {
            run.insert(u"exit"_s, u"abnormal"_s);
            it.value() = run;
        }
    }
    m_day.insert(u"runs"_s, runs);
    QFile crash(QDir(m_directory).filePath(QString::fromLatin1(kCrashFile)));
    if (crash.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int signal = crash.readAll().trimmed().toInt(&ok);
        crash.close();
        // An empty or unreadable file yields no number, and so no crash is noted. A newer crash
        // replaces an older one in the same window.
        if (ok && signal > 0) {
            m_day.insert(u"lastCrash"_s, QJsonObject{{u"signal"_s, signal}, {u"signalName"_s, signalName(signal)}});
        }
        // Removed so that the next start does not report the same crash again. A descriptor opened
        // before this stays tied to the removed file, so installCrashRecorder() must run after
        // start() for its number to be found later.
        crash.remove();
    }

    // An empty baseline makes the first window count everything this process has used since it was
    // launched.
    m_baseline = {};
    save();
    // The watchdog reports on the thread that made it, this one, so recordStall() needs no lock.
    m_watchdog = std::make_unique<MainThreadWatchdog>([this](std::chrono::milliseconds stall) {
        recordStall(stall);
    });
    scheduleCheckpoint();
    // The window may have run out while the program was not running; subscribers added before
    // start() are served now.
    deliverIfDue();
}

void ProcessMetricsCollector::load()
{
    QFile file(filePath());
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        // A missing, damaged or foreign file fails this test and a fresh window starts now,
        // because no window can be judged without its start time.
        if (document.isObject() && document.object().value("windowStartMs"_L1).isDouble()) {
            m_day = document.object();
            return;
        }
    }
    // Stored as a double, as JSON numbers are; milliseconds since 1970 lie far below 2^53 and stay
    // exact.
    m_day = QJsonObject{{u"windowStartMs"_s, double(wallNowMs())}, {u"runs"_s, QJsonObject()}};
}

QJsonObject ProcessMetricsCollector::runEntry() const
{
    const ProcessFigures now = readProcessFigures();
    return QJsonObject{{u"pid"_s, qint64(::getpid())},
                       {u"cpuTimeMs"_s, now.cpuTimeMs - m_baseline.cpuTimeMs},
                       {u"peakResidentKB"_s, now.peakResidentKB},
                       {u"bytesWritten"_s, now.bytesWritten - m_baseline.bytesWritten},
                       {u"launchMs"_s, toArray(m_launchesMs)},
                       {u"stallsMs"_s, toArray(m_stallsMs)},
                       {u"exit"_s, m_exit}};
}

void ProcessMetricsCollector::save()
{
    if (m_launchSource) {
        // The source is asked at each save until it has a value, then dropped, so the launch is
        // recorded once.
        if (const auto launch = m_launchSource()) {
            m_launchSource = nullptr;
            m_launchesMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*launch).count());
        }
    }
    QJsonObject runs = m_day.value("runs"_L1).toObject();
    // The entry is keyed by the run's id, so each save replaces the previous one and does not add
    // a second.
    runs.insert(m_runID, runEntry());
    m_day.insert(u"runs"_s, runs);
    // Whole or not at all: a full disk leaves yesterday's figures as they were.
    OwnerOnlyFile::writeAtomically(filePath(), QJsonDocument(m_day).toJson(QJsonDocument::Compact));
}

void ProcessMetricsCollector::recordLaunch(std::chrono::microseconds duration)
{
    m_launchesMs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
    // Before start() the stored window is not loaded yet, and saving would overwrite it. The value
    // waits in memory for the save in start().
    if (m_started) {
        save();
    }
}

void ProcessMetricsCollector::setLaunchDurationSource(std::function<std::optional<std::chrono::microseconds>()> source)
{
    m_launchSource = std::move(source);
}

void ProcessMetricsCollector::recordStall(std::chrono::milliseconds duration)
{
    // Kept in memory only; the next save() writes it to disk.
    m_stallsMs.push_back(duration.count());
}

void ProcessMetricsCollector::markCleanExit()
{
    // Until this is saved, the next start counts a run still marked "running" as abnormal. It
    // therefore belongs at the end of an orderly shutdown.
    m_exit = u"clean"_s;
    if (m_started) {
        save();
    }
}

void ProcessMetricsCollector::addSubscriber(MetricPayloadSubscriber *subscriber)
{
    if (std::find(m_subscribers.begin(), m_subscribers.end(), subscriber) == m_subscribers.end()) {
        m_subscribers.push_back(subscriber);
    }
    // A subscriber that comes after start() may be the first one, and a report already due has
    // been waiting for it.
    if (m_started) {
        deliverIfDue();
    }
}

void ProcessMetricsCollector::removeSubscriber(MetricPayloadSubscriber *subscriber)
{
    std::erase(m_subscribers, subscriber);
}

void ProcessMetricsCollector::scheduleCheckpoint()
{
    m_checkpointTimer = m_clock.schedule(m_clock.now() + kCheckpointInterval, [this] {
        // The next timer is armed only after the work, so checkpoints cannot pile up.
        checkpoint();
        scheduleCheckpoint();
    });
}

void ProcessMetricsCollector::checkpoint()
{
    save();
    deliverIfDue();
}

QByteArray ProcessMetricsCollector::buildPayload(qint64 windowEndMs) const
{
    QJsonObject runs = m_day.value("runs"_L1).toObject();
    // The current run's entry is refreshed in a local copy, so the report has the latest figures
    // while m_day stays unchanged.
    runs.insert(m_runID, runEntry());
    qint64 cpu = 0, peak = 0, written = 0, clean = 0, abnormal = 0;
    QJsonArray launches, stalls;
    for (const QJsonValue &value : runs) {
        const QJsonObject run = value.toObject();
        // Times and bytes add up, while the peak takes the largest: runs with 1200 and 300 ms and
        // peaks of 90000 and 120000 KB give 1500 ms and 120000 KB. A missing key counts as 0.
        cpu += run.value("cpuTimeMs"_L1).toInteger();
        peak = std::max(peak, run.value("peakResidentKB"_L1).toInteger());
        written += run.value("bytesWritten"_L1).toInteger();
        for (const QJsonValue &ms : run.value("launchMs"_L1).toArray()) {
            launches.append(ms);
        }
        for (const QJsonValue &ms : run.value("stallsMs"_L1).toArray()) {
            stalls.append(ms);
        }
        const QString exit = run.value("exit"_L1).toString();
        // A run still marked "running" raises neither count; it is settled in a later window.
        clean += exit == "clean"_L1 ? 1 : 0;
        abnormal += exit == "abnormal"_L1 ? 1 : 0;
    }
    struct utsname system = {};
    ::uname(&system);
    QJsonObject metaData = QJsonObject::fromVariantMap(m_metaData);
    metaData.insert(u"platform"_s, u"linux"_s);
    metaData.insert(u"osVersion"_s, osPrettyName());
    metaData.insert(u"kernel"_s, QString::fromUtf8(system.release));
    metaData.insert(u"machine"_s, QString::fromUtf8(system.machine));

    QJsonObject payload{
        {u"schema"_s, QString::fromLatin1(kSchema)},
        {u"timeStampBegin"_s, rfc3339(m_day.value("windowStartMs"_L1).toInteger())},
        {u"timeStampEnd"_s, rfc3339(windowEndMs)},
        {u"metaData"_s, metaData},
        {u"cpuMetrics"_s, QJsonObject{{u"cumulativeCPUTimeMs"_s, cpu}}},
        {u"memoryMetrics"_s, QJsonObject{{u"peakMemoryUsageKB"_s, peak}}},
        {u"diskIOMetrics"_s, QJsonObject{{u"cumulativeLogicalWritesBytes"_s, written}}},
        {u"applicationLaunchMetrics"_s, QJsonObject{{u"coldLaunchMs"_s, launches}}},
        {u"applicationResponsivenessMetrics"_s,
         QJsonObject{{u"stallThresholdMs"_s, qint64(MainThreadWatchdog::kThreshold.count())},
                     {u"mainThreadStallsMs"_s, stalls}}},
        {u"applicationExitMetrics"_s, QJsonObject{{u"normalExitCount"_s, clean}, {u"abnormalExitCount"_s, abnormal}}},
    };
    if (m_day.contains("lastCrash"_L1)) {
        payload.insert(u"lastCrash"_s, m_day.value("lastCrash"_L1));
    }
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

void ProcessMetricsCollector::deliverIfDue()
{
    // Without a subscriber the window stays open and goes on growing past its length, so nothing
    // is lost.
    if (m_subscribers.empty()) {
        return;
    }
    const qint64 now = wallNowMs();
    const qint64 windowStart = m_day.value("windowStartMs"_L1).toInteger();
    // Measured in wall time, because the start may have been stored by an earlier process.
    if (now - windowStart < std::chrono::duration_cast<std::chrono::milliseconds>(kWindow).count()) {
        return;
    }
    save(); // takes in what arrived since the last checkpoint
    const QByteArray payload = buildPayload(now);
    // A new day begins with this run alone, counted from here.
    m_baseline = readProcessFigures();
    m_launchesMs.clear();
    m_stallsMs.clear();
    // The new object also drops lastCrash, so a crash appears in one report only.
    m_day = QJsonObject{{u"windowStartMs"_s, double(now)}, {u"runs"_s, QJsonObject()}};
    // The fresh window is on disk before anyone is called, so a subscriber that brings the process
    // down does not cause the same report to be sent again.
    save();
    // A copy, because a subscriber may add or remove subscribers during its call, which would
    // invalidate iterators into the member.
    const auto subscribers = m_subscribers;
    for (MetricPayloadSubscriber *subscriber : subscribers) {
        subscriber->didReceiveMetricPayloads({payload});
    }
}

} // namespace hv

#include "moc_ProcessMetricsCollector.cpp"
