#pragma once

#include "Transport/TransportRecords.h"

#include <QCoroTask>

namespace hv {

//! The platform's audio session around a call, called only by the transport on its executor.
class CallAudioSessionManaging
{
public:
    virtual ~CallAudioSessionManaging() = default;
    //! Prepares the session for a call; a failure fails the transport with audioSessionFailed.
    virtual QCoro::Task<void> activate(CallAudioBalance balance) = 0;
    //! Called only while the session is active.
    virtual void setAudioBalance(CallAudioBalance balance) = 0;
    //! Called by teardown only when activation succeeded.
    virtual void deactivate() = 0;
};

//! The desktop's session: the sound server routes a call's audio like any other stream, so there is nothing to
//! activate, and the balance is applied to the remote voices by the transport itself.
class WebRTCCallAudioSessionManager final : public CallAudioSessionManaging
{
public:
    QCoro::Task<void> activate(CallAudioBalance) override { co_return; }
    void setAudioBalance(CallAudioBalance) override { }
    void deactivate() override { }
};

} // namespace hv
