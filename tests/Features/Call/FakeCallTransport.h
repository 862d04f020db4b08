#pragma once

#include "Async/NextTurn.h"
#include "Async/OneShot.h"
#include "Transport/CallTransporting.h"

#include <QStringList>

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

namespace hv::test {

using namespace Qt::StringLiterals;

//! A call transport that records what the engine asks of it and does what its script says. Answers come on a
//! later turn, as the real transport's do; `hold` keeps the camera and zoom answers in flight until released.
class FakeCallTransport final : public CallTransporting
{
public:
    enum class StartOutcome {
        Connect, //!< connecting, then connected
        StayConnecting,
        FailIce, //!< connecting, then failed, and the stream ends (the start itself returns)
        Throw, //!< failed, the stream ends, and the start throws `startError`
    };

    AsyncChannel<TransportEvent> events() const override { return m_events; }
    TransportState currentState() const override { return m_state.load(); }

    QCoro::Task<void> start(std::shared_ptr<RtcRelay>) override
    {
        calls.append(u"start"_s);
        co_await nextTurn();
        switch (startOutcome) {
        case StartOutcome::Connect:
            emitState(TransportState::Connecting);
            emitState(TransportState::Connected);
            break;
        case StartOutcome::StayConnecting:
            emitState(TransportState::Connecting);
            break;
        case StartOutcome::FailIce:
            emitState(TransportState::Connecting);
            fail();
            break;
        case StartOutcome::Throw:
            fail();
            std::rethrow_exception(startError);
        }
    }
    QCoro::Task<void> stop() override
    {
        calls.append(u"stop"_s);
        co_await nextTurn();
        if (m_state != TransportState::Failed) {
            emitState(TransportState::Closed);
        }
        m_events.finish();
    }
    QCoro::Task<void> setAudioBalance(CallAudioBalance balance) override
    {
        balances.push_back(balance);
        co_return;
    }
    void setCaptureStride(int stride) override { strides.push_back(stride); }
    void setMuted(bool muted) override { mutes.push_back(muted); }
    QCoro::Task<void> setCameraEnabled(bool enabled) override
    {
        calls.append(enabled ? u"camera on"_s : u"camera off"_s);
        co_await waitWhileHeld();
        if (enabled && cameraError) {
            std::rethrow_exception(cameraError);
        }
    }
    QCoro::Task<void> setCameraPosition(CameraPosition position) override
    {
        calls.append(position == CameraPosition::Back ? u"position back"_s : u"position front"_s);
        co_await waitWhileHeld();
        ++positionAnswers;
    }
    QCoro::Task<std::optional<ZoomInfo>> zoomInfo() override
    {
        co_await nextTurn();
        co_return zoom;
    }
    QCoro::Task<std::optional<ZoomInfo>> setZoom(double factor) override
    {
        calls.append(u"zoom "_s + QString::number(factor));
        co_await waitWhileHeld();
        zoom.current = zoom.range.clamp(factor);
        co_return zoom;
    }
    QCoro::Task<void> startScreenShare() override
    {
        calls.append(u"share"_s);
        co_await waitWhileHeld();
        if (shareError) {
            std::rethrow_exception(shareError);
        }
    }
    QCoro::Task<void> stopScreenShare() override
    {
        calls.append(u"unshare"_s);
        co_await nextTurn();
    }
    QCoro::Task<CallAudioLevels> audioLevels() override
    {
        co_await nextTurn();
        CallAudioLevels reading = levels; // a copy: the script's levels stay for the next reading
        co_return reading;
    }

    void emitState(TransportState state)
    {
        m_state = state;
        m_events.yield(transport_event::State{state});
    }
    void emit(TransportEvent event) { m_events.yield(std::move(event)); }
    //! What a real transport does when it fails: failed, then its stream ends.
    void fail()
    {
        emitState(TransportState::Failed);
        m_events.finish();
    }

    StartOutcome startOutcome = StartOutcome::Connect;
    //! What each reading of the speech levels gives.
    CallAudioLevels levels;
    std::exception_ptr startError;
    std::exception_ptr cameraError;
    std::exception_ptr shareError;
    //! Camera, zoom and share answers wait while the hold is closed.
    struct Hold
    {
        bool closed = false;
        std::vector<std::shared_ptr<OneShot<void>>> waiters;
        void release()
        {
            closed = false;
            for (const auto &waiter : std::exchange(waiters, {})) {
                waiter->resolve();
            }
        }
    };
    std::shared_ptr<Hold> hold = std::make_shared<Hold>();
    ZoomInfo zoom{1.0, {1.0, 5.0}, {}};
    int positionAnswers = 0;
    QStringList calls;
    std::vector<bool> mutes;
    std::vector<int> strides;
    std::vector<CallAudioBalance> balances;

private:
    QCoro::Task<void> waitWhileHeld()
    {
        std::shared_ptr<Hold> hold = this->hold;
        co_await nextTurn();
        if (hold->closed) {
            auto waiter = std::make_shared<OneShot<void>>();
            hold->waiters.push_back(waiter);
            auto waiting = waiter->wait();
            co_await waiting;
        }
    }

    AsyncChannel<TransportEvent> m_events{Buffering::unbounded()};
    std::atomic<TransportState> m_state = TransportState::Idle;
};

} // namespace hv::test
