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
    QDeadlineTimer deadline(d);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (!deadline.hasExpired());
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
