/*
 * Plays the push device service on a test's clock. Both requests go through one coroutine that
 * records the call, sleeps for the set latency and then either returns or throws the next queued
 * failure.
 */
#pragma once

#include "Async/Clock.h"
#include "Async/Sleep.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/PushDeviceAPI.h"

#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace hv::test {

//! Records device calls with the virtual time they began; each call takes `latency` on the clock, then fails
//! with the next scripted failure, if any.
class FakePushDeviceAPI final : public PushDeviceAPI
{
public:
    struct Call
    {
        QString method; // "POST" or "DELETE"
        // Empty for "DELETE", which sends no device token.
        QString token;
        QString bearer;
        // Measured from the fake's construction, when the call begins: with a latency of 2 s, a
        // call made at 5 s records 5 s and finishes at 7 s.
        Clock::Duration at;
    };

    explicit FakePushDeviceAPI(std::shared_ptr<Clock> clock)
        : m_clock(std::move(clock))
        , m_start(m_clock->now())
    { }

    QCoro::Task<void>
    registerDevice(QString deviceToken, DeviceTokenKind, QString bearer, std::stop_token stop) const override
    {
        return answer(QStringLiteral("POST"), std::move(deviceToken), std::move(bearer), stop);
    }
    QCoro::Task<void> unregisterDevice(QString bearer, std::stop_token stop) const override
    {
        return answer(QStringLiteral("DELETE"), {}, std::move(bearer), stop);
    }

    // Mutable because the interface's methods are const, yet each call has to be recorded.
    mutable std::vector<Call> calls;
    mutable std::deque<APIFailure> failures;
    Clock::Duration latency = Clock::Duration::zero();

private:
    QCoro::Task<void> answer(QString method, QString token, QString bearer, std::stop_token stop) const
    {
        calls.push_back({method, token, bearer, m_clock->now() - m_start});
        std::shared_ptr<Clock> clock = m_clock;
        auto waiting = sleepFor(latency, stop, *clock);
        co_await waiting;
        // Taken after the sleep, so overlapping calls use up failures in the order they wake, one
        // each.
        if (!failures.empty()) {
            APIFailure failure = failures.front();
            failures.pop_front();
            throw failure;
        }
    }

    std::shared_ptr<Clock> m_clock;
    Clock::TimePoint m_start;
};

} // namespace hv::test
