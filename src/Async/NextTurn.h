#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

namespace hv {

//! `co_await nextTurn()` resumes on a later turn of the main event loop. A task started "in the
//! background" begins this way, so that its handle is stored, and anything the starter does next happens,
//! before its body runs (a coroutine would otherwise run at once up to its first suspension).
struct NextTurn
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [handle] {
                handle.resume();
            },
            Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

inline NextTurn nextTurn()
{
    return {};
}

} // namespace hv
