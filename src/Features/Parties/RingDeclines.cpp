#include "RingDeclines.h"

#include "Logging.h"
#include "Async/Cancellation.h"
#include "Async/Sleep.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/PartiesAPI.h"
#include "Networking/Signaling/SignalingConnecting.h"
#include "Networking/Signaling/SignalingErrors.h"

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
    try {
        std::rethrow_exception(error);
    } catch (const APIFailure &e) {
        return e.kind() == APIFailure::Kind::Status && e.httpStatus() == 409;
    } catch (const SignalingFailure &e) {
        return e.kind() == SignalingFailure::Kind::Server && e.message().contains(u"stale ring session or attempt");
    } catch (...) {
        return false;
    }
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
        std::exception_ptr failure;
        try {
            co_await signaling->declineRing(ring, token);
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || token.stop_requested() || isCancellation(failure) || isStaleRingError(failure)) {
            co_return false;
        }
    }
    const std::optional<QString> bearer = m_deps.bearer ? m_deps.bearer() : std::nullopt;
    if (token.stop_requested()) {
        co_return false;
    }
    if (bearer) {
        const std::shared_ptr<PartiesAPI> api = m_deps.api;
        std::exception_ptr failure;
        try {
            co_await api->declineRing(ring, *bearer, token);
            co_return true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self || token.stop_requested() || isCancellation(failure) || isStaleRingError(failure)) {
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
            std::exception_ptr failure;
            try {
                co_await signaling->declineRing(ring);
                continue;
            } catch (...) {
                failure = std::current_exception();
            }
            if (isStaleRingError(failure)) {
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
        std::exception_ptr failure;
        try {
            co_await api->declineRing(ring, *bearer);
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        if (self && !isStaleRingError(failure)) {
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
