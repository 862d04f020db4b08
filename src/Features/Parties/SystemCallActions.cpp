#include "SystemCallActions.h"

#include "Async/Cancellation.h"
#include "Async/OneShot.h"
#include "IncomingRings.h"
#include "Logging.h"

namespace hv {

SystemCallActions::SystemCallActions(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_rings(m_deps.rings)
{ }

QCoro::Task<void> SystemCallActions::run(AsyncChannel<SystemCallAction> actions, std::stop_token token)
{
    QPointer<SystemCallActions> self(this);
    for (;;) {
        std::optional<SystemCallAction> action;
        try {
            auto reading = actions.next(token);
            action = co_await reading;
        } catch (const CancelledError &) {
            co_return;
        }
        if (!action || !self) {
            co_return;
        }
        const std::shared_ptr<SystemCallActionRequest> request = action->request;
        if (!request || !request->isPending()) {
            continue;
        }
        // A cancel from the surface stops this action's work; the loop itself goes on.
        auto stop = std::make_shared<std::stop_source>();
        request->onCancel([stop] {
            stop->request_stop();
        });
        std::stop_callback forward(token, [stop] {
            stop->request_stop();
        });
        auto performing = perform(std::move(*action), stop->get_token());
        const bool done = co_await performing;
        if (done) {
            request->succeed();
        } else {
            request->fail();
        }
        if (!self) {
            co_return;
        }
    }
}

QCoro::Task<bool> SystemCallActions::perform(SystemCallAction action, std::stop_token token)
{
    if (!action.request || !action.request->isPending() || token.stop_requested()) {
        co_return false;
    }
    switch (action.kind) {
    case SystemCallAction::Kind::Answer: {
        auto answering = performAnswer(action.request, token);
        co_return co_await answering;
    }
    case SystemCallAction::Kind::Decline: {
        auto declining = performDecline(action.request, token);
        co_return co_await declining;
    }
    case SystemCallAction::Kind::End: {
        auto ending = performEnd(action.request, token);
        co_return co_await ending;
    }
    case SystemCallAction::Kind::SetMuted: {
        auto muting = performSetMuted(action.request, action.muted, token);
        co_return co_await muting;
    }
    }
    co_return false;
}

QCoro::Task<bool> SystemCallActions::awaitIncomingRing(RingCorrelation correlation, std::stop_token token)
{
    QPointer<SystemCallActions> self(this);
    const std::shared_ptr<Clock> clock = m_deps.clock;
    // The wait ends when the ring is shown or resolved (looked at on each change of the rings), when the time is
    // up, or when `token` stops.
    std::stop_source over;
    std::stop_callback linked(token, [&over] {
        over.request_stop();
    });
    const auto timer = clock->schedule(clock->now() + kRingArrivalWait, [&over] {
        over.request_stop();
    });
    for (;;) {
        if (!self || !m_rings || over.stop_requested() || m_rings->resolvedAttempts().contains(correlation.attemptID)) {
            co_return false;
        }
        const auto &shown = m_rings->incomingRing();
        if (shown && shown->attemptID == correlation.attemptID && shown->sessionID == correlation.sessionID) {
            co_return true;
        }
        OneShot<void> changed;
        const auto wake = [&changed] {
            changed.resolve();
        };
        const QMetaObject::Connection shownChanged = connect(m_rings, &IncomingRings::incomingRingChanged, this, wake);
        const QMetaObject::Connection resolved = connect(m_rings, &IncomingRings::attemptResolved, this, wake);
        try {
            auto waiting = changed.wait(over.get_token());
            co_await waiting;
        } catch (const CancelledError &) { }
        disconnect(shownChanged);
        disconnect(resolved);
    }
}

QCoro::Task<bool> SystemCallActions::performAnswer(std::shared_ptr<SystemCallActionRequest> request,
                                                   std::stop_token token)
{
    QPointer<SystemCallActions> self(this);
    if (!request->correlation()) {
        co_return false;
    }
    auto waiting = awaitIncomingRing(*request->correlation(), token);
    const bool shown = co_await waiting;
    if (!shown || !self || !m_rings || !request->isPending() || token.stop_requested()) {
        co_return false;
    }
    auto answering = m_rings->answerRing(true, token);
    co_return co_await answering;
}

QCoro::Task<bool> SystemCallActions::performDecline(std::shared_ptr<SystemCallActionRequest> request,
                                                    std::stop_token token)
{
    QPointer<SystemCallActions> self(this);
    if (!request->correlation()) {
        co_return false;
    }
    auto waiting = awaitIncomingRing(*request->correlation(), token);
    const bool shown = co_await waiting;
    if (!shown || !self || !m_rings || !request->isPending() || token.stop_requested()) {
        co_return false;
    }
    auto declining = m_rings->declineRing(true, false, token);
    const bool declined = co_await declining;
    if (!declined || !self || !m_rings || !request->isPending() || token.stop_requested()) {
        co_return false;
    }
    auto advancing = m_rings->finishRingAttempt();
    co_await advancing;
    co_return true;
}

QCoro::Task<bool> SystemCallActions::performEnd(std::shared_ptr<SystemCallActionRequest> request, std::stop_token token)
{
    QPointer<SystemCallActions> self(this);
    const std::optional<SessionID> live = m_deps.currentSessionID ? m_deps.currentSessionID() : std::nullopt;
    if (!live || *live != request->sessionID() || !request->isPending() || token.stop_requested() || !m_deps.leave) {
        co_return false;
    }
    const auto leave = m_deps.leave;
    auto leaving = leave();
    const bool left = co_await leaving;
    if (!left || !self || !m_rings || !request->isPending() || token.stop_requested()) {
        co_return false;
    }
    auto reporting = m_rings->reportRingToSystem();
    co_await reporting;
    co_return true;
}

QCoro::Task<bool>
SystemCallActions::performSetMuted(std::shared_ptr<SystemCallActionRequest> request, bool muted, std::stop_token token)
{
    QPointer<SystemCallActions> self(this);
    const std::optional<SessionID> live = m_deps.currentSessionID ? m_deps.currentSessionID() : std::nullopt;
    const std::optional<SystemMuteBinding> binding = m_deps.muteBinding ? m_deps.muteBinding() : std::nullopt;
    const bool sessionMatch = live && *live == request->sessionID();
    const bool bindingMatch = binding && binding->sessionID == request->sessionID();
    if (!sessionMatch || !bindingMatch || !request->isPending() || token.stop_requested() || !binding->handler) {
        qCWarning(
            lcMute,
            "SYSTEM action setMuted(%d) unroutable: sessionMatch=%d hasBinding=%d bindingSessionMatch=%d pending=%d",
            muted,
            sessionMatch,
            binding.has_value(),
            bindingMatch,
            request->isPending());
        co_return false;
    }
    qCInfo(lcMute, "SYSTEM action setMuted(%d) -> engine binding", muted);
    const QUuid kept = binding->token;
    const auto handler = binding->handler;
    auto applying = handler(muted);
    const bool applied = co_await applying;
    if (!self) {
        co_return false;
    }
    const std::optional<SystemMuteBinding> now = m_deps.muteBinding ? m_deps.muteBinding() : std::nullopt;
    const bool tokenMatch = now && now->token == kept;
    if (request->isPending() && !token.stop_requested() && tokenMatch) {
        qCInfo(lcMute, "SYSTEM action setMuted(%d) result=%d", muted, applied);
        co_return applied;
    }
    // A newer engine took over while this one applied the change: its answer is not to be trusted.
    qCWarning(lcMute,
              "SYSTEM action setMuted(%d) invalidated post-apply: applied=%d pending=%d tokenMatch=%d",
              muted,
              applied,
              request->isPending(),
              tokenMatch);
    co_return false;
}

} // namespace hv

#include "moc_SystemCallActions.cpp"
