// The Apple Music provider's rules over a fake music service, on a virtual clock.
#include "FakeMusicKitBackend.h"
#include "Music/AppleMusicService.h"
#include "MusicTestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The id alone decides title, ISRC and artwork address, so two calls with the same id and length
// build songs with the same content, and a test can tell songs apart by id.
MusicKitSong song(const QString &id, double seconds = 200)
{
    return MusicKitSong{id,
                        u"Song "_s + id,
                        u"Ada"_s,
                        u"Blue"_s,
                        u"ISRC"_s + id,
                        seconds,
                        QUrl(u"https://art/"_s + id)};
}

class AppleMusicServiceTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(settingsDir.isValid()); }

    // Each call opens the same path, so a flag written by one service can be read by the next one
    // or by the test itself.
    UserDefaults defaults() const { return UserDefaults::atPath(settingsDir.filePath(u"hovella.conf"_s)); }

    // Calling this again after dropping a service acts as an app restart: the new service gets the
    // fixture's current backend, the same clock and the same settings file.
    std::unique_ptr<AppleMusicService> makeService()
    {
        return std::make_unique<AppleMusicService>(backend, clock, defaults());
    }

    // The backend has to be set up before this call, because connecting reads the current song
    // into the snapshot.
    std::unique_ptr<AppleMusicService> connected()
    {
        auto service = makeService();
        EXPECT_TRUE(test::driveMusic(*clock, service->connect()));
        EXPECT_TRUE(service->isConnected());
        // Connecting leaves its own entries in the log. Clearing them lets a test compare the
        // whole list with just the calls it caused.
        backend->calls.clear();
        return service;
    }

    // The record is stamped with the current virtual time, cut to whole milliseconds. As long as
    // the clock stands still, the record has no age and the room's position is exactly progressMs.
    MusicPlaybackDTO room(const QString &id, qint64 progressMs, bool playing)
    {
        MusicPlaybackDTO record;
        record.trackURI = id;
        record.progressMS = progressMs;
        record.isPlaying = playing;
        record.updatedAt = std::chrono::floor<std::chrono::milliseconds>(
            std::chrono::sys_time<Clock::Duration>(clock->wallNow().time_since_epoch()));
        return record;
    }

    QTemporaryDir settingsDir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // Services receive this pointer when they are built, so replacing it affects services made
    // afterwards.
    std::shared_ptr<test::FakeMusicKitBackend> backend = std::make_shared<test::FakeMusicKitBackend>();
};

