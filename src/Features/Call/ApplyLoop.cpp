#include "Features/Call/ApplyLoop.h"

#include "Async/NextTurn.h"

#include <utility>

namespace hv {

ApplyLoop::ApplyLoop() = default;

ApplyLoop::~ApplyLoop()
{
    if (auto run = std::exchange(m_slot->run, nullptr)) {
        run->cancel();
    }
}

bool ApplyLoop::isRunning() const
{
    return m_slot->run != nullptr;
}

bool ApplyLoop::start(Body body)
{
    if (m_slot->run) {
        return false;
    }
    const std::uint64_t serial = ++m_slot->serial;
    m_slot->run = std::make_shared<TaskHandle>();
    m_slot->run->start(
        [slot = std::weak_ptr<Slot>(m_slot), serial, body = std::move(body)](std::stop_token token) mutable {
            return execute(slot, serial, std::move(body), token);
        });
    return true;
}

QCoro::Task<void> ApplyLoop::execute(std::weak_ptr<Slot> slot, std::uint64_t serial, Body body, std::stop_token token)
{
    // Begins on a later turn, once the handle is stored and the control that started it has returned.
    co_await nextTurn();
    if (!slot.expired()) {
        auto applying = body(token);
        co_await applying;
    }
    // A run that was stopped and replaced meanwhile leaves its successor's handle alone.
    if (const auto held = slot.lock(); held && held->serial == serial) {
        held->run.reset();
    }
}

std::shared_ptr<TaskHandle> ApplyLoop::cancel()
{
    std::shared_ptr<TaskHandle> run = std::exchange(m_slot->run, nullptr);
    if (run) {
        run->cancel();
    }
    return run;
}

QCoro::Task<void> ApplyLoop::stop()
{
    auto ending = joinStopped(cancel());
    co_await ending;
}

QCoro::Task<void> joinStopped(std::shared_ptr<TaskHandle> run)
{
    if (!run) {
        co_return;
    }
    run->cancel();
    auto joining = run->join();
    run.reset();
    co_await joining;
}

} // namespace hv
