/*
 * Supplies the fallback behaviour of the call interface and a reporter that does nothing. The base
 * class defaults pass a report on to a more general one that each reporter must implement, or
 * complete at once.
 */
#include "Session/SystemCallReporting.h"

namespace hv {

QCoro::Task<void> SystemCallReporting::reportTerminalIncoming(RingCorrelation correlation, CallEndReason)
{
    // Only the attempt is passed on; the party, the session and the reason are lost unless a
    // reporter overrides this.
    co_await reportMalformedIncoming(correlation.attemptID);
}

QCoro::Task<void> SystemCallReporting::reportAnswered(SessionID)
{
    co_return;
}

QCoro::Task<void> SystemCallReporting::reportEnded(RingCorrelation correlation, CallEndReason reason)
{
    // Picks the session overload, which is pure virtual, so the call lands in the concrete
    // reporter.
    co_await reportEnded(correlation.sessionID, reason);
}

QCoro::Task<void> NoopCallReporter::reportIncoming(RingEventDTO)
{
    co_return;
}

QCoro::Task<void> NoopCallReporter::reportMalformedIncoming(QUuid)
{
    co_return;
}

QCoro::Task<void> NoopCallReporter::reportOutgoing(SessionID, QString)
{
    co_return;
}

QCoro::Task<void> NoopCallReporter::reportConnected(SessionID)
{
    co_return;
}

QCoro::Task<void> NoopCallReporter::reportMuted(bool, SessionID)
{
    co_return;
}

QCoro::Task<void> NoopCallReporter::reportEnded(SessionID, CallEndReason)
{
    co_return;
}

AsyncChannel<SystemCallAction> NoopCallReporter::actions()
{
    AsyncChannel<SystemCallAction> channel(Buffering::unbounded());
    // Finished before it is returned, as no action will ever be sent on it.
    channel.finish();
    return channel;
}

namespace CallReporters {

std::shared_ptr<SystemCallReporting> platformDefault()
{
    return std::make_shared<NoopCallReporter>();
}

} // namespace CallReporters

} // namespace hv
