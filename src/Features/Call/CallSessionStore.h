#pragma once

#include "Async/Clock.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/PartyRecords.h"
#include "Features/Parties/PartiesStore.h"

#include <QCoroTask>

#include <QObject>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>
#include <stop_token>

namespace hv {

// SystemMuteBinding (the engine that takes mute changes from the desktop's call surface) comes with the parties
// store, which holds it.

//! What the call session controller uses of the parties store: the current party and its media readiness, the
//! sessions whose media must wait, the REST heartbeat, the system mute binding and the mute reports.
class CallSessionStore
{
public:
    virtual ~CallSessionStore() = default;

    virtual std::optional<PartyDTO> current() const = 0;
    virtual std::optional<MediaReadiness> mediaReadiness() const = 0;
    virtual QSet<SessionID> mediaActivationBlocks() const = 0;
    //! Calls `changed` (in `context`) whenever the current party or the media readiness changes.
    virtual void observe(QObject *context, std::function<void()> changed) = 0;

    //! Sends the heartbeat while the socket does not carry the current party, until `token` is stopped.
    virtual QCoro::Task<void> runHeartbeatLoop(Clock::Duration interval, std::stop_token token) = 0;

    virtual void bindSystemMute(SystemMuteBinding binding) = 0;
    //! Clears the binding only while it still carries `token`.
    virtual void unbindSystemMute(const QUuid &token) = 0;
    //! Tells the other members the mute state, when `session` is the current live session.
    virtual void syncMuteToPeers(bool muted, const SessionID &session) = 0;
    //! A mute tap of the in-call screen: mirrored to the system integration, then to the other members.
    virtual QCoro::Task<void> reportAppMute(bool muted, SessionID session) = 0;
};

} // namespace hv
