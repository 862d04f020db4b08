/*
 * Runs the signaling channel and keeps the rings that come in. bootstrap() is the long-lived loop:
 * it starts the channel, awaits the ring and cancel handlers one event at a time, and stops the
 * channel at the end. The handlers can also be called from outside the loop, so they share the
 * shown ring, the queue and the resolved set, and tell repeats by attempt ID. A coroutine may
 * still be suspended when the store goes, hence the guards and local copies.
 */
#include "Features/Shell/InterimPartiesStore.h"

#include "Async/Cancellation.h"
#include "Features/Shell/Logging.h"
#include "Networking/Signaling/SignalingConnecting.h"
#include "Session/SystemCallReporting.h"

#include <algorithm>
#include <chrono>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

// Wraps a token that is already known as a task, the form the channel's start() takes.
QCoro::Task<std::optional<QString>> readyToken(std::optional<QString> token)
{
    co_return token;
}

// Any reason not listed, an empty one included, counts as a hangup by the caller's side.
CallEndReason endReason(const QString &cancelReason)
{
    if (cancelReason == u"answered") {
        return CallEndReason::AnsweredElsewhere;
    }
    if (cancelReason == u"declined") {
        return CallEndReason::DeclinedElsewhere;
    }
    if (cancelReason == u"timeout") {
        return CallEndReason::Unanswered;
    }
    return CallEndReason::RemoteHangup;
}

} // namespace

// The cast gives the signaling interface a QObject to watch. Where it yields null, bootstrap()
// returns without starting the channel.
InterimPartiesStore::InterimPartiesStore(HomeStackFactories::PartiesInputs inputs, QObject *parent)
    : QObject(parent)
    , m_inputs(std::move(inputs))
    , m_signalingObject(dynamic_cast<QObject *>(m_inputs.signaling))
{ }

InterimPartiesStore::~InterimPartiesStore() = default;

std::unique_ptr<PartiesStoring> InterimPartiesStore::make(HomeStackFactories::PartiesInputs inputs)
{
    return std::make_unique<InterimPartiesStore>(std::move(inputs));
}

QCoro::Task<void> InterimPartiesStore::bootstrap(std::stop_token token)
{
    QPointer self(this);
    QPointer<QObject> guard = m_signalingObject;
    SignalingConnecting *signaling = m_inputs.signaling;
    if (!signaling || !guard) {
        co_return;
    }
    // The provider is copied so that the lambda given to the channel does not depend on this
    // store.
    BearerProvider bearer = m_inputs.bearer;
    signaling->start([bearer] {
        return readyToken(bearer ? bearer() : std::nullopt);
    });
    AsyncChannel<SignalingEvent> events = signaling->eventStream();
    try {
        for (;;) {
            auto reading = events.next(token);
            const auto event = co_await reading;
            // This break leaves the loop; those inside the switch only end one event. The guards
            // are tested after the wait because the store or the channel may have gone during it,
            // or during the handler awaited before it.
            if (!event || !self || !guard) {
                break;
            }
            switch (event->kind()) {
            case SignalingEvent::Kind::Connected:
                setRealtime(true);
                break;
            case SignalingEvent::Kind::Disconnected:
                setRealtime(false);
                break;
            case SignalingEvent::Kind::ResyncRequired:
                // No party list to fetch again: the rings that matter arrive anew.
                signaling->acknowledgeResync();
                break;
            case SignalingEvent::Kind::Ring: {
                auto handling = handleIncomingRing(std::get<RingEventDTO>(event->value), false);
                co_await handling;
                break;
            }
            case SignalingEvent::Kind::RingCancel: {
                auto handling = handleRingCancel(std::get<RingCancelDTO>(event->value));
                co_await handling;
                break;
            }
            case SignalingEvent::Kind::PartyState:
            case SignalingEvent::Kind::RingState:
                break;
            }
        }
    } catch (const CancelledError &) {
        // Stopped: the channel is closed below all the same.
    }
    // Reached on cancellation as well as at the end of the stream. The channel is stopped even if
    // the store itself is gone.
    if (self) {
        setRealtime(false);
    }
    if (guard) {
        auto stopping = signaling->stop();
        co_await stopping;
    }
}

void InterimPartiesStore::shutdown(QString reason)
{
    m_shutdownReason = std::move(reason);
    // The queue is emptied before the shown ring is cleared, so listeners to the change see no
    // rings left.
    m_queuedRings.clear();
    setIncomingRing(std::nullopt);
    setRealtime(false);
}

void InterimPartiesStore::markAttemptResolved(QUuid attemptID)
{
    // IDs are not taken out of this set again, so a late copy of the ring stays hidden.
    m_resolved.insert(attemptID);
    m_externallyReported.remove(attemptID);
}

void InterimPartiesStore::insertExternallyReported(QUuid attemptID)
{
    m_externallyReported.insert(attemptID);
}

