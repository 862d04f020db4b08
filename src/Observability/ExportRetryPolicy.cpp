/*
 * Decides whether a failed export is worth sending again and how long to wait first, and drives
 * the loop that does so. An attempt reports success, a retryable failure or a permanent one; run()
 * turns a retryable one into a wait from backoff() and tries again until the attempts or the time
 * run out. cancel() may come from another thread: it shares a flag with the loop under a mutex and
 * wakes a default wait in progress.
 */
#include "Observability/ExportRetryPolicy.h"

#include "Observability/TelemetryLogging.h"

#include <QRandomGenerator>

#include <cmath>

using namespace Qt::StringLiterals;

namespace hv::otlp {

bool ExportRetryPolicy::isRetryableHttpStatus(int status)
{
    return status == 429 || status == 502 || status == 503 || status == 504;
}

bool ExportRetryPolicy::isRetryableGrpcStatus(int code)
{
    // CANCELLED 1, DEADLINE_EXCEEDED 4, RESOURCE_EXHAUSTED 8, ABORTED 10, OUT_OF_RANGE 11, UNAVAILABLE 14,
    // DATA_LOSS 15: the codes the OTLP protocol lists as retryable.
    switch (code) {
    case 1:
    case 4:
    case 8:
    case 10:
    case 11:
    case 14:
    case 15:
        return true;
    default:
        return false;
    }
}

std::optional<std::chrono::milliseconds> ExportRetryPolicy::parseRetryAfter(const QByteArray &value,
                                                                            const QDateTime &now)
{
    const QByteArray text = value.trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    bool isNumber = false;
    const qlonglong seconds = text.toLongLong(&isNumber);
    if (isNumber) {
        if (seconds < 0) {
            return std::nullopt;
        }
        // The cap of one day comes before the multiplication, which therefore cannot overflow:
        // "120" gives 120000 ms, and larger numbers stop at 86400000 ms. Zero is valid and means
        // no wait.
        return std::chrono::milliseconds(std::min<qlonglong>(seconds, 24 * 3600) * 1000);
    }
    // HTTP dates end in "GMT", which Qt's RFC 2822 parser does not take; it takes the numeric zone.
    QString date = QString::fromLatin1(text);
    if (date.endsWith(" GMT"_L1)) {
        // Only the three letters go; the space before them stays, so "07:28:00 GMT" becomes
        // "07:28:00 +0000".
        date.chop(3);
        date += "+0000"_L1;
    }
    const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!when.isValid() || when <= now) {
        return std::nullopt;
    }
    return std::chrono::milliseconds(now.msecsTo(when));
}

std::chrono::milliseconds
ExportRetryPolicy::backoff(int retry, double random01, std::optional<std::chrono::milliseconds> retryAfter) const
{
    // maxBackoff does not bound this value; run() weighs it against its deadline instead.
    if (retryAfter) {
        return *retryAfter;
    }
    // With the default policy the base is 1000, 2000, 4000 and then 5000 ms, as 8000 is capped.
    // Retry 3 with random01 at 0.5 waits 2000 + 1000 = 3000 ms.
    const double base = std::min(double(initialBackoff.count()) * std::pow(multiplier, std::max(retry - 1, 0)),
                                 double(maxBackoff.count()));
    const double jitter = std::clamp(random01, 0.0, 1.0);
    return std::chrono::milliseconds(qint64(base / 2 + base / 2 * jitter));
}

// The default wait captures this, which stays valid because the mutex member makes the object
// neither copyable nor movable.
ExportRetrier::ExportRetrier(ExportRetryPolicy policy)
    : m_policy(policy)
    , m_now([] {
        return Clock::now();
    })
    , m_sleep([this](std::chrono::milliseconds delay) {
        return waitFor(delay);
    })
    , m_random([] {
        return QRandomGenerator::global()->generateDouble();
    })
{ }

// Call this before run() starts, as the functions are replaced without the lock. cancel() does not
// wake a replaced sleep by itself.
void ExportRetrier::setTimingForTesting(std::function<Clock::time_point()> now,
                                        std::function<bool(std::chrono::milliseconds)> sleep,
                                        std::function<double()> random01)
{
    m_now = std::move(now);
    m_sleep = std::move(sleep);
    m_random = std::move(random01);
}

trace::ExportResult ExportRetrier::run(Clock::time_point deadline, const Attempt &attempt, const QString &what)
{
    for (int number = 1;; ++number) {
        // Checked before the first attempt too, so a run started after cancel() sends nothing.
        if (isCancelled()) {
            return trace::ExportResult::Failure;
        }
        const AttemptOutcome outcome = attempt(deadline);
        if (outcome.kind == AttemptOutcome::Kind::Success) {
            return trace::ExportResult::Success;
        }
        if (outcome.kind == AttemptOutcome::Kind::Permanent) {
            qCWarning(lcTelemetryExport,
                      "%s export failed attempt=%d error=%s (not retried)",
                      qUtf8Printable(what),
                      number,
                      qUtf8Printable(outcome.detail));
            return trace::ExportResult::Failure;
        }
        // The number counts attempts, not retries: with maxAttempts at 5 there are at most four
        // waits.
        if (number >= m_policy.maxAttempts) {
            qCWarning(lcTelemetryExport,
                      "%s export failed attempt=%d error=%s (giving up)",
                      qUtf8Printable(what),
                      number,
                      qUtf8Printable(outcome.detail));
            return trace::ExportResult::Failure;
        }
        const auto delay = m_policy.backoff(number, m_random(), outcome.retryAfter);
        if (m_now() + delay >= deadline) {
            qCWarning(lcTelemetryExport,
                      "%s export failed attempt=%d error=%s (no time left to retry)",
                      qUtf8Printable(what),
                      number,
                      qUtf8Printable(outcome.detail));
            return trace::ExportResult::Failure;
        }
        qCInfo(lcTelemetryExport,
               "%s export failed attempt=%d error=%s retry_in_ms=%lld",
               qUtf8Printable(what),
               number,
               qUtf8Printable(outcome.detail),
               static_cast<long long>(delay.count()));
        if (!m_sleep(delay)) {
            return trace::ExportResult::Failure;
        }
    }
}

void ExportRetrier::cancel()
{
    std::lock_guard lock(m_mutex);
    // Set under the mutex so that a waiter between its check and its sleep cannot miss the
    // wake-up. Nothing clears the flag, so a cancelled retrier stays cancelled.
    m_cancel = true;
    m_cancelled.notify_all();
}

bool ExportRetrier::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancel;
}

bool ExportRetrier::waitFor(std::chrono::milliseconds delay)
{
    std::unique_lock lock(m_mutex);
    // wait_for returns the predicate's value, true on cancel, so the negation means the full delay
    // passed. The lock is released while waiting, which lets cancel() in.
    return !m_cancelled.wait_for(lock, delay, [this] {
        return m_cancel;
    });
}

} // namespace hv::otlp
