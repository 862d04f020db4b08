#pragma once

#include "Observability/SpanExporter.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace hv::otlp {

//! When and how long an exporter waits before sending a batch again.
struct ExportRetryPolicy
{
    int maxAttempts = 5;
    std::chrono::milliseconds initialBackoff{1000};
    std::chrono::milliseconds maxBackoff{5000};
    double multiplier = 2.0;

    //! The statuses OTLP/HTTP receivers use for "try again later": 429, 502, 503 and 504.
    static bool isRetryableHttpStatus(int status);
    //! The gRPC status codes OTLP/gRPC calls retryable (UNAVAILABLE, RESOURCE_EXHAUSTED, …).
    static bool isRetryableGrpcStatus(int code);
    //! A "Retry-After" value in seconds or as an HTTP date; none when absent, malformed or in the past.
    static std::optional<std::chrono::milliseconds> parseRetryAfter(const QByteArray &value, const QDateTime &now);

    //! The wait before retry number `retry` (1 for the first retry): exponential with "equal jitter"
    //! (half fixed, half scaled by `random01` in [0, 1)), so clients that failed together spread out.
    //! A server's Retry-After replaces it.
    std::chrono::milliseconds
    backoff(int retry, double random01, std::optional<std::chrono::milliseconds> retryAfter = std::nullopt) const;
};

//! What one attempt to send a batch came to.
struct AttemptOutcome
{
    enum class Kind { Success, Retryable, Permanent };
    Kind kind = Kind::Permanent;
    std::optional<std::chrono::milliseconds> retryAfter;
    //! For the log: a status or error text, never a header value.
    QString detail;

    static AttemptOutcome success() { return {Kind::Success, std::nullopt, {}}; }
};

//! Runs attempts under a policy and a deadline; a cancel makes a waiting or later run return at once.
class ExportRetrier
{
public:
    using Clock = std::chrono::steady_clock;
    using Attempt = std::function<AttemptOutcome(Clock::time_point deadline)>;

    explicit ExportRetrier(ExportRetryPolicy policy);

    //! Replaces the clock, the wait and the jitter source (tests run on a virtual clock). `sleep` returns
    //! false when it was cancelled.
    void setTimingForTesting(std::function<Clock::time_point()> now,
                             std::function<bool(std::chrono::milliseconds)> sleep,
                             std::function<double()> random01);

    //! Success after a successful attempt; Failure after a permanent error, the last attempt, a wait that
    //! would pass the deadline, or a cancel.
    trace::ExportResult run(Clock::time_point deadline, const Attempt &attempt, const QString &what);

    void cancel();
    bool isCancelled() const;

private:
    bool waitFor(std::chrono::milliseconds delay);

    const ExportRetryPolicy m_policy;
    std::function<Clock::time_point()> m_now;
    std::function<bool(std::chrono::milliseconds)> m_sleep;
    std::function<double()> m_random;
    mutable std::mutex m_mutex;
    std::condition_variable m_cancelled;
    bool m_cancel = false;
};

} // namespace hv::otlp
