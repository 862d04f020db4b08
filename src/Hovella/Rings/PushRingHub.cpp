/*
 * Gives every unexpired incoming ring a deadline. Receiving one marks its attempt pending, hands
 * it to the call reporter and the sink, and starts a detached timer. If the timer runs out, the
 * attempt is reported unanswered and a cancel follows on the sink; settling it first stops the
 * timer and yields nothing. Both paths clear the pending set and timer map, which are keyed by
 * attempt ID.
 */
#include "Hovella/Rings/PushRingHub.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Hovella/Common/Logging.h"

#include <QPointer>

#include <chrono>

namespace hv {

using namespace Qt::StringLiterals;

namespace {
Instant wallInstant(const Clock &clock)
{
    // Dropping the fraction of a millisecond can make a computed wait slightly long, never short.
    return std::chrono::time_point_cast<std::chrono::milliseconds>(clock.wallNow());
}
} // namespace

PushRingHub::PushRingHub(std::shared_ptr<SystemCallReporting> reporter,
                         AsyncChannel<PushRingEvent> sink,
                         std::shared_ptr<Clock> clock,
                         QObject *parent)
    : QObject(parent)
    , m_reporter(std::move(reporter))
    , m_sink(std::move(sink))
    , m_clock(std::move(clock))
{ }

PushRingHub::~PushRingHub()
{
    // Stopped timers return without reporting an end or touching the hub.
    for (const auto &armed : std::as_const(m_expiries)) {
        armed->request_stop();
    }
}

QCoro::Task<void> PushRingHub::receive(RingEventDTO ring)
{
    // A local reference keeps the reporter alive across the waits, after which no member is used.
    std::shared_ptr<SystemCallReporting> reporter = m_reporter;
    const QUuid attempt = ring.attemptID;
    // A ring expiring exactly now is already over: it never becomes pending or reaches the sink.
    if (!(ring.expiresAt > wallInstant(*m_clock))) {
        auto reporting = reporter->reportTerminalIncoming(RingCorrelation::fromRing(ring), CallEndReason::Unanswered);
        co_await reporting;
        co_return;
    }
    setPending(attempt, true);
    // The reporter takes the ring before its first wait; the app's own ring shows at once beside the desktop's,
    // without waiting for the notification server's answers or the ring tone.
    auto reporting = reporter->reportIncoming(ring);
    m_sink.yield(PushRingEvent::ring(ring));
    // A repeated ring brings its own deadline. If the first ran to 30 s and this one runs to 50 s,
    // the old timer would otherwise end the attempt at 30 s.
    if (const auto earlier = m_expiries.take(attempt)) {
        earlier->request_stop();
    }
    // Stored before the expiry starts: an expiry already due removes its own entry at once.
    auto armed = std::make_shared<std::stop_source>();
    m_expiries.insert(attempt, armed);
    detach(expire(ring, armed));

    const auto reported = co_await settled(reporting);
    if (!reported) {
        // The in-app ring still shows and still expires; only the system's call interface lets it go.
        qCInfo(lcRing, "push ring refused by the call reporter attempt=%s", qUtf8Printable(attempt.toString()));
        auto withdrawing = reporter->reportMalformedIncoming(attempt);
        co_await withdrawing;
    }
}

QCoro::Task<void> PushRingHub::expire(RingEventDTO ring, std::shared_ptr<std::stop_source> armed)
{
    QPointer self(this);
    std::shared_ptr<Clock> clock = m_clock;
    const std::stop_token token = armed->get_token();
    const auto remaining = ring.expiresAt - wallInstant(*clock);
    try {
        // The deadline may have passed since the check in `receive`, so a negative remainder
        // becomes zero.
        auto sleeping = sleepFor(std::max(Clock::Duration::zero(), Clock::Duration(remaining)), token, *clock);
        co_await sleeping;
    } catch (const CancelledError &) { }
    if (token.stop_requested() || !self) {
        co_return;
    }
    const QUuid attempt = ring.attemptID;
    // Compared by pointer, so a timer removes only its own entry, not a successor's.
    if (m_expiries.value(attempt) == armed) {
        m_expiries.remove(attempt);
    }
    setPending(attempt, false);
    std::shared_ptr<SystemCallReporting> reporter = m_reporter;
    auto reporting = reporter->reportEnded(RingCorrelation::fromRing(ring), CallEndReason::Unanswered);
    co_await reporting;
    // The hub may be destroyed during the report, and the sink is its member.
    if (!self) {
        co_return;
    }
    m_sink.yield(PushRingEvent::cancel(RingCancelDTO(ring.partyID, ring.sessionID, u"timeout"_s, attempt)));
}

void PushRingHub::settle(const RingCorrelation &correlation)
{
    // An unknown or already expired attempt yields null here, so settling twice is harmless.
    if (const auto armed = m_expiries.take(correlation.attemptID)) {
        armed->request_stop();
    }
    setPending(correlation.attemptID, false);
}

void PushRingHub::setPending(const QUuid &attemptID, bool pending)
{
    const qsizetype before = m_pendingAttempts.size();
    if (pending) {
        m_pendingAttempts.insert(attemptID);
    } else {
        m_pendingAttempts.remove(attemptID);
    }
    // A repeated ring leaves the size unchanged and emits nothing.
    if (m_pendingAttempts.size() != before) {
        Q_EMIT pendingChanged();
    }
}

} // namespace hv

#include "moc_PushRingHub.cpp"
