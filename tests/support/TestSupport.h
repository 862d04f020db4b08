#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace hv::test {

//! No time budget: a wait for something that is sure to come, however loaded the machine; a wait that never
//! ends is ended by the test's CTest timeout.
inline constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();

//! Spins the event loop until `done` holds or `limit` passes; returns whether it held. Pass a limit only to
//! check that something does NOT happen within it; waits for what must happen take no budget of their own.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = kNoLimit);

//! Spins the event loop until `done` holds, with no time budget of its own: for events that are sure to come
//! however busy the machine is. A wait that never ends is ended by the test's CTest timeout.
void waitFor(const std::function<bool()> &done);

//! Spins the event loop for about `d` (for letting posted work run in tests that cannot use a virtual clock).
void spin(std::chrono::milliseconds d = std::chrono::milliseconds(0));

//! One field of /proc/<pid>/status in MiB ("VmRSS", "VmHWM": the fields are in kB); none when the process is gone.
//! A pid of 0 is this process.
std::optional<double> statusMiB(qint64 pid, const QByteArray &field);

//! Starts the peak resident size ("VmHWM") of `pid` (0: this process) again from its present size.
void resetPeak(qint64 pid);

//! Bytes of tests/fixtures/<name>; throws when missing so a typo fails loudly.
QByteArray fixture(const QString &name);

//! The path of src/<relative> in this checkout, for tests that read the app's own sources.
QString sourcePath(const QString &relative);

//! Runs a task to completion on the event loop, failing after `limit` when one is given. Rethrows what the task
//! threw. A task that outlives its limit finishes later into an outcome of its own, never into this frame.
template <typename T> T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = kNoLimit)
{
    struct Outcome
    {
        bool finished = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto wrapper = [](QCoro::Task<T> inner, std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
        try {
            outcome->value.emplace(co_await std::move(inner));
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->finished = true;
    };
    auto running = wrapper(std::move(task), outcome);
    if (!runUntil(
            [&] {
                return outcome->finished;
            },
            limit)) {
        throw std::runtime_error("runTask: task did not finish in time");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    return std::move(*outcome->value);
}

inline void runTask(QCoro::Task<void> task, std::chrono::milliseconds limit = kNoLimit)
{
    struct Outcome
    {
        bool finished = false;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    auto wrapper = [](QCoro::Task<void> inner, std::shared_ptr<Outcome> outcome) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->finished = true;
    };
    auto running = wrapper(std::move(task), outcome);
    if (!runUntil(
            [&] {
                return outcome->finished;
            },
            limit)) {
        throw std::runtime_error("runTask: task did not finish in time");
    }
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
}

} // namespace hv::test
