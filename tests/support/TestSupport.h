#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <functional>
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

//! Bytes of tests/fixtures/<name>; throws when missing so a typo fails loudly.
QByteArray fixture(const QString &name);

//! The path of src/<relative> in this checkout, for tests that read the app's own sources.
QString sourcePath(const QString &relative);

//! Runs a task to completion on the event loop, failing after `limit` when one is given. Rethrows what the task
//! threw.
template <typename T> T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = kNoLimit)
{
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
    auto wrapper = [](QCoro::Task<T> inner,
                      bool *finished,
                      std::optional<T> *value,
                      std::exception_ptr *error) -> QCoro::Task<void> {
        try {
            value->emplace(co_await std::move(inner));
        } catch (...) {
            *error = std::current_exception();
        }
        *finished = true;
    };
    auto running = wrapper(std::move(task), &finished, &value, &error);
    if (!runUntil(
            [&] {
                return finished;
            },
            limit)) {
        throw std::runtime_error("runTask: task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}

inline void runTask(QCoro::Task<void> task, std::chrono::milliseconds limit = kNoLimit)
{
    bool finished = false;
    std::exception_ptr error;
    auto wrapper = [](QCoro::Task<void> inner, bool *finished, std::exception_ptr *error) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (...) {
            *error = std::current_exception();
        }
        *finished = true;
    };
    auto running = wrapper(std::move(task), &finished, &error);
    if (!runUntil(
            [&] {
                return finished;
            },
            limit)) {
        throw std::runtime_error("runTask: task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

} // namespace hv::test
