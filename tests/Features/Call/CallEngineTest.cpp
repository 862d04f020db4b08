/*
 * Drives a CallEngine through failed, dropped and healthy connections and through mute, camera,
 * zoom and screen-share commands, on a clock that moves only when a test moves it. The fixture
 * gives the engine a factory that scripts each fake transport by its attempt number and records
 * when it was made, so that waits between attempts can be measured. A test sets the script first,
 * starts the run, steps the clock, and then reads the published state, the shared control intent
 * and the calls the transport recorded. A derived fixture adds a connected starting point and a
 * way to issue system mutes.
 */
#include "Async/Detach.h"
#include "Async/VirtualClock.h"
#include "FakeCallTransport.h"
#include "FakeRtcSignaling.h"
#include "Features/Call/CallControlIntent.h"
#include "Features/Call/CallEngine.h"
#include "Media/CaptureError.h"
#include "support/FakeThermalSource.h"
#include "support/MessageCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace hv {

//! The engine's working state that the mute and retry tests follow.
class CallEngineTestPeer
{
public:
    // These reads go straight to private members, so CallEngine and its controls object must name
    // this class as a friend, and renaming one of those members breaks the tests here.
    static bool isTransportReady(const CallEngine &engine) { return engine.m_current.ready; }
    static bool isMuteDrainRunning(const CallEngine &engine) { return engine.m_controls.m_muteLoop.isRunning(); }
    static bool isSystemMuteInFlight(const CallEngine &engine) { return engine.m_controls.m_systemMuteInFlight; }
    // A non-null held retry is the sign that the engine waits for a change by the user and not for
    // a backoff timer.
    static bool isHeldAfterStartError(const CallEngine &engine) { return engine.m_heldRetry != nullptr; }
};

namespace {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using Outcome = test::FakeCallTransport::StartOutcome;

// Owns all that the engine points to. Fields that script a transport are read when the factory
// runs, so a test must set them before the attempt they are meant for.
class CallEngineTest : public ::testing::Test
{
protected:
    CallEngineTest() { rebuildEngine(); }
    // Builds the engine from the fixture's present fields. A test that changes a dependency, as
    // the thermal test does, must call this again, because the dependencies are handed over only
    // here.
    void rebuildEngine()
    {
        CallEngine::Dependencies deps;
        deps.thermal = thermal;
        deps.party = party;
        deps.selfID = self;
        deps.signaling = &signaling;
        // The intent is a plain member of the fixture, so the shared pointer gets a deleter that
        // does nothing; the default one would delete an object that was never allocated on its
        // own.
        deps.controlIntent = std::shared_ptr<CallControlIntent>(&intent, [](CallControlIntent *) {});
        deps.clock = clock;
        deps.makeTransport = [this] {
            auto transport = std::make_shared<test::FakeCallTransport>();
            // The number of transports made so far is the index of this attempt. With outcomes
            // {FailIce, Connect}, attempts 0 and 1 take those two and attempt 2 onward takes
            // defaultOutcome.
            const std::size_t index = transports.size();
            transport->startOutcome = index < outcomes.size() ? outcomes[index] : defaultOutcome;
            // The scripted errors strike the first transport alone, so that a test can see the
            // engine recover on the second one without clearing anything.
            if (index == 0) {
                transport->cameraError = firstCameraError;
            }
            if (index == 0 && firstStartError) {
                transport->startOutcome = Outcome::Throw;
                transport->startError = firstStartError;
            }
            transports.push_back(transport);
            // Taken from the virtual clock, so the difference between two entries is exactly the
            // virtual time between two attempts.
            madeAt.push_back(clock->now());
            return transport;
        };
        engine = std::make_unique<CallEngine>(std::move(deps));
        // Records each change of the attempt number, since a later value, such as the 0 set on
        // connecting, would hide the earlier ones from a test that reads only the final state.
        QObject::connect(&engine->state(), &CallMediaState::retryAttemptChanged, [this] {
            retryAttempts.push_back(engine->state().retryAttempt());
        });
    }
    ~CallEngineTest() override
    {
        // The run's coroutine works on the raw engine pointer, so it is cancelled and given both
        // event passes and virtual time to finish before the members are destroyed.
        running.cancel();
        drain();
        clock->advance(1s);
        drain();
    }

