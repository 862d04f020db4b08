#pragma once

#include "Networking/Rest/APIClient.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QLoggingCategory>
#include <QStringList>

#include <functional>
#include <optional>

namespace hv::test {

//! Collects the "net" log lines written while it lives.
class NetLogCapture
{
public:
    NetLogCapture();
    ~NetLogCapture();
    QStringList lines() const;

private:
    QtMessageHandler m_previous;
};

//! Runs a task expected to fail with APIClient::Failure and returns that failure (nothing when it succeeded
//! or threw something else).
template <typename T> std::optional<APIFailure> failureOf(QCoro::Task<T> task)
{
    try {
        runTask(std::move(task));
    } catch (const APIFailure &failure) {
        return failure;
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace hv::test

namespace hv::test {

//! A task started now and driven by the test's own event-loop spinning (for tests that move a virtual clock
//! while the task runs).
template <typename T> class Started
{
public:
    explicit Started(QCoro::Task<T> task)
        : m_state(std::make_shared<State>())
        , m_runner(run(std::move(task), m_state))
    { }
    bool done() const { return m_state->done; }
    const std::exception_ptr &error() const { return m_state->error; }
    T &value() { return *m_state->value; }

    template <typename E> std::optional<E> errorAs() const
    {
        try {
            if (m_state->error) {
                std::rethrow_exception(m_state->error);
            }
        } catch (const E &e) {
            return e;
        } catch (...) { }
        return std::nullopt;
    }

private:
    struct State
    {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    static QCoro::Task<void> run(QCoro::Task<T> task, std::shared_ptr<State> state)
    {
        try {
            state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
    }
    std::shared_ptr<State> m_state;
    QCoro::Task<void> m_runner;
};

} // namespace hv::test
