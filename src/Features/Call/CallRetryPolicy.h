#pragma once

#include "Async/Clock.h"

#include <QString>

#include <chrono>
#include <exception>
#include <optional>

namespace hv {

//! How long the call engine waits between failed transport attempts.
struct CallRetryPolicy
{
    Clock::Duration baseDelay; //!< after a first failure
    Clock::Duration maximumDelay; //!< bound of every wait
    //! A connection that lasted at least this long starts the count of consecutive failures again.
    Clock::Duration healthyConnectionInterval;

    //! 0.25 s doubling up to 5 s; reset by a connection of 10 s.
    static CallRetryPolicy standard();

    struct Step
    {
        int failureCount = 0; //!< consecutive failures, this one included
        Clock::Duration delay{};
    };
    //! The wait after a failed attempt that followed `failuresBefore` consecutive failures and was connected for
    //! `connectedFor` (none: never connected). The doubling is applied at most 16 times.
    Step next(int failuresBefore, std::optional<Clock::Duration> connectedFor) const;

    bool operator==(const CallRetryPolicy &) const = default;
};

//! Why the last attempt of a call failed; the in-call screen turns it into its status text.
enum class CallFailureReason {
    MicrophonePermissionDenied,
    CameraPermissionDenied,
    CameraUnavailable,
    AudioUnavailable,
    Connection
};

//! The reason an error gives: the transport's microphone and audio failures and the capture errors have their
//! own; everything else is a connection failure.
CallFailureReason callFailureReason(const std::exception_ptr &error);
//! "microphonePermissionDenied", …, "connection".
QString callFailureReasonText(CallFailureReason reason);

} // namespace hv
