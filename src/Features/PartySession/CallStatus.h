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
    enum class Kind { Retrying, Failed, WaitingForMedia, Connecting, Live };

    Kind kind = Kind::WaitingForMedia;
    int attempt = 0; //!< only for Retrying
    CallFailureReason reason = CallFailureReason::Connection; //!< only for Failed

    static CallStatus retrying(int attempt) { return {Kind::Retrying, attempt, CallFailureReason::Connection}; }
    static CallStatus failed(CallFailureReason reason) { return {Kind::Failed, 0, reason}; }
    static CallStatus waitingForMedia() { return {Kind::WaitingForMedia}; }
    static CallStatus connecting() { return {Kind::Connecting}; }
    static CallStatus live() { return {Kind::Live}; }

    //! From the engine's published state; no engine means waiting. A connected transport outranks every
    //! reason, and a device reason outranks any retry count.
    static CallStatus derive(bool hasEngine,
                             TransportState transportState,
                             int retryAttempt,
                             std::optional<CallFailureReason> failureReason);

    //! The short text the capsule shows.
    QString title() const;
    //! The full sentence, read by assistive technology.
    QString detail() const;

    bool operator==(const CallStatus &other) const;
};

} // namespace hv::partysession
