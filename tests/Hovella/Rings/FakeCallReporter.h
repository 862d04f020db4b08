/*
 * Stands in for the system's call reporting in tests, turning ring reports into log lines that a
 * test compares in order. A test sets the refusal flag and the wait hook beforehand to make an
 * incoming report fail or stall; the other reports complete at once.
 */
#pragma once

#include "Session/SystemCallReporting.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace hv::test {

//! Records what it is told as short lines ("incoming <attempt>", "terminal <attempt>", "withdraw <attempt>",
//! "ended <attempt>"); `refuseIncoming` makes reportIncoming throw.
class FakeCallReporter final : public SystemCallReporting
{
public:
    using SystemCallReporting::reportEnded;

    // Logs first, then waits, then throws, so a refused or stalled ring still has its line. The
    // refusal flag is read after the wait, so a test can change it while the report is suspended.
    QCoro::Task<void> reportIncoming(RingEventDTO ring) override
    {
        log.append(u"incoming " + ring.attemptID.toString(QUuid::WithoutBraces));
        if (whileIncoming) {
            auto waiting = whileIncoming();
            co_await waiting;
        }
        if (refuseIncoming) {
            throw std::runtime_error("refused");
        }
        co_return;
    }
    QCoro::Task<void> reportMalformedIncoming(QUuid callID) override
    {
        log.append(u"withdraw " + callID.toString(QUuid::WithoutBraces));
        co_return;
    }
    QCoro::Task<void> reportTerminalIncoming(RingCorrelation correlation, CallEndReason) override
    {
        log.append(u"terminal " + correlation.attemptID.toString(QUuid::WithoutBraces));
        co_return;
    }
    QCoro::Task<void> reportEnded(RingCorrelation correlation, CallEndReason reason) override
    {
        // Of the reasons only Unanswered shows, as in "ended <attempt> unanswered"; any other
        // leaves the plain line.
        log.append(u"ended " + correlation.attemptID.toString(QUuid::WithoutBraces)
                   + (reason == CallEndReason::Unanswered ? QStringLiteral(" unanswered") : QString()));
        co_return;
    }
    // This and the three after it log nothing, so ending a call by session ID leaves no line,
    // unlike ending a ring by its correlation.
    QCoro::Task<void> reportOutgoing(SessionID, QString) override { co_return; }
    QCoro::Task<void> reportConnected(SessionID) override { co_return; }
    QCoro::Task<void> reportMuted(bool, SessionID) override { co_return; }
    QCoro::Task<void> reportEnded(SessionID, CallEndReason) override { co_return; }
    AsyncChannel<SystemCallAction> actions() override { return m_actions; }

    QStringList log;
    bool refuseIncoming = false;
    //! Awaited inside reportIncoming: a notification server slow to answer.
    std::function<QCoro::Task<void>()> whileIncoming;

private:
    AsyncChannel<SystemCallAction> m_actions{Buffering::unbounded()};
};

} // namespace hv::test
