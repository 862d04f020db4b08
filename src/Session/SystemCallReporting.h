#pragma once

#include "Async/AsyncChannel.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/RingRecords.h"
#include "Session/SystemCallAction.h"

#include <QCoroTask>

#include <QString>
#include <QUuid>

#include <memory>

namespace hv {

//! The desktop's own call interface: told about rings, answers, mute changes and call ends, and telling the
//! user's choices made there as a stream of actions with one consumer. Only `reportIncoming` and
//! `reportOutgoing` may throw; every other report never fails.
class SystemCallReporting
{
public:
    virtual ~SystemCallReporting() = default;

    virtual QCoro::Task<void> reportIncoming(RingEventDTO ring) = 0;
    virtual QCoro::Task<void> reportMalformedIncoming(QUuid callID) = 0;
    //! A ring that was over before it arrived. By default reported like a malformed one, by its attempt.
    virtual QCoro::Task<void> reportTerminalIncoming(RingCorrelation correlation, CallEndReason reason);
    virtual QCoro::Task<void> reportOutgoing(SessionID sessionID, QString partyName) = 0;
    virtual QCoro::Task<void> reportConnected(SessionID sessionID) = 0;
    //! A ring of the session was answered (in the application or from the desktop): every other ring
    //! presentation of that session ends. Does nothing by default.
    virtual QCoro::Task<void> reportAnswered(SessionID sessionID);
    virtual QCoro::Task<void> reportMuted(bool muted, SessionID sessionID) = 0;
    virtual QCoro::Task<void> reportEnded(SessionID sessionID, CallEndReason reason) = 0;
    //! A ring attempt that ended without being joined here. By default reported as the end of its session.
    virtual QCoro::Task<void> reportEnded(RingCorrelation correlation, CallEndReason reason);

    virtual AsyncChannel<SystemCallAction> actions() = 0;
};

//! Reports nothing and offers no actions: its stream is finished from the start.
class NoopCallReporter final : public SystemCallReporting
{
public:
    using SystemCallReporting::reportEnded;

    QCoro::Task<void> reportIncoming(RingEventDTO ring) override;
    QCoro::Task<void> reportMalformedIncoming(QUuid callID) override;
    QCoro::Task<void> reportOutgoing(SessionID sessionID, QString partyName) override;
    QCoro::Task<void> reportConnected(SessionID sessionID) override;
    QCoro::Task<void> reportMuted(bool muted, SessionID sessionID) override;
    QCoro::Task<void> reportEnded(SessionID sessionID, CallEndReason reason) override;
    AsyncChannel<SystemCallAction> actions() override;
};

namespace CallReporters {
//! The reporter used when the application is given none.
std::shared_ptr<SystemCallReporting> platformDefault();
} // namespace CallReporters

} // namespace hv