// Three ways a connect can fail, each checked for its sentence and for the disconnect that a
// restarted service must still honour. The backend is renewed for each case, while the settings
// file is kept for the whole test.
TEST_F(AppleMusicServiceTest, ConnectFailuresDisconnectAndRememberTheDisconnect)
{
    struct Case
    {
        const char *name;
        std::function<void(test::FakeMusicKitBackend &)> arrange;
        QString sentence;
    };
    const std::vector<Case> cases{
        {"denied",
         [](test::FakeMusicKitBackend &b) {
             // Both fields are needed: the fake applies grantOnRequest only while the status is
             // NotDetermined, which is how a refused prompt is played out.
             b.authorization = MusicAuthorizationStatus::NotDetermined;
             b.grantOnRequest = MusicAuthorizationStatus::Denied;
         },
         u"Allow Apple Music access to listen together."_s},
        {"subscription unreadable",
         [](test::FakeMusicKitBackend &b) {
             // Here the subscription query throws, and its text must follow the general sentence
             // about Apple Music being unavailable.
             b.failures.insert(u"subscription"_s, u"The network is down."_s);
         },
         u"Apple Music is unavailable right now: The network is down."_s},
        {"no catalog playback",
         [](test::FakeMusicKitBackend &b) {
             // Here the query succeeds and answers no, so the message is the subscription sentence
             // and not the general one.
             b.catalogPlayback = false;
         },
         u"An Apple Music subscription is required for catalog playback."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend = std::make_shared<test::FakeMusicKitBackend>();
        c.arrange(*backend);
        auto service = makeService();
        // Polling is requested before the connect so that the failure has to end with the service
        // disconnected even though polling was asked for.
        service->startPolling();
        ASSERT_TRUE(test::driveMusic(*clock, service->connect()));
        EXPECT_EQ(service->lastError(), c.sentence);
        EXPECT_EQ(service->connectionState(), MusicConnectionState::Disconnected);
        EXPECT_FALSE(service->busy());
        EXPECT_TRUE(service->isExplicitlyDisconnected());
        // After a restart the remembered disconnect keeps polling off until the user connects.
        service.reset();
        // With authorization granted again, a refusal from the first case can no longer be what
        // keeps the restarted service off. The stored disconnect remains as the reason.
        backend->authorization = MusicAuthorizationStatus::Authorized;
        auto restarted = makeService();
        restarted->startPolling();
        EXPECT_FALSE(restarted->isPolling());
        // An explicit refresh must not bring the connection back either.
        ASSERT_TRUE(test::driveMusic(*clock, restarted->refresh()));
        EXPECT_EQ(restarted->connectionState(), MusicConnectionState::Disconnected);
    }
}

// Built directly and not through makeService, since it needs the unavailable backend. The failed
// connect and the refused Play leave different sentences, so lastError shows which of the two
// spoke last.
TEST_F(AppleMusicServiceTest, TheLinuxServiceSaysAppleMusicIsNotAvailableAndNeverPlays)
{
    AppleMusicService service(std::make_shared<UnavailableMusicKitBackend>(), clock, defaults());
    service.startPolling();
    ASSERT_TRUE(test::driveMusic(*clock, service.connect()));
    EXPECT_EQ(service.lastError(), u"Apple Music isn't available on Linux."_s);
    EXPECT_FALSE(service.isConnected());
    EXPECT_FALSE(service.isAuthorized());
    ASSERT_TRUE(test::driveMusic(*clock, service.perform(MusicCommandAction::Play, std::nullopt, std::nullopt)));
    EXPECT_EQ(service.lastError(), u"Connect Apple Music to control it."_s);
    // A second passes after startPolling was called, and still neither a snapshot nor a connection
    // may appear.
    clock->advance(1s);
    EXPECT_FALSE(service.playback());
    EXPECT_EQ(service.connectionState(), MusicConnectionState::Disconnected);
}

// The first connect is parked inside the fake while a second one is made. The second must return
// at once and ask for no further authorization.
TEST_F(AppleMusicServiceTest, AConnectWhileOneRunsChangesNothing)
{
    backend->held = true;
    auto service = makeService();
    auto first = std::make_shared<bool>(false);
    // Detached so that the test can go on while this connect waits. The flag is on the heap and
    // shared, because the task may outlast this function if an ASSERT returns early.
    detach(test::flagWhenDone(service->connect(), first));
    EXPECT_TRUE(service->busy());
    // This finishes while the backend is still held, so it cannot have been waiting for an answer
    // of its own.
    ASSERT_TRUE(test::driveMusic(*clock, service->connect()));
    EXPECT_EQ(backend->calls.filter(u"requestAuthorization"_s).size(), 1);
    backend->release();
    ASSERT_TRUE(test::settleMusic(*clock, [&] {
        return *first;
    }));
    EXPECT_TRUE(service->isConnected());
}

// Seconds from the player become milliseconds in the snapshot: 200.9 s gives 200900 ms. The
// position is cut and not rounded, so 1.9999 s gives 1999 ms and not 2000.
TEST_F(AppleMusicServiceTest, ASongIsReadIntoTheSharedSnapshot)
{
    backend->current = song(u"1440"_s, 200.9);
    backend->time = 1.9999;
    backend->status = MusicKitPlaybackStatus::Paused;
    auto service = connected();
    ASSERT_TRUE(service->playback() && service->playback()->item);
    const SpotifyTrack &item = *service->playback()->item;
    EXPECT_EQ(item.uri, u"1440"_s);
    EXPECT_EQ(item.durationMs, 200'900);
    EXPECT_EQ(service->playback()->progressMs, 1999);
    EXPECT_EQ(service->playback()->device.name, u"Apple Music"_s);
    EXPECT_FALSE(service->playback()->device.supportsVolume);
    EXPECT_EQ(service->syncFingerprint(), u"1440|paused||1"_s);
    // Aging the position by the clock would turn 1999 into 6999 here.
    clock->advance(5s);
    EXPECT_EQ(service->sharedPlayback()->progressMS, 1999) << "a paused song does not advance";

    // A player without a song is a normal state: the refresh empties the snapshot but keeps the
    // connection.
    backend->current.reset();
    ASSERT_TRUE(test::driveMusic(*clock, service->refresh()));
    EXPECT_TRUE(service->isConnected());
    EXPECT_FALSE(service->playback());
}

// Covers two rules for controls: a missing or negative seek position becomes 0, and a command id
// that arrives twice reaches the player once.
TEST_F(AppleMusicServiceTest, ControlsSeekToZeroForNoOrANegativePositionAndRunOnceById)
{
    backend->current = song(u"1"_s);
    auto service = connected();
    ASSERT_TRUE(test::driveMusic(*clock, service->perform(MusicCommandAction::Seek, -5, std::nullopt)));
    ASSERT_TRUE(test::driveMusic(*clock, service->perform(MusicCommandAction::Seek, std::nullopt, std::nullopt)));
    EXPECT_EQ(backend->calls, (QStringList{u"seek 0"_s, u"seek 0"_s}));

    const QUuid id = QUuid::createUuid();
    // Holding the backend keeps the first Play unanswered while the second arrives with the same
    // id, so the duplicate has to be recognised before the first has finished.
    backend->held = true;
    auto first = std::make_shared<bool>(false);
    auto second = std::make_shared<bool>(false);
    detach(test::flagWhenDone(service->perform(MusicCommandAction::Play, std::nullopt, id), first));
    detach(test::flagWhenDone(service->perform(MusicCommandAction::Play, std::nullopt, id), second));
    // Gives both commands loop turns to get as far as they can before the answer is let through.
    test::spin();
    backend->release();
    ASSERT_TRUE(test::settleMusic(*clock, [&] {
        return *first && *second;
    }));
    // The two seeks are still in the log, so this counts the play entries instead of comparing the
    // whole list.
    EXPECT_EQ(backend->calls.filter(u"play"_s).size(), 1);
}

// The id of a failed command must stay free, unlike the duplicated Play above, where the second
// arrival added no call.
TEST_F(AppleMusicServiceTest, AFailedControlIsNotRememberedAndSaysWhy)
{
    backend->current = song(u"1"_s);
    auto service = connected();
    // The key is the operation name the fake logs for a skip, and the value becomes the tail of
    // the error sentence.
    backend->failures.insert(u"next"_s, u"The queue is empty."_s);
    const QUuid id = QUuid::createUuid();
    ASSERT_TRUE(test::driveMusic(*clock, service->perform(MusicCommandAction::Next, std::nullopt, id)));
    EXPECT_EQ(service->lastError(), u"Apple Music is unavailable right now: The queue is empty."_s);
    EXPECT_FALSE(service->busy());
    EXPECT_FALSE(service->hasHandledRoomCommand(id));
}

// A held backend stands in for a service that never answers. The timeout runs on the virtual
// clock, so no real waiting is needed to reach it.
TEST_F(AppleMusicServiceTest, AServiceThatNeverAnswersTimesOutAndBusyClears)
{
    backend->current = song(u"1"_s);
    auto service = connected();
    backend->held = true;
    auto done = std::make_shared<bool>(false);
    detach(test::flagWhenDone(service->perform(MusicCommandAction::Play, std::nullopt, std::nullopt), done));
    // The clock may move only once the call is in the fake, so that the whole timeout passes while
    // the request is in flight.
    ASSERT_TRUE(test::runUntil([&] {
        return backend->calls.contains(u"play"_s);
    }));
    clock->advance(AppleMusicService::kServiceTimeout);
    ASSERT_TRUE(test::settleMusic(*clock, [&] {
        return *done;
    }));
    EXPECT_EQ(service->lastError(), u"Apple Music is unavailable right now: The request timed out."_s);
    EXPECT_FALSE(service->busy());
    EXPECT_FALSE(service->isCommandExecutionHeld());
    backend->release(); // the abandoned call ends before the fake goes
    // The fake looks at its held flag on a loop turn, so the event loop has to run after the
    // release for the abandoned call to leave its wait.
    test::spin(50ms);
}

// Drift is local minus room, and the limit is strict: 250 ms is left alone and 251 ms causes a
// seek. Play state is corrected separately, so a room paused 100 ms away gives a pause without a
// seek.
TEST_F(AppleMusicServiceTest, TheSameSongIsCorrectedOnlyBeyondTheThreshold)
{
    struct Case
    {
        const char *name;
        qint64 drift; // local minus the room
        bool localPlaying;
        bool roomPlaying;
        bool seeks;
        // Empty when both sides already agree on playing or paused.
        QString playState; // the play-state call, if any
    };
    const std::vector<Case> cases{
        {"exactly 250", 250, true, true, false, QString()},
        {"251 behind", -251, true, true, true, QString()},
        {"room paused", 100, true, false, false, u"pause"_s},
        {"400 ahead, local paused", 400, false, true, true, u"play"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend->current = song(u"7"_s);
        backend->time = 10.0;
        backend->status = c.localPlaying ? MusicKitPlaybackStatus::Playing : MusicKitPlaybackStatus::Paused;
        auto service = connected();
        // Works backwards from the wanted drift. With the local song at 10000 ms, a drift of -251
        // puts the room at 10251 and expects a seek to 10.251; a drift of 400 puts it at 9600 and
        // expects 9.6.
        const qint64 roomMs = service->estimatedProgressMS(*service->playback()) - c.drift;
        // The spy is created after connecting, so changes of the busy flag during the connect are
        // not counted.
        QSignalSpy busy(service.get(), &MusicProvider::busyChanged);
        ASSERT_TRUE(test::driveMusic(
            *clock,
            service->synchronize(room(u"7"_s, roomMs, c.roomPlaying), MusicProviderID::AppleMusic, 0)));
        // The seek comes before the play or pause call, and the list comparison enforces that
        // order.
        QStringList expected;
        if (c.seeks) {
            expected.append(u"seek %1"_s.arg(double(roomMs) / 1000.0));
        }
        if (!c.playState.isEmpty()) {
            expected.append(c.playState);
        }
        EXPECT_EQ(backend->calls, expected);
        // The drift is recorded even when it is too small to cause a seek.
        EXPECT_EQ(service->lastSyncDriftMS(), c.drift);
        if (expected.isEmpty()) {
            EXPECT_EQ(busy.count(), 0) << "busy never turned on";
        }
    }
}

// The song id matches and the room is at 90 s while the player is at 0, so the provider id is what
// must keep the player untouched.
TEST_F(AppleMusicServiceTest, ASpotifySessionLeavesThePlayerAlone)
{
    backend->current = song(u"7"_s);
    auto service = connected();
    ASSERT_TRUE(
        test::driveMusic(*clock, service->synchronize(room(u"7"_s, 90'000, true), MusicProviderID::Spotify, 0)));
    EXPECT_TRUE(backend->calls.isEmpty());
    EXPECT_FALSE(service->lastSyncDriftMS());
}

// The fake's setQueue resets the time to 0, so the seek has to follow the queue call or the 30 s
// would be lost. A paused room gets prepare and pause, with no play call in between.
TEST_F(AppleMusicServiceTest, AnotherSongIsFetchedQueuedAndPreparedPausedForAPausedRoom)
{
    backend->catalog.insert(u"9"_s, song(u"9"_s));
    auto service = connected();
    ASSERT_TRUE(
        test::driveMusic(*clock, service->synchronize(room(u"9"_s, 30'000, false), MusicProviderID::AppleMusic, 0)));
    EXPECT_EQ(backend->calls, (QStringList{u"catalog 9"_s, u"queue 9"_s, u"seek 30"_s, u"prepare"_s, u"pause"_s}));
    // There is no drift to report, because the room's song was not the one loaded locally.
    EXPECT_FALSE(service->lastSyncDriftMS());
    EXPECT_FALSE(service->busy());
    ASSERT_TRUE(service->playback() && service->playback()->item);
    EXPECT_EQ(service->playback()->item->uri, u"9"_s);
}

// The fake's catalog has no entry for this id and answers with no song. The error must be reported
// without replacing the song already shown.
TEST_F(AppleMusicServiceTest, ASongMissingFromTheCatalogSaysSoAndKeepsTheSnapshot)
{
    backend->current = song(u"1"_s);
    auto service = connected();
    // A copy of the snapshot, taken before the failed lookup so that the two can be compared.
    const auto before = service->playback();
    ASSERT_TRUE(
        test::driveMusic(*clock, service->synchronize(room(u"404"_s, 0, true), MusicProviderID::AppleMusic, 0)));
    EXPECT_EQ(service->lastError(),
              u"This song isn't available in Apple Music: No confident catalog match was found."_s);
    EXPECT_FALSE(service->busy());
    EXPECT_EQ(service->playback(), before);
}

// The first record is stopped in its catalog lookup when the second arrives. The second must be
// dropped and not queued for later.
TEST_F(AppleMusicServiceTest, ARecordArrivingWhileBusyIsDropped)
{
    backend->catalog.insert(u"9"_s, song(u"9"_s));
    // Song 8 is in the catalog too, so a missing result cannot explain why it never plays.
    backend->catalog.insert(u"8"_s, song(u"8"_s));
    auto service = connected();
    backend->held = true;
    auto first = std::make_shared<bool>(false);
    detach(test::flagWhenDone(service->synchronize(room(u"9"_s, 0, true), MusicProviderID::AppleMusic, 0), first));
    ASSERT_TRUE(test::driveMusic(*clock, service->synchronize(room(u"8"_s, 0, true), MusicProviderID::AppleMusic, 0)));
    backend->release();
    ASSERT_TRUE(test::settleMusic(*clock, [&] {
        return *first;
    }));
    // The lookup for 8 would show up here if the second record had been kept and run after the
    // release.
    EXPECT_EQ(backend->calls.filter(u"catalog"_s), QStringList{u"catalog 9"_s});
    EXPECT_EQ(service->playback()->item->uri, u"9"_s);
}

// Disconnecting clears the service's view of the player and stores the choice, but sends the
// player nothing.
TEST_F(AppleMusicServiceTest, DisconnectLeavesThePlayerPlayingButShowsNothing)
{
    backend->current = song(u"1"_s);
    backend->status = MusicKitPlaybackStatus::Playing;
    auto service = connected();
    service->disconnect();
    EXPECT_FALSE(service->playback());
    EXPECT_EQ(backend->status, MusicKitPlaybackStatus::Playing);
    // Read through a fresh settings object, so the flag must have left the service's memory.
    EXPECT_TRUE(defaults().value(QString::fromLatin1(AppleMusicService::kExplicitlyDisconnectedKey)).toBool());
    ASSERT_TRUE(test::driveMusic(*clock, service->togglePlayback()));
    // Covers both steps: neither the disconnect nor the toggle after it may reach the backend.
    EXPECT_TRUE(backend->calls.isEmpty());
}

} // namespace
} // namespace hv
