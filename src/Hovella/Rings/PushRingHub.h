#pragma once

#include "Async/AsyncChannel.h"
#include "Async/Clock.h"
#include "Hovella/Rings/PushRingEvent.h"
#include "Session/SystemCallAction.h"
#include "Session/SystemCallReporting.h"

#include <QCoroTask>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

#include <memory>
#include <stop_token>

namespace hv {

//! The intake of rings that arrive by push: reports each live ring to the system call reporter, keeps its attempt
//! pending with one expiry each, and puts rings and their timeouts on the push ring stream for the signed-in graph.
//! When the parties store is done with an attempt it settles it here, which disarms the expiry. Main thread only.
class PushRingHub : public QObject
{
    Q_OBJECT

public:
    //! `sink`: the write end of the push ring stream (unbounded, one reader at a time).
    PushRingHub(std::shared_ptr<SystemCallReporting> reporter,
                AsyncChannel<PushRingEvent> sink,
                std::shared_ptr<Clock> clock,
                QObject *parent = nullptr);
    ~PushRingHub() override;

    //! A ring already over is only reported ended. A live one becomes pending, is reported (a refused report is
    //! withdrawn, and the ring still goes on), is yielded and gets a fresh expiry replacing any earlier one.
    QCoro::Task<void> receive(RingEventDTO ring);
    //! The store has finished with the attempt: its expiry is disarmed and it is no longer pending. Unknown
    //! attempts are ignored.
    void settle(const RingCorrelation &correlation);

    bool hasPending() const { return !m_pendingAttempts.isEmpty(); }
    const QSet<QUuid> &pendingAttempts() const { return m_pendingAttempts; }
    bool isArmed(const QUuid &attemptID) const { return m_expiries.contains(attemptID); }

Q_SIGNALS:
    void pendingChanged();

private:
    QCoro::Task<void> expire(RingEventDTO ring, std::shared_ptr<std::stop_source> armed);
    void setPending(const QUuid &attemptID, bool pending);

    std::shared_ptr<SystemCallReporting> m_reporter;
    AsyncChannel<PushRingEvent> m_sink;
    std::shared_ptr<Clock> m_clock;
    // Each armed attempt's stop source; an expiry that fires removes only its own entry.
    QHash<QUuid, std::shared_ptr<std::stop_source>> m_expiries;
    QSet<QUuid> m_pendingAttempts;
};

} // namespace hv
