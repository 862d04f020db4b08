#pragma once

#include "CoreModels/ContactRecords.h"
#include "CoreModels/PartyInviteRecords.h"
#include "CoreModels/PartyRecords.h"
#include "CoreModels/RingRecords.h"
#include "Features/PartySession/CallStatus.h"
#include "Features/PartySession/SelfCameraPinchReducer.h"
#include "Media/CaptureRecords.h"
#include "Transport/TransportRecords.h"

#include <QCoroTask>

#include <QObject>
#include <QSet>
#include <QUuid>
#include <QVariant>

#include <chrono>
#include <optional>
#include <stop_token>

namespace hv::partysession {

//! What the in-call screen reads of a running call engine, as one value: the engine publishes it and the
//! screen renders from it, so a change of any field is one notification.
struct CallEngineSnapshot
{
    bool isCameraEnabled = true;
    bool isScreenSharing = false;
    bool isSelectingScreenShare = false;
    std::optional<QString> screenShareError;
    TransportState transportState = TransportState::Idle;
    int retryAttempt = 0;
    std::optional<CallFailureReason> failureReason;
    LocalAudioDevices localAudio; //!< the microphone and speaker the call has
    QSet<UserID> speakingUserIDs;
    CameraPosition cameraPosition = CameraPosition::Front;
    std::optional<CameraPosition> appliedCameraPosition;
    std::optional<ZoomInfo> zoom;
    std::uint64_t cameraRevision = 0; //!< of the control intent

    SelfCameraPinchContext pinchContext() const { return {cameraPosition, appliedCameraPosition, cameraRevision}; }
    bool operator==(const CallEngineSnapshot &) const = default;
};

//! The call of the current party as the in-call screen sees it: the party's control intent (always there,
//! it outlives engines) and the engine while one runs. Video streams are opaque handles that the host's
//! video surface draws; the screen only passes them on. Both screens of a call (main and mini window)
//! share one port.
class PartyCallPort : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // ---- control intent ----
    virtual bool intentMuted() const = 0;
    virtual bool intentCameraEnabled() const = 0;
    virtual std::optional<QString> intentCameraError() const = 0;
    virtual void setIntentMuted(bool muted) = 0;

    // ---- engine ----
    virtual std::optional<CallEngineSnapshot> engine() const = 0;
    //! Each raises the engine's own revision and writes the intent; they do nothing without an engine.
    virtual void setMuted(bool muted) = 0;
    virtual void setCameraEnabled(bool enabled) = 0;
    virtual void toggleScreenShare() = 0;
    virtual void flipCamera() = 0;
    virtual void setZoom(double factor) = 0;
    virtual void setAudioBalance(CallAudioBalance balance) = 0;
    //! The viewer's camera and screen-share streams, and a member's stream (screen share first); an invalid
    //! variant for none.
    virtual QVariant localVideo() const = 0;
    virtual QVariant localScreen() const = 0;
    virtual QVariant remoteStream(const UserID &user) const = 0;

    //! Mirrors a mute press to the system call integration for the live session, after earlier reports.
    virtual void reportMute(bool muted, const SessionID &session) = 0;

Q_SIGNALS:
    //! The intent, the engine, or anything the engine publishes changed (once a turn for the engine).
    void changed();
};

//! What the in-call screen reads and asks of the parties store.
class SessionPartiesPort : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::optional<PartyDTO> current() const = 0;
    //! The outgoing rings of the current party's session, in the store's order.
    virtual QList<RingEntryDTO> currentRingEntries() const = 0;
    virtual std::optional<QString> actionError() const = 0;
    virtual bool isRealtime() const = 0;
    virtual std::optional<QUuid> inviteSheetRequestID() const = 0;
    virtual void clearInviteSheetRequest(const QUuid &request) = 0;

    // Operations report their failures through the action error; none throws but CancelledError.
    virtual QCoro::Task<void> leave() = 0;
    virtual QCoro::Task<void> ringMember(UserID user) = 0;
    virtual QCoro::Task<void> addMember(UserID user) = 0;
    virtual QCoro::Task<std::optional<InviteDTO>> mintInvite() = 0;
    //! Sends the party heartbeat every `interval` until cancelled or the party or session is no longer current.
    virtual QCoro::Task<void> runHeartbeatLoop(std::chrono::milliseconds interval, std::stop_token token) = 0;

Q_SIGNALS:
    void changed();
};

//! The address-book matching the invite sheet offers people from.
class SessionContactsPort : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    //! Whether the last sync finished, and how many people it matched.
    virtual bool isSynced() const = 0;
    virtual qint64 matchCount() const = 0;
    //! Friends, then suggested users, as the engine holds them.
    virtual QList<ContactMatchDTO> people() const = 0;

Q_SIGNALS:
    void changed();
};

//! Grants the call's media to one surface at a time; a release clears only the lease it names.
class MediaLeaseHost
{
public:
    virtual ~MediaLeaseHost() = default;
    virtual void setActiveLease(const QUuid &id, const PartyID &party, const QString &surface) = 0;
    virtual void release(const QUuid &id) = 0;
};

} // namespace hv::partysession