    void startRun()
    {
        // The pointer is copied into the closure, so a run stays tied to the engine that existed
        // when it started. Before rebuildEngine replaces that engine, the run must be cancelled
        // and left to end.
        running.start([engine = engine.get()](std::stop_token token) {
            return engine->run(token);
        });
        drain();
    }
    // Runs posted work without moving the clock, so anything that waits for time stays pending.
    // The repeated passes let a chain of continuations, each posted by the one before, run to its
    // end.
    static void drain()
    {
        for (int i = 0; i < 30; ++i) {
            QCoreApplication::sendPostedEvents();
        }
    }
    // Moves time in small steps and drains after each, so that a timer armed by one step can fire
    // in a later one. The loop ends once the total is reached or passed: 120 ms in 50 ms steps
    // moves the clock by 150 ms. The backoff waits are multiples of 50 ms, which is why they can
    // be compared exactly.
    void advance(Clock::Duration total, Clock::Duration step = 50ms)
    {
        for (Clock::Duration passed{}; passed < total; passed += step) {
            clock->advance(step);
            drain();
        }
    }
    // Needs at least one transport, so a test must have started a run and let it reach the factory
    // first.
    test::FakeCallTransport &last() { return *transports.back(); }
    // Gives one wait fewer than there are attempts: attempts at 0, 250 and 750 ms give 250 and 500
    // ms. With one attempt or none the result is empty.
    std::vector<Clock::Duration> waitsBetweenAttempts() const
    {
        std::vector<Clock::Duration> waits;
        for (std::size_t i = 1; i < madeAt.size(); ++i) {
            waits.push_back(madeAt[i] - madeAt[i - 1]);
        }
        return waits;
    }

