#include "Async/SerialExecutor.h"

#include "Async/Cancellation.h"

#include <QThread>

namespace hv {

namespace detail {

namespace {

struct EnterAwaiter
{
    QPointer<ContextObject> context;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { postResume(context.data(), handle); }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<void> enterContext(QPointer<ContextObject> context)
{
    if (!context) {
        throw CancelledError();
    }
    EnterAwaiter awaiter{context};
    co_await awaiter;
}

} // namespace detail

SerialExecutor::SerialExecutor()
    : m_context(new detail::ContextObject())
{
}

SerialExecutor::SerialExecutor(QThread *thread)
    : m_context(new detail::ContextObject())
{
    if (thread) {
        m_context->moveToThread(thread);
    }
}

SerialExecutor::~SerialExecutor()
{
    if (m_context->thread() == QThread::currentThread()) {
        delete m_context;
    } else {
        m_context->deleteLater();
    }
}

QObject *SerialExecutor::context() const
{
    return m_context;
}

bool SerialExecutor::isCurrent() const
{
    return m_context->thread() == QThread::currentThread();
}

QCoro::Task<void> SerialExecutor::enter() const
{
    return detail::enterContext(contextPointer());
}

void SerialExecutor::post(std::function<void()> fn) const
{
    detail::postCall(m_context, std::move(fn));
}

QPointer<detail::ContextObject> SerialExecutor::contextPointer() const
{
    return QPointer<detail::ContextObject>(m_context);
}

} // namespace hv
