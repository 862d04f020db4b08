#include "RingDeclines.h"

#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "Async/Sleep.h"
#include "Logging.h"
#include "Networking/Failure.h"
#include "Networking/Rest/PartiesAPI.h"
#include "Networking/Signaling/SignalingConnecting.h"

#include <QPointer>

#include <algorithm>

namespace hv {

RingDeclines::RingDeclines(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
}

bool RingDeclines::isStaleRingError(const std::exception_ptr &error)
{
    const Failure failure = Failure::from(error);
    return (failure.kind() == Failure::Kind::Status && failure.httpStatus() == 409)
           || (failure.kind() == Failure::Kind::Refused
               && failure.message().contains(u"stale ring session or attempt"));
}

void RingDeclines::keep(const RingEventDTO &ring)
{
    const bool kept = std::any_of(m_pendingDeclines.cbegin(), m_pendingDeclines.cend(), [&ring](const RingEventDTO &r) {
        return r.attemptID == ring.attemptID;
    });
    if (!kept) {
        m_pendingDeclines.append(ring);
    }
}

QCoro::Task<bool> RingDeclines::sendDecline(RingEventDTO ring, std::stop_token token)
{
    QPointer<RingDeclines> self(this);
    if (token.stop_requested()) {
        co_return false;
    }
    if (SignalingConnecting *signaling = m_deps.signaling) {
        auto declining = signaling->declineRing(ring, token);
        const auto declined = co_await settled(declining);
        if (declined) {
            co_return true;
        }
        if (!self || token.stop_requested() || declined.cancelled() || isStaleRingError(declined.failure())) {
            co_return false;
        }
    }
    const std::optional<QString> bearer = m_deps.bearer ? m_deps.bearer() : std::nullopt;
    if (token.stop_requested()) {
        co_return false;
    }
    if (bearer) {
        const std::shared_ptr<PartiesAPI> api = m_deps.api;
        auto declining = api->declineRing(ring, *bearer, token);
        const auto declined = co_await settled(declining);
        if (declined) {
            co_return true;
        }
        if (!self || token.stop_requested() || declined.cancelled() || isStaleRingError(declined.failure())) {
            co_return false;
        }
    }
    qCInfo(lcParties) << "keeping the decline of attempt" << ring.attemptID << "until the back end is reachable";
    keep(ring);
    co_return true;
}

QCoro::Task<void> RingDeclines::flushPendingDeclines()
{
    QPointer<RingDeclines> self(this);
    if (m_pendingDeclines.isEmpty()) {
        co_return;
    }
    const QList<RingEventDTO> taken = std::exchange(m_pendingDeclines, {});
    const std::shared_ptr<PartiesAPI> api = m_deps.api;
    for (const RingEventDTO &ring : taken) {
        if (!self) {
            co_return;
        }
        if (m_deps.signaling && m_deps.realtime && m_deps.realtime()) {
            SignalingConnecting *signaling = m_deps.signaling;
            auto declining = signaling->declineRing(ring);
            const auto declined = co_await settled(declining);
            if (declined || isStaleRingError(declined.failure())) {
                continue;
            }
        }
        if (!self) {
            co_return;
        }
        const std::optional<QString> bearer = m_deps.bearer ? m_deps.bearer() : std::nullopt;
        if (!bearer) {
            m_pendingDeclines.append(ring);
            continue;
        }
        auto declining = api->declineRing(ring, *bearer);
        const auto declined = co_await settled(declining);
        if (!declined && self && !isStaleRingError(declined.failure())) {
            m_pendingDeclines.append(ring);
        }
    }
}

QCoro::Task<void> RingDeclines::runFallbackPoll(std::stop_token token)
{
    QPointer<RingDeclines> self(this);
    const std::shared_ptr<Clock> clock = m_deps.clock;
    if (!clock) {
        co_return;
    }
    while (!token.stop_requested()) {
        try {
            auto sleeping = sleepFor(kFallbackPollInterval, token, *clock);
            co_await sleeping;
        } catch (const CancelledError &) {
            co_return;
        }
        if (!self) {
            co_return;
        }
        if (m_deps.realtime && m_deps.realtime()) {
            continue;
        }
        if (m_deps.refresh) {
            const auto refresh = m_deps.refresh;
            auto refreshing = refresh();
            co_await refreshing;
            if (!self) {
                co_return;
            }
        }
        auto flushing = flushPendingDeclines();
        co_await flushing;
        if (!self) {
            co_return;
        }
    }
}

} // namespace hv

#include "moc_RingDeclines.cpp"
