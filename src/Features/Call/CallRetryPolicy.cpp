/*
 * Decides how long to wait after a failed attempt and sorts the error behind it into a reason with
 * a fixed text. The functions keep no state: the caller passes the failure count in and stores the
 * one returned in Step for the next call.
 */
#include "Features/Call/CallRetryPolicy.h"

#include "Media/CaptureError.h"
#include "Transport/TransportRecords.h"

#include <algorithm>

namespace hv {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

CallRetryPolicy CallRetryPolicy::standard()
{
    return CallRetryPolicy{250ms, 5s, 10s};
}

CallRetryPolicy::Step CallRetryPolicy::next(int failuresBefore, std::optional<Clock::Duration> connectedFor) const
{
    int count = failuresBefore;
    Clock::Duration delay = baseDelay;
    // With the standard policy and six earlier failures, a connection of 12 s gives count 1 and a
    // wait of 250 ms, while one of 9 s gives count 7 and 5 s.
    if (connectedFor && *connectedFor >= healthyConnectionInterval) {
        count = 0;
    } else {
        // The standard waits are 250 ms, 500 ms, 1 s, 2 s, 4 s, then 5 s, as 8 s exceeds the
        // maximum. Limiting each step keeps the doubling from overflowing.
        for (int i = 0; i < std::min(count, 16); ++i) {
            delay = 2 * delay > maximumDelay ? maximumDelay : 2 * delay;
        }
    }
    // The loop does not run for a first failure, so the bound is applied here too, for a base
    // delay above the maximum.
    return Step{count + 1, std::min(delay, maximumDelay)};
}

CallFailureReason callFailureReason(const std::exception_ptr &error)
{
    // An empty pointer must be handled before the rethrow, which is undefined for it.
    if (!error) {
        return CallFailureReason::Connection;
    }
    try {
        std::rethrow_exception(error);
    } catch (const TransportFailure &failure) {
        // There is no default; a value outside these cases leaves the switch and ends at the
        // connection reason below.
        switch (failure.error()) {
        case TransportError::MicrophonePermissionDenied:
            return CallFailureReason::MicrophonePermissionDenied;
        case TransportError::AudioSessionFailed:
            return CallFailureReason::AudioUnavailable;
        case TransportError::PeerConnectionUnavailable:
        case TransportError::SdpFailed:
            return CallFailureReason::Connection;
        }
    } catch (const CaptureError &failure) {
        return failure.kind() == CaptureError::Kind::PermissionDenied ? CallFailureReason::CameraPermissionDenied
                                                                      : CallFailureReason::CameraUnavailable;
    } catch (...) { }
    return CallFailureReason::Connection;
}

QString callFailureReasonText(CallFailureReason reason)
{
    switch (reason) {
    case CallFailureReason::MicrophonePermissionDenied:
        return u"microphonePermissionDenied"_s;
    case CallFailureReason::CameraPermissionDenied:
        return u"cameraPermissionDenied"_s;
    case CallFailureReason::CameraUnavailable:
        return u"cameraUnavailable"_s;
    case CallFailureReason::AudioUnavailable:
        return u"audioUnavailable"_s;
    case CallFailureReason::Connection:
        break;
    }
    return u"connection"_s;
}

} // namespace hv
