#pragma once

#include "Transport/TransportRecords.h"

#include <QString>

#include <optional>

namespace hv::partysession {

//! Why the call engine's latest attempt failed, in order of the engine's reasons.
enum class CallFailureReason {
    MicrophonePermissionDenied,
    CameraPermissionDenied,
    CameraUnavailable,
    AudioUnavailable,
    Connection
};

//! The one summary of the call media's state that the status capsule shows.
struct CallStatus
{
    enum class Kind { Retrying, Failed, WaitingForMedia, Connecting, Live, LiveWithoutSound };

    Kind kind = Kind::WaitingForMedia;
    int attempt = 0; //!< only for Retrying
    CallFailureReason reason = CallFailureReason::Connection; //!< only for Failed
    LocalAudioDevices audio; //!< only for LiveWithoutSound: what the call has

    static CallStatus retrying(int attempt) { return make(Kind::Retrying, attempt); }
    static CallStatus failed(CallFailureReason reason) { return make(Kind::Failed, 0, reason); }
    static CallStatus waitingForMedia() { return make(Kind::WaitingForMedia); }
    static CallStatus connecting() { return make(Kind::Connecting); }
    static CallStatus live() { return make(Kind::Live); }
    //! Connected without the microphone, the speaker or both: video and chat go on, and the transport opens the
    //! missing devices again by itself.
    static CallStatus liveWithoutSound(LocalAudioDevices audio)
    {
        return make(Kind::LiveWithoutSound, 0, CallFailureReason::AudioUnavailable, audio);
    }

    //! From the engine's published state; no engine means waiting. A connected transport outranks every
    //! reason, and a device reason outranks any retry count. A connected call that lacks a sound device says so.
    static CallStatus derive(bool hasEngine,
                             TransportState transportState,
                             int retryAttempt,
                             std::optional<CallFailureReason> failureReason,
                             LocalAudioDevices localAudio = {});

    //! The short text the capsule shows.
    QString title() const;
    //! The full sentence, read by assistive technology.
    QString detail() const;

    bool operator==(const CallStatus &other) const;

private:
    static CallStatus make(Kind kind,
                           int attempt = 0,
                           CallFailureReason reason = CallFailureReason::Connection,
                           LocalAudioDevices audio = {})
    {
        CallStatus status;
        status.kind = kind;
        status.attempt = attempt;
        status.reason = reason;
        status.audio = audio;
        return status;
    }
};

} // namespace hv::partysession
