/*
 * Reduces the state of the call's media to one status and words it as a short title and a longer
 * detail. derive applies its checks in order of precedence, and the text functions and the
 * comparison then depend on the resulting kind and on the field that belongs to it.
 */
#include "Features/PartySession/CallStatus.h"

using namespace Qt::StringLiterals;

namespace hv::partysession {

CallStatus CallStatus::derive(bool hasEngine,
                              TransportState state,
                              int retryAttempt,
                              std::optional<CallFailureReason> reason,
                              LocalAudioDevices localAudio)
{
    if (!hasEngine) {
        return waitingForMedia();
    }
    // Checked before the failure reason, so a reason left from an earlier attempt cannot hide a
    // working connection. Missing audio devices change the kind but do not make the call failed.
    if (state == TransportState::Connected) {
        return localAudio.complete() ? live() : liveWithoutSound(localAudio);
    }
    // Reasons other than the connection win over retrying: a denied microphone with retry attempt
    // 2 shows as failed, not "Retrying 2". A connection reason falls through, and the transport
    // state decides.
    if (reason && *reason != CallFailureReason::Connection) {
        return failed(*reason);
    }
    switch (state) {
    case TransportState::Idle:
    case TransportState::Connecting:
        return retryAttempt > 0 ? retrying(retryAttempt) : connecting();
    case TransportState::Failed:
        // A failed transport counts as final only while no retry has been made; from attempt 1 on
        // it reads as retrying.
        return retryAttempt >= 1 ? retrying(retryAttempt) : failed(CallFailureReason::Connection);
    // Connected has already returned above, so of these two just Closed gets here. It ends as a
    // connection failure whatever the attempt number.
    case TransportState::Closed:
    case TransportState::Connected:
        break;
    }
    return failed(CallFailureReason::Connection);
}

QString CallStatus::title() const
{
    switch (kind) {
    case Kind::Retrying:
        return u"Retrying "_s + QString::number(attempt);
    case Kind::Failed:
        switch (reason) {
        case CallFailureReason::MicrophonePermissionDenied:
            return u"Mic access needed"_s;
        case CallFailureReason::CameraPermissionDenied:
            return u"Camera access needed"_s;
        case CallFailureReason::CameraUnavailable:
            return u"Camera unavailable"_s;
        case CallFailureReason::AudioUnavailable:
            return u"Audio unavailable"_s;
        case CallFailureReason::Connection:
            return u"Call unavailable"_s;
        }
        // Reached only by a reason outside the listed ones, which then yields an empty title.
        break;
    case Kind::WaitingForMedia:
        return u"Waiting"_s;
    case Kind::Connecting:
        return u"Connecting"_s;
    case Kind::Live:
        return u"Live"_s;
    case Kind::LiveWithoutSound:
        return u"Audio unavailable"_s;
    }
    return {};
}

QString CallStatus::detail() const
{
    switch (kind) {
    case Kind::Retrying:
        return u"Connection lost. Retrying, attempt "_s + QString::number(attempt);
    case Kind::Failed:
        switch (reason) {
        case CallFailureReason::MicrophonePermissionDenied:
            return u"Microphone permission denied. Allow microphone access in Settings"_s;
        case CallFailureReason::CameraPermissionDenied:
            return u"Camera permission denied. Allow camera access in Settings"_s;
        case CallFailureReason::CameraUnavailable:
            return u"No camera is available"_s;
        case CallFailureReason::AudioUnavailable:
            return u"Call audio is unavailable"_s;
        case CallFailureReason::Connection:
            return u"Call media connection failed"_s;
        }
        break;
    case Kind::WaitingForMedia:
        return u"Waiting for media connection"_s;
    case Kind::Connecting:
        return u"Connecting call media"_s;
    case Kind::Live:
        return u"Call media connected"_s;
    case Kind::LiveWithoutSound:
        // The order matters: both devices missing must be tested first, or the microphone text
        // would hide the speaker's failure. The last text needs no test, because by then the
        // microphone works and the speaker is what remains.
        if (!audio.microphone && !audio.speaker) {
            return u"No sound: the sound server isn't running, so no one hears you and you hear no one. Video and "
                   "chat go on, and sound comes back by itself once the sound server runs."_s;
        }
        if (!audio.microphone) {
            return u"Your microphone can't be opened, so no one hears you. Check that it's connected; it comes back "
                   "by itself."_s;
        }
        return u"Your speaker can't be opened, so you hear no one. Check your sound output; it comes back by "
               "itself."_s;
    }
    return {};
}

// Compares only the field that the kind uses. Two retrying statuses with attempts 1 and 2 differ,
// while two live ones are equal whatever their leftover attempt or reason, so a new field that
// changes the text must be compared here too.
bool CallStatus::operator==(const CallStatus &other) const
{
    if (kind != other.kind) {
        return false;
    }
    if (kind == Kind::Retrying) {
        return attempt == other.attempt;
    }
    if (kind == Kind::Failed) {
        return reason == other.reason;
    }
    if (kind == Kind::LiveWithoutSound) {
        return audio == other.audio;
    }
    return true;
}

} // namespace hv::partysession
