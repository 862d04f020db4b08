/*
 * Turns the Qt event loop by hand for tests that wait on a condition or a span of time, and gives
 * them process memory figures and files of the source tree. The waits test `done` between rounds
 * of events on the calling thread. They send DeferredDelete events themselves, since
 * processEvents() leaves those undelivered when no event loop is running.
 */
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>

namespace hv::test {

bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline =
        limit == kNoLimit ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(limit);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The pause keeps an idle wait from taking a whole core; a condition these events have
        // just met skips it.
        if (!done()) {
            QThread::usleep(200);
        }
    }
    return true;
}

void waitFor(const std::function<bool()> &done)
{
    // Sleeps in the event loop until something happens; the timer only bounds a sleep that no event ends, for a
    // condition changed by another thread without posting.
    QTimer tick;
    tick.start(20);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void spin(std::chrono::milliseconds d)
{
    // The body runs before the deadline is looked at, so a `d` of zero still handles one round of
    // events.
    QDeadlineTimer deadline(d);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (!deadline.hasExpired());
}

static QString procFile(qint64 pid, const char *name)
{
    return pid == 0 ? QStringLiteral("/proc/self/%1").arg(QLatin1StringView(name))
                    : QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1StringView(name));
}

std::optional<double> statusMiB(qint64 pid, const QByteArray &field)
{
    QFile status(procFile(pid, "status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field + ':'))) {
            // For "VmRSS:   20480 kB" this cuts the name and colon, trims, takes the first word,
            // 20480, and returns 20.0.
            return line.mid(field.size() + 1).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return std::nullopt;
}

void resetPeak(qint64 pid)
{
    QFile refs(procFile(pid, "clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) {
        refs.write("5");
    }
}

QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(HV_FIXTURES_DIR) + u'/' + name);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("missing fixture: " + name.toStdString());
    }
    return file.readAll();
}

QString sourcePath(const QString &relative)
{
    return QStringLiteral(HV_SOURCE_DIR) + u'/' + relative;
}

} // namespace hv::test