bool InterimPartiesStore::isOver(const RingEventDTO &ring) const
{
    const auto now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
    // A ring is over at the very millisecond it expires: with expiry at 1000 ms, a clock at 999.9
    // is cut to 999 and the ring is live, while 1000.2 is cut to 1000 and it is over.
    return m_resolved.contains(ring.attemptID) || !(ring.expiresAt > now);
}

QCoro::Task<void> InterimPartiesStore::handleIncomingRing(RingEventDTO ring, bool viaPush)
{
    if (isOver(ring)) {
        markAttemptResolved(ring.attemptID);
        co_return;
    }
    const QUuid attempt = ring.attemptID;
    // The same attempt may come by push and by the channel; the second copy is neither shown nor
    // reported.
    const bool known = (m_incomingRing && m_incomingRing->attemptID == attempt)
                       || std::any_of(m_queuedRings.begin(), m_queuedRings.end(), [&attempt](const RingEventDTO &r) {
                              return r.attemptID == attempt;
                          });
    if (known) {
        co_return;
    }
    // One ring is shown and three wait, so a fifth is dropped. It is not marked resolved, which
    // lets a later delivery in once there is room.
    if (!m_incomingRing) {
        setIncomingRing(ring);
    } else if (m_queuedRings.size() < kMaximumQueuedRings) {
        m_queuedRings.push_back(ring);
    } else {
        qCInfo(lcRing, "ring dropped queue=full attempt=%s", qUtf8Printable(attempt.toString(QUuid::WithoutBraces)));
        co_return;
    }
    qCInfo(lcRing,
           "ring shown push=%d attempt=%s",
           viaPush ? 1 : 0,
           qUtf8Printable(attempt.toString(QUuid::WithoutBraces)));
    // The system already knows of this attempt, so it is shown here without a second report.
    if (m_externallyReported.contains(attempt)) {
        co_return;
    }
    QPointer self(this);
    std::shared_ptr<SystemCallReporting> reporter = m_inputs.reporter;
    if (!reporter) {
        co_return;
    }
    // C++ allows no co_await inside a catch handler, so the failure is carried out in a flag.
    bool refused = false;
    try {
        auto reporting = reporter->reportIncoming(ring);
        co_await reporting;
    } catch (...) {
        refused = true;
    }
    if (refused) {
        auto withdrawing = reporter->reportMalformedIncoming(attempt);
        co_await withdrawing;
    }
}

QCoro::Task<void> InterimPartiesStore::handleRingCancel(RingCancelDTO cancel)
{
    const QUuid attempt = cancel.attemptID;
    std::optional<SessionID> session = cancel.sessionID;
    if (m_incomingRing && m_incomingRing->attemptID == attempt) {
        // Taken from the ring when the cancel names no session, and before setIncomingRing()
        // replaces that ring.
        session = session ? session : std::optional(m_incomingRing->sessionID);
        std::optional<RingEventDTO> next;
        if (!m_queuedRings.empty()) {
            next = m_queuedRings.front();
            m_queuedRings.pop_front();
        }
        setIncomingRing(std::move(next));
    } else {
        const auto found = std::find_if(m_queuedRings.begin(), m_queuedRings.end(), [&attempt](const RingEventDTO &r) {
            return r.attemptID == attempt;
        });
        if (found != m_queuedRings.end()) {
            // Read before the erase, which invalidates the iterator.
            session = session ? session : std::optional(found->sessionID);
            m_queuedRings.erase(found);
        }
    }
    // Done even for an unknown attempt, so a cancel that overtakes its ring keeps the ring from
    // showing later.
    markAttemptResolved(attempt);
    if (!session) {
        co_return; // no session to correlate with: nothing was shown for it
    }
    const RingCorrelation correlation{cancel.partyID, *session, attempt};
    QPointer self(this);
    if (std::shared_ptr<SystemCallReporting> reporter = m_inputs.reporter) {
        auto reporting = reporter->reportEnded(correlation, endReason(cancel.reason));
        co_await reporting;
    }
    // The store may have gone while the report was awaited, and m_inputs with it.
    if (self && m_inputs.settlePushRing) {
        m_inputs.settlePushRing(correlation);
    }
}

void InterimPartiesStore::setIncomingRing(std::optional<RingEventDTO> ring)
{
    if (m_incomingRing != ring) {
        m_incomingRing = std::move(ring);
        Q_EMIT incomingRingChanged();
    }
}

void InterimPartiesStore::setRealtime(bool realtime)
{
    // The exchange stores the new value before the signal, and repeats emit nothing.
    if (std::exchange(m_realtime, realtime) != realtime) {
        Q_EMIT realtimeChanged();
    }
}

} // namespace hv

#include "moc_InterimPartiesStore.cpp"
