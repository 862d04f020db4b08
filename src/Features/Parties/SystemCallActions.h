#pragma once

#include "Async/AsyncChannel.h"
#include "Async/Clock.h"
#include "Features/Parties/PartiesStore.h"
#include "Session/SystemCallAction.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace hv {

class IncomingRings;

//! Carries out the choices the user makes on the desktop's call surface (Join or Decline on a ring, ending a
//! call), one at a time in the order they come, and completes each request with its outcome. A request that
//! is no longer pending is skipped untouched.
class SystemCallActions final : public QObject
{
    Q_OBJECT

public:
    struct Dependencies
    {
        IncomingRings *rings = nullptr;
        std::shared_ptr<Clock> clock;
        //! The live session of the party the user is in, if any.
        std::function<std::optional<SessionID>()> currentSessionID;
        //! Leaves the current party on the desktop's behalf; true when left.
        std::function<QCoro::Task<bool>()> leave;
        //! The engine that takes the desktop's mute changes now, if any.
        std::function<std::optional<SystemMuteBinding>()> muteBinding;
    };

    //! The surface hands a ring to the push path just before it yields the action about it, so an action may
    //! come before its ring is shown; it waits this long for it.
    static constexpr auto kRingArrivalWait = std::chrono::seconds(2);

    explicit SystemCallActions(Dependencies dependencies, QObject *parent = nullptr);

    //! Reads `actions` until it finishes, `token` is stopped or this object is gone.
    QCoro::Task<void> run(AsyncChannel<SystemCallAction> actions, std::stop_token token);
    //! One action; true when it was carried out.
    QCoro::Task<bool> perform(SystemCallAction action, std::stop_token token);

private:
    QCoro::Task<bool> awaitIncomingRing(RingCorrelation correlation, std::stop_token token);
    QCoro::Task<bool> performAnswer(std::shared_ptr<SystemCallActionRequest> request, std::stop_token token);
    QCoro::Task<bool> performDecline(std::shared_ptr<SystemCallActionRequest> request, std::stop_token token);
    QCoro::Task<bool>
    performSetMuted(std::shared_ptr<SystemCallActionRequest> request, bool muted, std::stop_token token);
    QCoro::Task<bool> performEnd(std::shared_ptr<SystemCallActionRequest> request, std::stop_token token);

    Dependencies m_deps;
    QPointer<IncomingRings> m_rings;
};

} // namespace hv