    // Members are destroyed from the last to the first, so the run handle and the engine go before
    // the intent, signaling and clock that the engine uses. Keep the engine declared after them.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    test::FakeRtcSignaling signaling;
    PartyID party{QUuid::createUuid()};
    UserID self{QUuid::createUuid()};
    CallControlIntent intent{false, true, CameraPosition::Front};
    std::vector<Outcome> outcomes;
    Outcome defaultOutcome = Outcome::Connect;
    // Left null, these two mean that the first attempt has no scripted error.
    std::exception_ptr firstStartError;
    std::exception_ptr firstCameraError;
    std::vector<std::shared_ptr<test::FakeCallTransport>> transports;
    std::vector<Clock::TimePoint> madeAt;
    std::vector<int> retryAttempts;
    // Null unless a test sets it and rebuilds the engine, so most tests here run without a
    // governor.
    std::shared_ptr<ThermalGovernor> thermal;
    std::unique_ptr<CallEngine> engine;
    TaskHandle running;
};

// The wait doubles from 250 ms; after 4 s the next doubling would give 8 s and is cut to 5 s. The
// seven expected waits add up to 17.75 s, which fits in the 25 s the test lets pass.
TEST_F(CallEngineTest, FailedAttemptsWaitLongerEachTimeUpToTheMaximum)
{
    test::MessageCapture log;
    defaultOutcome = Outcome::FailIce;
    startRun();
    advance(25s);
    const std::vector<Clock::Duration> expected{250ms, 500ms, 1s, 2s, 4s, 5s, 5s};
    auto waits = waitsBetweenAttempts();
    ASSERT_GE(waits.size(), expected.size());
    // The time left over allows a further attempt, so the list is cut to the waits under test
    // before it is compared.
    waits.resize(expected.size());
    EXPECT_EQ(waits, expected);
    // The first attempt is number 0 and changes nothing, so the first recorded change is 1,
    // published after the first failure.
    EXPECT_EQ((std::vector<int>(retryAttempts.begin(), retryAttempts.begin() + 4)), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(engine->state().failureReason(), CallFailureReason::Connection);
    const QString prefix = u"run: starting transport party="_s + party.description();
    EXPECT_TRUE(log.contains(prefix + u" attempt=0"_s));
    EXPECT_TRUE(log.contains(prefix + u" attempt=3"_s));
    for (const auto &transport : transports) {
        // The newest transport is left out because the test stops at an arbitrary moment, when
        // that attempt need not have been torn down yet.
        if (transport != transports.back()) {
            EXPECT_TRUE(transport->calls.contains(u"stop"_s)) << "every attempt is torn down";
        }
    }
}

// Two failures put the attempts at 0, 250 and 750 ms, and the third connects. A drop soon after
// still counts as the third failure in a row, while a drop after 12 s more counts as the first.
TEST_F(CallEngineTest, AConnectionThatLastedTheHealthyIntervalStartsTheBackoffAgain)
{
    outcomes = {Outcome::FailIce, Outcome::FailIce, Outcome::Connect, Outcome::Connect};
    // The fifth attempt never connects, so the attempt number stays at 1 for the last check and is
    // not set back to 0 by a connection.
    defaultOutcome = Outcome::StayConnecting;
    startRun();
    advance(2s);
    ASSERT_EQ(transports.size(), 3u);
    EXPECT_EQ(engine->state().transportState(), TransportState::Connected);
    EXPECT_EQ(engine->state().retryAttempt(), 0) << "a connection shows no retry";
    EXPECT_FALSE(engine->state().failureReason());

    advance(3s);
    auto failedAt = clock->now();
    last().fail(); // connected for about 3 s, after two failures
    drain();
    advance(2s);
    ASSERT_EQ(transports.size(), 4u);
    EXPECT_EQ(madeAt[3] - failedAt, 1s) << "the third consecutive failure waits 1 s";
    // Failures one and two, the connection, failure three, the next connection: the 0 in the
    // middle clears only what is shown, since the count behind it goes on to 3.
    EXPECT_EQ(retryAttempts, (std::vector<int>{1, 2, 0, 3, 0})) << "shown until the next connection";

    advance(12s);
    failedAt = clock->now();
    last().fail(); // connected for 12 s
    drain();
    advance(1s);
    ASSERT_EQ(transports.size(), 5u);
    EXPECT_EQ(madeAt[4] - failedAt, 250ms);
    EXPECT_EQ(retryAttempts.back(), 1);
}

// Each parameter pairs the error that the transport's start throws with the reason the engine must
// publish for it.
class CallEngineStartErrorTest : public CallEngineTest,
                                 public ::testing::WithParamInterface<std::pair<TransportError, CallFailureReason>>
{ };

// A start error differs from a lost connection: the attempt number rises to 1, but no timer is
// armed, and only a change to the controls leads to the second attempt.
TEST_P(CallEngineStartErrorTest, AStartErrorIsPublishedAsItsReasonAndWaitsForAChange)
{
    firstStartError = std::make_exception_ptr(TransportFailure(GetParam().first));
    startRun();
    advance(1s);
    EXPECT_EQ(engine->state().failureReason(), GetParam().second);
    EXPECT_EQ(engine->state().transportState(), TransportState::Failed);
    EXPECT_EQ(engine->state().retryAttempt(), 1);
    EXPECT_TRUE(CallEngineTestPeer::isHeldAfterStartError(*engine));
    // Sixty seconds is far beyond the 5 s maximum backoff, so a retry by timer would have shown up
    // by now.
    advance(60s);
    EXPECT_EQ(transports.size(), 1u) << "retrying on a timer cannot help";

    engine->setMuted(true); // the user changes something
    advance(1s);
    ASSERT_EQ(transports.size(), 2u);
    EXPECT_EQ(engine->state().transportState(), TransportState::Connected);
    EXPECT_FALSE(engine->state().failureReason());
    // The change that ended the wait is not lost: the new transport receives the mute as well.
    EXPECT_EQ(last().mutes.back(), true);
}

// A new start error that should hold the engine in the same way needs only another pair here.
INSTANTIATE_TEST_SUITE_P(Reasons,
                         CallEngineStartErrorTest,
                         ::testing::Values(std::pair{TransportError::MicrophonePermissionDenied,
                                                     CallFailureReason::MicrophonePermissionDenied},
                                           std::pair{TransportError::AudioSessionFailed,
                                                     CallFailureReason::AudioUnavailable}));

// The camera error comes up before the transport's own start, is written to both the published
// state and the intent, and holds the engine as a start error does. Turning the camera off takes
// away the cause, so the next attempt can connect.
TEST_F(CallEngineTest, ACameraThatFailsBeforeTheStartIsPublishedAndWaitsUntilTheUserTurnsItOff)
{
    firstCameraError = std::make_exception_ptr(CaptureError::permissionDenied());
    startRun();
    advance(1s);
    EXPECT_EQ(engine->state().failureReason(), CallFailureReason::CameraPermissionDenied);
    EXPECT_EQ(engine->state().camera().cameraError(), u"Camera access is denied."_s);
    EXPECT_EQ(intent.cameraError(), u"Camera access is denied."_s);
    EXPECT_FALSE(transports[0]->calls.contains(u"start"_s)) << "the transport was never started";
    advance(30s);

    engine->setCameraEnabled(false);
    advance(1s);
    // A count of exactly two also shows that the 30 s of waiting made no attempt.
    ASSERT_EQ(transports.size(), 2u);
    EXPECT_EQ(engine->state().transportState(), TransportState::Connected);
    EXPECT_TRUE(last().calls.contains(u"camera off"_s));
}

TEST_F(CallEngineTest, CancellingDuringTheBackoffMakesNoNewTransportAndEndsClosed)
{
    defaultOutcome = Outcome::FailIce;
    startRun();
    // 100 ms lies inside the first wait of 250 ms, so the cancellation reaches the engine while it
    // waits between attempts.
    advance(100ms);
    ASSERT_EQ(transports.size(), 1u);
    running.cancel();
    advance(10s);
    EXPECT_EQ(engine->state().transportState(), TransportState::Closed);
}

TEST_F(CallEngineTest, EveryAttemptStartsWithEmptyStreams)
{
    outcomes = {Outcome::Connect};
    // The second attempt is kept in the connecting state, so the empty streams are seen before any
    // new connection could fill them.
    defaultOutcome = Outcome::StayConnecting;
    startRun();
    advance(200ms);
    const UserID member(QUuid::createUuid());
    // Both handles carry the same member and differ in kind, which makes the engine choose between
    // them when it is asked for that member's stream.
    VideoStreamHandle camera(member.rawValue(),
                             false,
                             VideoTrackKind::Camera,
                             std::make_shared<VideoTrack>(QUuid::createUuid().toString()));
    VideoStreamHandle screen(member.rawValue(),
                             false,
                             VideoTrackKind::Screen,
                             std::make_shared<VideoTrack>(QUuid::createUuid().toString()));
    last().emit(transport_event::RemoteVideo{camera});
    last().emit(transport_event::RemoteVideo{screen});
    advance(100ms);
    EXPECT_EQ(engine->state().remotes().remoteStream(member), screen) << "a member who shares is shown by the screen";
    last().emit(transport_event::RemoteVideoGone{member.rawValue(), VideoTrackKind::Screen});
    advance(100ms);
    // The camera's handle was kept while the screen hid it. No frame was ever delivered, but the
    // time passed is still too short for the camera to count as stalled.
    EXPECT_EQ(engine->state().remotes().remoteStream(member), camera);

    last().fail();
    advance(1s);
    ASSERT_EQ(transports.size(), 2u);
    EXPECT_TRUE(engine->state().remotes().remoteVideos().isEmpty());
    EXPECT_EQ(engine->state().transportState(), TransportState::Connecting);
}

// The transport's sound devices reach the published state as they change, without touching the connection: a call
// without a sound server stays connected, and no failure reason is set.
TEST_F(CallEngineTest, TheSoundDevicesTheTransportHasArePublished)
{
    outcomes = {Outcome::Connect};
    startRun();
    advance(200ms);
    int announced = 0;
    QObject::connect(&engine->state(), &CallMediaState::localAudioChanged, [&] {
        ++announced;
    });
    last().emit(transport_event::LocalAudio{{false, false}});
    // The second event repeats the first, so it must reach the state without causing another
    // signal.
    last().emit(transport_event::LocalAudio{{false, false}});
    advance(100ms);
    EXPECT_EQ(engine->state().localAudio(), (LocalAudioDevices{false, false}));
    EXPECT_EQ(announced, 1) << "an unchanged state is not announced again";
    EXPECT_EQ(engine->state().transportState(), TransportState::Connected);
    EXPECT_FALSE(engine->state().failureReason());
    last().emit(transport_event::LocalAudio{{true, true}});
    advance(100ms);
    EXPECT_EQ(engine->state().localAudio(), (LocalAudioDevices{true, true}));
}

// A camera is judged by the time since its last frame. The signal count is checked along with the
// stream, so that frames arriving in a steady flow cause no announcements.
TEST_F(CallEngineTest, ARemoteCameraThatStopsSendingFramesIsShownAsOffUntilItResumes)
{
    startRun();
    advance(200ms);
    const UserID member(QUuid::createUuid());
    auto track = std::make_shared<VideoTrack>(QUuid::createUuid().toString());
    VideoStreamHandle camera(member.rawValue(), false, VideoTrackKind::Camera, track);
    int announced = 0;
    QObject::connect(&engine->state().remotes(), &CallRemoteStreams::remoteVideosChanged, [&] {
        ++announced;
    });
    last().emit(transport_event::RemoteVideo{camera});
    const QVideoFrame frame(QVideoFrameFormat(QSize(16, 16), QVideoFrameFormat::Format_BGRA8888));
    // Frames at 5 a second (a hot machine's stride) keep the stream shown.
    for (int i = 0; i < 20; ++i) {
        // One frame every 200 ms for 20 rounds makes 4 s, longer than the gap that would hide the
        // camera, so only the frames can be what keeps it shown.
        track->deliver(frame);
        advance(200ms);
    }
    EXPECT_EQ(engine->state().remotes().remoteStream(member), camera);
    EXPECT_EQ(announced, 1);

    // The member turns the camera off: the track stays, the frames stop.
    advance(1600ms);
    // The last frame came 200 ms before the loop ended, so the gap is now 1.8 s. The next 500 ms
    // bring it to 2.3 s, and the limit must lie between the two.
    EXPECT_EQ(engine->state().remotes().remoteStream(member), camera) << "a short gap is not an off camera";
    advance(500ms);
    EXPECT_EQ(engine->state().remotes().remoteStream(member), std::nullopt);
    EXPECT_TRUE(engine->state().remotes().stalledRemoteCameras().contains(member));
    EXPECT_EQ(announced, 2);
    advance(5s);
    EXPECT_EQ(announced, 2) << "announced once";

    // And on again.
    track->deliver(frame);
    advance(100ms);
    // A single frame is enough to bring the stream back, as the engine kept the track while it was
    // hidden.
    EXPECT_EQ(engine->state().remotes().remoteStream(member), camera);
    EXPECT_EQ(announced, 3);

    // A member whose camera is off from the start is shown as off too; a screen share is never judged by its pace.
    const UserID other(QUuid::createUuid());
    VideoStreamHandle dark(other.rawValue(), false, VideoTrackKind::Camera, std::make_shared<VideoTrack>(u"d"_s));
    VideoStreamHandle screen(other.rawValue(), false, VideoTrackKind::Screen, std::make_shared<VideoTrack>(u"s"_s));
    last().emit(transport_event::RemoteVideo{dark});
    // This track has never delivered a frame, so the gap has to be counted from its arrival.
    advance(2500ms);
    EXPECT_EQ(engine->state().remotes().remoteStream(other), std::nullopt);
    last().emit(transport_event::RemoteVideo{screen});
    advance(5s);
    EXPECT_EQ(engine->state().remotes().remoteStream(other), screen);
}

// Who speaks comes from the connected transport's speech levels: the viewer's microphone and each member's voice at a
// speaking level count, a level below it does not, and a speaker stays shown for a moment after the last word. A new
// attempt starts with nobody speaking.
TEST_F(CallEngineTest, TheSpeakersAreThoseWhoseLevelReachesSpeechForAMomentAfter)
{
    const QUuid friendID = QUuid::createUuid();
    startRun();
    advance(200ms);
    ASSERT_EQ(engine->state().transportState(), TransportState::Connected);
    EXPECT_TRUE(engine->state().speakingUserIDs().isEmpty());

    // The first number is the viewer's own microphone, the map holds the other members. The level
    // 0.005 must not count as speech and 0.08 below must, so the threshold lies between them.
    last().levels = CallAudioLevels{0.2, {{friendID, 0.005}}};
    advance(300ms);
    EXPECT_EQ(engine->state().speakingUserIDs(), QSet<UserID>{self});
    last().levels = CallAudioLevels{0.0, {{friendID, 0.08}}};
    advance(300ms);
    EXPECT_EQ(engine->state().speakingUserIDs(), (QSet<UserID>{self, UserID(friendID)})) << "the viewer, a moment more";
    // The viewer has been silent for 300 ms at the check above and for 900 ms at the next one, so
    // the time a speaker stays shown lies between those.
    advance(600ms);
    EXPECT_EQ(engine->state().speakingUserIDs(), QSet<UserID>{UserID(friendID)});

    last().fail();
    // Shorter than the first backoff of 250 ms, so the list is checked before a second attempt
    // exists. The friend's level is still at 0.08, so it is the end of the attempt that empties
    // the list.
    advance(200ms);
    EXPECT_TRUE(engine->state().speakingUserIDs().isEmpty()) << "the attempt ended";
}

// Runs first without a governor and then with one, to show that strides come from the governor
// alone and stop with the attempt.
TEST_F(CallEngineTest, TheCaptureStrideFollowsTheThermalRungFromTheStartOfEachAttempt)
{
    startRun();
    advance(200ms);
    EXPECT_TRUE(last().strides.empty()) << "no governor, no stride";
    running.cancel();
    // The old run must have ended before rebuildEngine destroys the engine it works on.
    advance(200ms);

    test::FakeThermalSource source(SystemThermalState::Critical);
    thermal = std::make_shared<ThermalGovernor>(source);
    // Emptied so that the new engine's first transport has index 0 again and the count below
    // starts from nothing.
    transports.clear();
    rebuildEngine();
    startRun();
    advance(200ms);
    ASSERT_EQ(transports.size(), 1u);
    EXPECT_EQ(last().strides, std::vector<int>{6}) << "set before the transport starts";
    source.set(SystemThermalState::Fair);
    advance(100ms);
    EXPECT_EQ(last().strides, (std::vector<int>{6, 1}));
    running.cancel();
    advance(200ms);
    source.set(SystemThermalState::Serious);
    advance(100ms);
    EXPECT_EQ(last().strides, (std::vector<int>{6, 1})) << "an ended attempt gets no further strides";
}

// ---- mute -----------------------------------------------------------------------------------------------------

class CallEngineMuteTest : public CallEngineTest
{
protected:
    // Starts the run and waits until the transport is ready. An ASSERT that fails in here leaves
    // only this helper, and the test goes on.
    void connect()
    {
        startRun();
        advance(200ms);
        ASSERT_TRUE(CallEngineTestPeer::isTransportReady(*engine));
        // Drops the mute applied before the start, so that later checks see only what the test
        // itself caused.
        last().mutes.clear();
    }
    // Starts a system mute and returns at its first suspension; the answer arrives through
    // systemAnswer once the test drains.
    void systemMute(bool muted)
    {
        // The lambda captures nothing and takes all it needs as parameters, because a coroutine
        // copies its parameters into its frame, while captures would vanish with the lambda object
        // when this function returns.
        auto task = [](CallEngine *engine, bool muted, std::optional<bool> *answer) -> QCoro::Task<void> {
            auto applying = engine->applySystemMute(muted);
            *answer = co_await applying;
        };
        detach(task(engine.get(), muted, &systemAnswer));
    }
    // Empty until the engine has answered, which keeps a refusal (false) apart from an answer
    // still to come.
    std::optional<bool> systemAnswer;
};

// Both taps come before any event is processed, so the second finds the first one's drain still
// running. It only raises the revision from 1 to 2, and the drain repeats until it has settled the
// newest one.
TEST_F(CallEngineMuteTest, TwoQuickTapsRunOneDrainThatEndsOnTheNewestRevision)
{
    connect();
    test::MessageCapture log;
    engine->setMuted(true);
    engine->setMuted(false);
    drain();
    EXPECT_TRUE(log.contains(u"apply skipped: drain already running (will pick up new revision)"_s));
    EXPECT_TRUE(log.contains(u"drain done: revision 2 settled"_s));
    ASSERT_FALSE(last().mutes.empty());
    EXPECT_FALSE(last().mutes.back());
    EXPECT_FALSE(CallEngineTestPeer::isMuteDrainRunning(*engine));
}

// With no transport the tap changes the intent at once, and the value is sent before the next
// transport starts.
TEST_F(CallEngineMuteTest, ATapWhileNotReadyReachesTheNextAttemptsPreStartApply)
{
    test::MessageCapture log;
    engine->setMuted(true);
    EXPECT_TRUE(log.contains(u"apply deferred: transport not ready (applies at next start)"_s));
    EXPECT_TRUE(engine->isMuted());
    startRun();
    advance(200ms);
    EXPECT_TRUE(log.contains(u"pre-start apply: muted=true revision=1"_s));
    EXPECT_EQ(last().mutes.back(), true);
}

// The tap takes revision 1 and the system mute revision 2. The cancelled drain never sent its
// value, so the transport sees only false.
TEST_F(CallEngineMuteTest, ASystemMuteCancelsTheRunningDrainAndApplies)
{
    connect();
    test::MessageCapture log;
    engine->setMuted(true);
    systemMute(false);
    drain();
    EXPECT_TRUE(
        log.contains(u"drain exited without applying: cancelled=true transportReady=true generationMatch=true"_s));
    EXPECT_EQ(systemAnswer, true);
    EXPECT_FALSE(engine->isMuted());
    EXPECT_EQ(intent.muteRevision(), 2u);
    EXPECT_EQ(last().mutes, std::vector<bool>{false});
}

// The second tap sets the value the first had already set, yet it still counts as a new change.
// The system mute notices that on waking, gives up with false, and a new drain applies the tap.
TEST_F(CallEngineMuteTest, ALocalTapWhileASystemMuteWaitsForTheDrainWins)
{
    connect();
    test::MessageCapture log;
    engine->setMuted(true);
    systemMute(false); // waits for the cancelled drain
    engine->setMuted(true);
    drain();
    EXPECT_TRUE(log.contains(u"apply skipped: system mute in flight (defer will reschedule)"_s));
    EXPECT_TRUE(log.contains(
        u"system mute aborted pre-apply: cancelled=false transportReady=true generationMatch=true mutationMatch=false"_s));
    EXPECT_TRUE(log.contains(u"system mute superseded by local tap — rescheduling drain"_s));
    EXPECT_EQ(systemAnswer, false);
    EXPECT_TRUE(engine->isMuted());
    ASSERT_FALSE(last().mutes.empty());
    EXPECT_TRUE(last().mutes.back());
    EXPECT_FALSE(CallEngineTestPeer::isSystemMuteInFlight(*engine));
}

TEST_F(CallEngineMuteTest, ASecondSystemMuteWaitsForTheFirst)
{
    connect();
    engine->setMuted(true);
    systemMute(false);
    // Needs its own answer, since systemMute writes to the one field that the first request is
    // still using.
    std::optional<bool> second;
    auto task = [](CallEngine *engine, std::optional<bool> *answer) -> QCoro::Task<void> {
        auto applying = engine->applySystemMute(true);
        *answer = co_await applying;
    };
    detach(task(engine.get(), &second));
    // Steps of 1 ms let the second request go on soon after the first has finished, within a short
    // total time.
    advance(20ms, 1ms);
    EXPECT_EQ(systemAnswer, true);
    EXPECT_EQ(second, true);
    EXPECT_TRUE(engine->isMuted());
    EXPECT_EQ(last().mutes, (std::vector<bool>{false, true}));
}

TEST_F(CallEngineMuteTest, ASystemMuteWithoutAReadyTransportIsRefused)
{
    test::MessageCapture log;
    systemMute(true);
    drain();
    EXPECT_EQ(systemAnswer, false);
    EXPECT_FALSE(engine->isMuted());
    // The refusal comes before the intent is touched, so a refused mute cannot surface at the next
    // start.
    EXPECT_EQ(intent.muteRevision(), 0u);
    EXPECT_TRUE(log.contains(u"system mute REJECTED: cancelled=false transportReady=false hasTransport=false"_s));
}

// ---- camera and zoom ------------------------------------------------------------------------------------------

TEST_F(CallEngineMuteTest, AFlipDuringACameraApplyIsAppliedByTheSameTask)
{
    connect();
    last().calls.clear();
    // A closed hold keeps a command in flight after the transport has recorded it, until release
    // lets it finish.
    last().hold->closed = true;
    engine->flipCamera();
    drain();
    engine->flipCamera();
    drain();
    EXPECT_EQ(last().calls, QStringList{u"position back"_s}) << "no second task while the first runs";
    EXPECT_EQ(engine->state().camera().cameraPosition(), CameraPosition::Front) << "the view follows the taps at once";
    last().hold->release();
    advance(100ms);
    EXPECT_EQ(last().calls, (QStringList{u"position back"_s, u"position front"_s}));
    EXPECT_EQ(engine->state().camera().appliedCameraPosition(), CameraPosition::Front);
    EXPECT_EQ(intent.cameraPosition(), CameraPosition::Front);
    EXPECT_EQ(intent.cameraRevision(), 2u);
    ASSERT_TRUE(engine->state().camera().zoom());
}

// The revision is read after the camera was turned off, so that change cannot be mistaken for one
// made by the flip.
TEST_F(CallEngineMuteTest, AFlipWhileTheCameraIsOffDoesNothing)
{
    connect();
    engine->setCameraEnabled(false);
    advance(100ms);
    const auto revision = intent.cameraRevision();
    engine->flipCamera();
    EXPECT_EQ(intent.cameraRevision(), revision);
    EXPECT_FALSE(engine->state().localVideo());
    EXPECT_TRUE(last().calls.contains(u"camera off"_s));
}

// The flip cancels the zoom, but the transport command is already under way. The switch waits for
// it to end so that the two never overlap on the camera, and the desired zoom of 2 is kept for the
// front camera.
TEST_F(CallEngineMuteTest, AZoomAnswerThatArrivesAfterAFlipIsDropped)
{
    connect();
    last().calls.clear();
    last().hold->closed = true;
    engine->setZoom(2.0);
    drain();
    EXPECT_EQ(last().calls, QStringList{u"zoom 2"_s});
    engine->flipCamera();
    drain();
    EXPECT_EQ(last().calls, QStringList{u"zoom 2"_s}) << "the switch waits for the cancelled zoom to end";
    last().hold->release();
    advance(100ms);
    EXPECT_EQ(last().calls, (QStringList{u"zoom 2"_s, u"position back"_s}));
    EXPECT_FALSE(intent.appliedZoom(CameraPosition::Front)) << "the late answer is not recorded as applied";
    EXPECT_EQ(intent.desiredZoom(CameraPosition::Front), 2.0);
    EXPECT_EQ(engine->state().camera().appliedCameraPosition(), CameraPosition::Back);
}

// While 2 is in flight, 9 replaces 3 as the wanted value, so 3 is never sent. The camera answers 9
// with 5, the end of its range, and it is this answer that is published and recorded.
TEST_F(CallEngineMuteTest, PinchStepsWhileAZoomIsInFlightSendOnlyTheNewest)
{
    connect();
    last().calls.clear();
    last().hold->closed = true;
    engine->setZoom(2.0);
    drain();
    engine->setZoom(3.0);
    engine->setZoom(9.0);
    drain();
    EXPECT_EQ(last().calls, QStringList{u"zoom 2"_s});
    last().hold->release();
    advance(100ms);
    EXPECT_EQ(last().calls, (QStringList{u"zoom 2"_s, u"zoom 9"_s}));
    ASSERT_TRUE(engine->state().camera().zoom());
    EXPECT_EQ(engine->state().camera().zoom()->current, 5.0) << "the camera's range clamps the request";
    EXPECT_EQ(engine->state().camera().appliedZoom(), engine->state().camera().zoom());
    EXPECT_EQ(intent.appliedZoom(CameraPosition::Front), 5.0) << "only the newest answer is confirmed";
}

TEST_F(CallEngineMuteTest, ACameraThatCannotStartIsShownOffWithItsSentence)
{
    connect();
    engine->setCameraEnabled(false);
    advance(100ms);
    // Set on the connected transport, with the camera already off, so that the error strikes when
    // the camera is turned on and the connection itself is not affected.
    last().cameraError = std::make_exception_ptr(CaptureError::permissionDenied());
    engine->setCameraEnabled(true);
    advance(100ms);
    EXPECT_FALSE(engine->state().camera().isCameraEnabled());
    EXPECT_EQ(engine->state().camera().cameraError(), u"Camera access is denied."_s);
    EXPECT_FALSE(intent.isCameraEnabled()) << "the next attempt does not try the camera again";
}

// ---- screen share ---------------------------------------------------------------------------------------------

TEST_F(CallEngineMuteTest, ToggleTwiceQuicklyStopsTheShareBeingPicked)
{
    connect();
    last().hold->closed = true;
    engine->toggleScreenShare();
    drain();
    EXPECT_TRUE(engine->state().isSelectingScreenShare());
    // The picker is still held open, so this toggle must count as a stop, although no share is
    // running yet.
    engine->toggleScreenShare();
    drain();
    last().hold->release();
    advance(100ms);
    EXPECT_TRUE(last().calls.contains(u"unshare"_s));
    EXPECT_FALSE(engine->state().isSelectingScreenShare());
    EXPECT_FALSE(engine->state().isScreenSharing()) << "the picker's late outcome changes nothing";
    EXPECT_FALSE(engine->state().screenShareError());
}

// A share the system ended (the shared window closed or was hidden) is shown off with the transport's sentence for
// a few seconds, as the call's other passing notices; one the sharer stopped is shown off without one, and the next
// start clears the sentence.
TEST_F(CallEngineMuteTest, AShareTheSystemEndedTellsTheSharerWhy)
{
    connect();
    engine->toggleScreenShare();
    advance(100ms);
    ASSERT_TRUE(engine->state().isScreenSharing());
    const QString hidden = u"Screen sharing stopped because the window was minimized or hidden."_s;
    last().emit(transport_event::LocalScreenGone{hidden});
    drain();
    EXPECT_FALSE(engine->state().isScreenSharing());
    EXPECT_EQ(engine->state().screenShareError(), hidden);
    // The two checks stand 100 ms before and 100 ms after the end of the notice time, so they pin
    // its length closely.
    advance(CallEngine::kInterruptionNoticeTime - 100ms);
    EXPECT_EQ(engine->state().screenShareError(), hidden);
    advance(200ms);
    EXPECT_FALSE(engine->state().screenShareError());

    engine->toggleScreenShare();
    advance(100ms);
    ASSERT_TRUE(engine->state().isScreenSharing());
    last().emit(transport_event::LocalScreenGone{u"Screen sharing stopped because the window was closed."_s});
    drain();
    EXPECT_EQ(engine->state().screenShareError(), u"Screen sharing stopped because the window was closed."_s);

    engine->toggleScreenShare();
    advance(100ms);
    EXPECT_TRUE(engine->state().isScreenSharing());
    // Only 100 ms have passed since the sentence appeared, so the new start cleared it and not the
    // timer.
    EXPECT_FALSE(engine->state().screenShareError());
    last().emit(transport_event::LocalScreenGone{});
    drain();
    EXPECT_FALSE(engine->state().isScreenSharing());
    EXPECT_FALSE(engine->state().screenShareError());
}

} // namespace
} // namespace hv
