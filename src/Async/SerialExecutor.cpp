/*
 * Addresses calls and coroutine entries to one context object, so the thread that object lives on
 * runs them through its event loop.
 */
#include "Async/SerialExecutor.h"

#include "Async/Cancellation.h"

#include <QThread>

namespace hv {

SerialExecutor::SerialExecutor()
    : m_context(new detail::ContextObject())
{ }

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
        // Its own thread may be delivering events to it, so that thread's loop deletes it.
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

detail::EnterAwaiter SerialExecutor::enter() const
{
    // The guarded pointer turns null once the context is deleted, so awaiting afterwards throws
    // CancelledError.
    return detail::EnterAwaiter{contextPointer()};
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
