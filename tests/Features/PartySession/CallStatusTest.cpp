/*
 * Checks how a call's status is worked out and worded. CallStatus::derive folds engine presence,
 * transport state, retry count, failure reason and local sound devices into one status value, and
 * title() and detail() turn that value into text. The tables hold inputs where several rules could
 * apply, so they fix the order of the rules as well as their results. Statuses are compared by
 * value, including what they carry, such as the attempt number or the missing device.
 */
#include "Features/PartySession/CallStatus.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

using Reason = CallFailureReason;
using State = TransportState;

// The rows show the precedence. Without an engine the answer is waiting, whatever else is set.
// Connected then beats any reason or retry count. A device or permission reason beats retrying, so
// attempt 5 with a denied microphone is a failure. Reason::Connection does not block a retry.
// Closed with 7 retries still fails, whereas Failed with 3 retries is retrying.
TEST(CallStatusTest, DerivationTableFirstMatchingRowWins)
{
    const struct
    {
        bool engine;
        State state;
        int retry;
        std::optional<Reason> reason;
        CallStatus expected;
    } cases[] = {
        {false, State::Failed, 3, Reason::CameraUnavailable, CallStatus::waitingForMedia()},
        {true, State::Connected, 0, Reason::CameraUnavailable, CallStatus::live()},
        {true,
         State::Connecting,
         5,
         Reason::MicrophonePermissionDenied,
         CallStatus::failed(Reason::MicrophonePermissionDenied)},
        {true, State::Closed, 0, Reason::AudioUnavailable, CallStatus::failed(Reason::AudioUnavailable)},
        {true, State::Connecting, 2, Reason::Connection, CallStatus::retrying(2)},
        {true, State::Idle, 0, std::nullopt, CallStatus::connecting()},
        {true, State::Connected, 4, Reason::Connection, CallStatus::live()},
        {true, State::Failed, 3, std::nullopt, CallStatus::retrying(3)},
        {true, State::Failed, 0, std::nullopt, CallStatus::failed(Reason::Connection)},
        {true, State::Closed, 7, std::nullopt, CallStatus::failed(Reason::Connection)},
    };
    for (const auto &c : cases) {
        // The rows carry no names, so the message prints the expected title, the state as a number
        // and the retry count to tell which one failed.
        EXPECT_EQ(CallStatus::derive(c.engine, c.state, c.retry, c.reason), c.expected)
            << c.expected.title().toStdString() << " state " << int(c.state) << " retry " << c.retry;
    }
}

TEST(CallStatusTest, TitlesAndDetails)
{
    // The short title and the longer detail are worded separately. The attempt number appears in
    // both, as "Retrying 12" and "attempt 12".
    const struct
    {
        CallStatus status;
        QString title;
        QString detail;
    } cases[] = {
        {CallStatus::retrying(12), u"Retrying 12"_s, u"Connection lost. Retrying, attempt 12"_s},
        {CallStatus::failed(Reason::MicrophonePermissionDenied),
         u"Mic access needed"_s,
         u"Microphone permission denied. Allow microphone access in Settings"_s},
        {CallStatus::failed(Reason::CameraPermissionDenied),
         u"Camera access needed"_s,
         u"Camera permission denied. Allow camera access in Settings"_s},
        {CallStatus::failed(Reason::CameraUnavailable), u"Camera unavailable"_s, u"No camera is available"_s},
        {CallStatus::failed(Reason::AudioUnavailable), u"Audio unavailable"_s, u"Call audio is unavailable"_s},
        {CallStatus::failed(Reason::Connection), u"Call unavailable"_s, u"Call media connection failed"_s},
        {CallStatus::waitingForMedia(), u"Waiting"_s, u"Waiting for media connection"_s},
        {CallStatus::connecting(), u"Connecting"_s, u"Connecting call media"_s},
        {CallStatus::live(), u"Live"_s, u"Call media connected"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.status.title(), c.title);
        EXPECT_EQ(c.status.detail(), c.detail);
    }
}

// A connected call that lacks the microphone, the speaker or both says so, in orange tone, with what the user can do;
// an unconnected one shows its connection state as before.
TEST(CallStatusTest, AConnectedCallWithoutASoundDeviceSaysWhichIsMissing)
{
    // The first flag of the audio value is the microphone and the second the speaker, as the
    // details of the mixed rows show. The last row lacks both but is still connecting, so the
    // missing devices are not mentioned yet.
    const struct
    {
        State state;
        LocalAudioDevices audio;
        CallStatus expected;
        QString detailStart;
    } cases[] = {
        {State::Connected, {true, true}, CallStatus::live(), u"Call media connected"_s},
        {State::Connected, {false, false}, CallStatus::liveWithoutSound({false, false}), u"No sound: the sound server"_s},
        {State::Connected, {false, true}, CallStatus::liveWithoutSound({false, true}), u"Your microphone can't be"_s},
        {State::Connected, {true, false}, CallStatus::liveWithoutSound({true, false}), u"Your speaker can't be"_s},
        {State::Connecting, {false, false}, CallStatus::connecting(), u"Connecting call media"_s},
    };
    for (const auto &c : cases) {
        // The first table leaves out this last argument and still gets live() for a connected
        // call, so its default must stand for both devices being present.
        const CallStatus status = CallStatus::derive(true, c.state, 0, std::nullopt, c.audio);
        EXPECT_EQ(status, c.expected) << c.detailStart.toStdString();
        EXPECT_TRUE(status.detail().startsWith(c.detailStart)) << status.detail().toStdString();
        // The title is the same as that of failed(Reason::AudioUnavailable). Code that must tell a
        // running call from a failed one has to look at the kind, not at the title.
        if (status.kind == CallStatus::Kind::LiveWithoutSound) {
            EXPECT_EQ(status.title(), u"Audio unavailable"_s);
        }
    }
    // Equality covers which device is missing, so a change from one to the other counts as a new
    // status.
    EXPECT_NE(CallStatus::liveWithoutSound({false, true}), CallStatus::liveWithoutSound({true, false}));
}

} // namespace
} // namespace hv::partysession
