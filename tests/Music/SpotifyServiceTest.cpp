// The Spotify provider against a player of our own on a private bus, on a virtual clock.
#include "CoreModels/AppInfo.h"
#include "CoreModels/MusicSyncPolicy.h"
#include "FakeMprisPlayer.h"
#include "Music/SpotifyService.h"
#include "MusicTestSupport.h"
#include "Platform/MprisPlayer.h"
#include "support/PrivateDBus.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The tests put the fake player into a state, let a service connect, call it, and then judge by
// the player's journal of received calls, the sound stream's journal or volume, and the service's
// own state. The service and the player share one VirtualClock, so positions advance with the time
// that drive() and settle() let pass. Order matters: a quirk that shapes connecting is set before
// connected(), which also empties the journal, and balanceSettled() is driven before a balance
// change is checked, because setAudioBalance() hands back nothing to wait for.
const QString kTrackA = u"spotify:track:aaa111"_s;
const QString kTrackB = u"spotify:track:bbb222"_s;

class SpotifyServiceTest : public ::testing::Test
{
protected:
    // A skip or a failed ASSERT here keeps the test body from running, so the bodies can use the
    // player without checking for it.
    void SetUp() override
    {
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(bus.start());
        ASSERT_TRUE(settingsDir.isValid());
        player = std::make_unique<test::FakeMprisPlayer>(bus.connect(u"player"_s), *clock);
        // Lengths are in microseconds, as MPRIS gives them: 200'000'000 is the 200,000 ms that the
        // service reports for this track.
        player->addTrack(kTrackA, {u"First"_s, {u"Ada"_s, u"Bo"_s}, u"Blue"_s, 200'000'000});
        player->addTrack(kTrackB, {u"Second"_s, {u"Cy"_s}, u"Green"_s, 180'000'000});
        player->storedVolume = 0.75;
        ASSERT_TRUE(player->serve());
    }

    // Opens the same file at each call, so what one service stores can be read by the test and by
    // a service made later, as after a restart.
    UserDefaults defaults() const { return UserDefaults::atPath(settingsDir.filePath(u"hovella.conf"_s)); }

    std::unique_ptr<SpotifyService> makeService(QString clientID = u"client"_s)
    {
        SpotifyService::Platform platform;
        // The counter gives every service a connection name of its own. The 300 ms limit how long
        // a call waits for the player's answer, which the tests with a hanging player rely on.
        platform.player = std::make_shared<MprisPlayer>(bus.connect(u"client%1"_s.arg(++connections)),
                                                        u"org.mpris.MediaPlayer2.spotify"_s,
                                                        300ms);
        // Kept so that awaitingPlayer() can see the calls of every service made here. It also
        // keeps the client alive after its service is gone.
        clientPlayers.push_back(platform.player);
        platform.streamVolume = stream;
        platform.clock = clock;
        platform.defaults = defaults();
        // launchResult is looked up when a launch happens, not now, so a test may replace it
        // before or after the service is made. The attempt is recorded first, whatever its result.
        platform.launch = [this](const QString &program, const QStringList &arguments) {
            launched.append(program + u' ' + arguments.join(u' '));
            return launchResult(program, arguments);
        };
        const AppConfig config(QUrl(u"http://127.0.0.1:8000"_s), QUrl(u"http://127.0.0.1:8000"_s), clientID, QUrl());
        return std::make_unique<SpotifyService>(config, nullptr, std::move(platform));
    }

    // Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value; after a
    // failure the test therefore still gets a service.
    std::unique_ptr<SpotifyService> connected()
    {
        auto service = makeService();
        EXPECT_TRUE(drive(service->connect()));
        EXPECT_TRUE(service->isConnected());
        // Connecting also starts work on the volume. It has to finish before the journal is
        // emptied, or its late calls would be counted among those the test causes.
        EXPECT_TRUE(drive(service->balanceSettled()));
        player->journal.clear();
        return service;
    }

    //! The room plays the given track `driftMs` behind where the local player truly stands now.
    MusicPlaybackDTO roomBehind(SpotifyService &, qint64 driftMs, bool playing = true)
    {
        MusicPlaybackDTO room;
        room.trackURI = kTrackA;
        room.trackName = u"First"_s;
        // A positive drift puts the room behind the player and a negative one ahead: with the
        // player at 10,000, a drift of 300 gives 9,700 and one of -300 gives 10,300.
        room.progressMS = player->truePositionMs() - driftMs;
        room.isPlaying = playing;
        // The stamp is the shared clock's present in whole milliseconds, the moment at which the
        // position above was taken. A later stamp would shift the drift by the difference.
        room.updatedAt = std::chrono::floor<std::chrono::milliseconds>(
            std::chrono::sys_time<Clock::Duration>(clock->wallNow().time_since_epoch()));
        return room;
    }

    //! Drives the service with the clock held while a call to the player is out, so that a read spans no virtual
    //! time however long the bus takes on a loaded machine.
    bool drive(QCoro::Task<void> task) { return test::driveMusic(*clock, std::move(task), awaitingPlayer()); }
    bool settle(const std::function<bool()> &done) { return test::settleMusic(*clock, done, awaitingPlayer()); }
    // True while any client made by makeService() has a call out. A client that a test builds for
    // itself is not seen here.
    std::function<bool()> awaitingPlayer() const
    {
        return [this] {
            return std::ranges::any_of(clientPlayers, [](const std::shared_ptr<MprisPlayer> &client) {
                return client->callsAwaited() > 0;
            });
        };
    }

    // The prefix is a regular expression tied only to the start of an entry, so "P" finds both
    // Play and Pause. Alternatives need parentheses, or only the first of them would be tied to
    // the start.
    QStringList calls(const QString &prefix) const
    {
        return player->journal.filter(QRegularExpression(u"^"_s + prefix));
    }

    // Declared first and so destroyed last: the fake player and the clients go before the bus they
    // are connected to.
    test::PrivateDBus bus;
    QTemporaryDir settingsDir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::unique_ptr<test::FakeMprisPlayer> player;
    std::shared_ptr<test::FakeStreamVolume> stream = std::make_shared<test::FakeStreamVolume>();
    QStringList launched;
    // By default no program can be started, so handing a track to the application fails unless a
    // test says otherwise.
    std::function<bool(const QString &, const QStringList &)> launchResult = [](const QString &, const QStringList &) {
        return false;
    };
    int connections = 0;
    std::vector<std::shared_ptr<MprisPlayer>> clientPlayers;
};

TEST_F(SpotifyServiceTest, ReadsWhatThePlayerPlaysWhateverFormItsTrackIdTakes)
{
    // The second pass makes a new service on a new connection, so nothing read in the first form
    // of the id can carry over.
    for (const bool textIds : {false, true}) {
        SCOPED_TRACE(textIds ? "text track ids" : "object path track ids");
        player->quirks.textTrackIds = textIds;
        player->load(kTrackA, 42'000, false);
        const auto service = connected();
        ASSERT_TRUE(service->playback() && service->playback()->item);
        const SpotifyTrack &item = *service->playback()->item;
        EXPECT_EQ(item.uri, kTrackA);
        EXPECT_EQ(item.id, u"aaa111"_s);
        EXPECT_EQ(item.artistName(), u"Ada, Bo"_s);
        EXPECT_EQ(item.album, SpotifyAlbum{u"Blue"_s});
        EXPECT_EQ(item.durationMs, 200'000);
        EXPECT_EQ(service->playback()->progressMs, 42'000);
        EXPECT_FALSE(service->playback()->isPlaying);
        EXPECT_EQ(service->playback()->device.volumePercent, 75);
        // The state is paused, the queue part is empty and 42,000 ms give 42.
        EXPECT_EQ(service->syncFingerprint(), kTrackA + u"|paused||42"_s);
    }
}

TEST_F(SpotifyServiceTest, TheBuildsOwnConfigurationConnectsToThePlayer)
{
    // Configured as the README's commands configure it, with nothing in the environment.
    const AppConfig built = AppConfig::resolve({}, bundledAppInfo());
    ASSERT_FALSE(built.spotifyClientID().isEmpty());
    player->load(kTrackA, 10'000, true);
    // Only the client id comes from the build's configuration; the server addresses stay those of
    // makeService().
    const auto service = makeService(built.spotifyClientID());
    ASSERT_TRUE(drive(service->connect()));
    EXPECT_TRUE(service->isConnected()) << service->lastErrorText().toStdString();
    ASSERT_TRUE(service->playback() && service->playback()->item);
    EXPECT_EQ(service->playback()->item->uri, kTrackA);
}

TEST_F(SpotifyServiceTest, AnEpisodeIsADeviceWithoutAnItem)
{
    player->addTrack(u"spotify:episode:ep1"_s, {u"Talk"_s, {u"Host"_s}, u"Show"_s, 3'600'000'000});
    player->load(u"spotify:episode:ep1"_s, 10'000, true);
    const auto service = connected();
    // The player is playing at 10,000 ms, yet position and play state are left out together with
    // the item, so nobody can take them for those of a track.
    ASSERT_TRUE(service->playback());
    EXPECT_FALSE(service->playback()->item);
    EXPECT_FALSE(service->playback()->progressMs);
    EXPECT_FALSE(service->playback()->isPlaying);
    EXPECT_FALSE(service->sharedPlayback());
}

TEST_F(SpotifyServiceTest, ConnectFailuresLeaveASentenceAndNoLoop)
{
    // An empty client id ends the attempt before the bus is used, which the empty journal shows.
    // The watcher registered beforehand must not start a loop either.
    const auto unconfigured = makeService(QString());
    unconfigured->startPolling();
    EXPECT_TRUE(drive(unconfigured->connect()));
    EXPECT_EQ(unconfigured->lastError(), u"Spotify is not configured in this build."_s);
    EXPECT_EQ(unconfigured->connectionState(), MusicConnectionState::Disconnected);
    EXPECT_TRUE(player->journal.isEmpty());

    // A bus name can be released only by the connection that owns it, hence the name "player",
    // under which SetUp() opened the fake's connection. The fake stays, but nobody can find it any
    // more.
    ASSERT_TRUE(bus.connect(u"player"_s).unregisterService(u"org.mpris.MediaPlayer2.spotify"_s));
    const auto service = makeService();
    service->startPolling();
    EXPECT_TRUE(drive(service->connect()));
    EXPECT_EQ(service->connectionState(), MusicConnectionState::Disconnected);
    EXPECT_EQ(service->lastError(), u"Open Spotify and try again."_s);
    EXPECT_FALSE(service->busy());
    EXPECT_FALSE(service->isPolling());
}

TEST_F(SpotifyServiceTest, APollingConsumerGetsItsLoopOnceConnected)
{
    player->load(kTrackA, 0, true);
    const auto service = makeService();
    // The watcher is only counted while there is no connection; connecting then starts the loop on
    // its behalf.
    service->startPolling();
    EXPECT_FALSE(service->isPolling());
    EXPECT_TRUE(drive(service->connect()));
    EXPECT_TRUE(service->isPolling());
    service->stopPolling();
    // One stop more than there were starts: the count must stay at 0, because at -1 the next
    // watcher would bring it only to 0 and get no loop.
    service->stopPolling();
    EXPECT_EQ(service->pollingConsumers(), 0);
    EXPECT_FALSE(service->isPolling());

    // Many watchers coming and going, and reconnections, leave no loop behind.
    for (int i = 0; i < 20; ++i) {
        service->startPolling();
        ASSERT_TRUE(settle([&, until = clock->now() + 300ms] {
            return clock->now() >= until;
        }));
        // Reconnects at i = 0, 5, 10 and 15 while a watcher is still registered, so each
        // connection has to start a loop again without doubling the old one.
        if (i % 5 == 0) {
            service->disconnect();
            ASSERT_TRUE(drive(service->connect()));
        }
        service->stopPolling();
    }
    ASSERT_TRUE(drive(service->balanceSettled()));
    // A loop that was left behind would keep setting timers on the clock, so the count would not
    // settle at zero.
    ASSERT_TRUE(settle([&] {
        return clock->pendingTimers() == 0;
    }));
    EXPECT_FALSE(service->isPolling());
}

TEST_F(SpotifyServiceTest, ADriftBeyondTheThresholdSeeksToTheRoomsPosition)
{
    struct Case
    {
        qint64 drift;
        bool seeks;
    };
    // A drift of 250 ms is still tolerated and 300 is not. The negative case has the room ahead of
    // the player, so the size of the drift counts and not its sign.
    for (const Case c : {Case{300, true}, Case{250, false}, Case{-300, true}}) {
        SCOPED_TRACE(c.drift);
        player->load(kTrackA, 10'000, true);
        // Taken before the service connects, so that the time measured below covers every read the
        // judgement may draw on.
        const auto before = clock->now();
        const auto service = connected();
        const MusicPlaybackDTO room = roomBehind(*service, c.drift);
        const qint64 expected = room.progressMS;
        ASSERT_TRUE(drive(service->synchronize(room, MusicProviderID::Spotify, 0)));
        // How long the connection, the reads, the judgement and the seek took on the virtual clock: a read's range is
        // at most that wide, and the seek is aimed at most that much later.
        const qint64 took = std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - before).count();
        // The drift is the middle of the range the reads agree on, which holds the true drift.
        ASSERT_TRUE(service->lastSyncDriftMS().has_value());
        // The middle of a range at most `took` wide lies within half of it from the true drift,
        // and 1 ms allows for rounding: a `took` of 20 permits 11 ms either way.
        EXPECT_NEAR(*service->lastSyncDriftMS(), c.drift, took / 2 + 1) << "took " << took << " ms";
        const QStringList seeks = calls(u"SetPosition"_s);
        if (c.seeks) {
            ASSERT_EQ(seeks.size(), 1) << seeks.join(u", "_s).toStdString();
            EXPECT_TRUE(seeks.constFirst().startsWith(u"SetPosition /com/spotify/track/aaa111 "_s));
            // Aimed at where the room stands when the seek goes out (plus half a read's round trip for its way to
            // the player), not where it stood when the judgement began.
            const qint64 aimedMs = seeks.constFirst().section(u' ', -1).toLongLong() / 1000;
            EXPECT_GE(aimedMs, expected);
            // The room can move on by `took` before the seek goes out, and half a round trip adds
            // at most half of that again. With a `took` of 20 the aim may lie up to 31 ms ahead.
            EXPECT_LE(aimedMs - expected, took * 3 / 2 + 1) << "took " << took << " ms";
        } else {
            EXPECT_TRUE(seeks.isEmpty());
        }
        EXPECT_TRUE(calls(u"P"_s).isEmpty()) << "the play states agreed";
    }
}

TEST_F(SpotifyServiceTest, ASlowReadBeforeTheSeekDoesNotPushItsAimAhead)
{
    // The read that names the track for the seek is answered 600 ms late, as when the answer waits behind a starved
    // window; the reads before it were quick. The seek itself takes no time to reach the player here, so the player
    // should land where the room stands, not half the slow read ahead of it.
    player->load(kTrackA, 10'000, true);
    const auto service = connected();
    // The room is 400 ms ahead, well past the threshold, so a seek is certain and with it the read
    // that precedes it.
    const MusicPlaybackDTO room = roomBehind(*service, -400);
    bool slowed = false;
    player->onPositionRead = [&] {
        // On a new service the drift is empty until the judgement is made, so the first position
        // read after that is the one belonging to the seek. The exchange slows that read alone.
        if (service->lastSyncDriftMS() && !std::exchange(slowed, true)) {
            clock->advance(600ms);
        }
    };
    ASSERT_TRUE(drive(service->synchronize(room, MusicProviderID::Spotify, 0)));
    ASSERT_TRUE(slowed);
    ASSERT_EQ(calls(u"SetPosition"_s).size(), 1) << player->journal.join(u", "_s).toStdString();
    const qint64 roomNowMs = MusicSyncPolicy::projectedProgressMS(
        room,
        std::chrono::floor<std::chrono::milliseconds>(
            std::chrono::sys_time<Clock::Duration>(clock->wallNow().time_since_epoch())),
        0);
    // Adding half of the 600 ms read would land the player 300 ms too far, which a tolerance of 20
    // tells apart clearly.
    EXPECT_NEAR(player->truePositionMs(), roomNowMs, 20);
}

TEST_F(SpotifyServiceTest, PositionsFromTheServerReachThePlayerWithinTheTrack)
{
    // A room control or snapshot naming a position before the track or far past its end (10^18 µs) seeks to the
    // track's start or end: the player gets no negative position and none that overflows its microseconds.
    player->load(kTrackA, 10'000, true);
    const auto service = connected();
    const qint64 farMs = 1'000'000'000'000'000;
    // Asked in milliseconds, landed in microseconds: -1 becomes 0, and the far position becomes
    // the track's own length of 200 seconds.
    for (const auto &[asked, landed] : {std::pair{qint64(-1), qint64(0)}, std::pair{farMs, qint64(200'000'000)}}) {
        SCOPED_TRACE(asked);
        player->journal.clear();
        ASSERT_TRUE(drive(service->perform(MusicCommandAction::Seek, asked, std::nullopt)));
        EXPECT_EQ(calls(u"SetPosition"_s).join(u", "_s), u"SetPosition /com/spotify/track/aaa111 %1"_s.arg(landed))
            << player->journal.join(u", "_s).toStdString();
    }
    // A room's snapshot: far past the end with no duration, and before the start with a negative one.
    for (const auto &[uri, progress, duration, landed] :
         {std::tuple{kTrackB, farMs, std::optional<qint64>(), u"bbb222 180000000"_s},
          std::tuple{kTrackA, qint64(-1), std::optional<qint64>(-1), u"aaa111 0"_s}}) {
        SCOPED_TRACE(landed.toStdString());
        // With no duration from the room, the player's 180 seconds for the second track are the
        // limit. A duration of -1 must not serve as one, or the end would lie before the start.
        MusicPlaybackDTO room = roomBehind(*service, 0);
        room.trackURI = uri;
        room.progressMS = progress;
        room.durationMS = duration;
        player->journal.clear();
        ASSERT_TRUE(drive(service->synchronize(room, MusicProviderID::Spotify, 0)));
        EXPECT_EQ(calls(u"SetPosition"_s).join(u", "_s), u"SetPosition /com/spotify/track/"_s + landed)
            << player->journal.join(u", "_s).toStdString();
    }
}

TEST_F(SpotifyServiceTest, ADifferingPlayStateIsMatchedWithoutASeek)
{
    player->load(kTrackA, 10'000, true);
    const auto service = connected();
    // The 100 ms of drift are within the threshold, so the pause is the only thing left to send.
    ASSERT_TRUE(drive(service->synchronize(roomBehind(*service, 100, false), MusicProviderID::Spotify, 0)));
    EXPECT_EQ(calls(u"(Pause|SetPosition)"_s), QStringList{u"Pause"_s});
    EXPECT_FALSE(player->playing);
}

TEST_F(SpotifyServiceTest, AnotherTrackIsOpenedSeekedAndPausedForAPausedRoom)
{
    player->load(kTrackA, 10'000, true);
    const auto service = connected();
    MusicPlaybackDTO room = roomBehind(*service, 0, false);
    room.trackURI = kTrackB;
    room.progressMS = 30'000;
    ASSERT_TRUE(drive(service->synchronize(room, MusicProviderID::Spotify, 0)));
    // The pause goes out before the seek: once the track stands still, the position set afterwards
    // stays exact, which is why the check below allows no tolerance for the 30,000 ms.
    EXPECT_EQ(calls(u"(OpenUri|SetPosition|Pause|Play)"_s),
              (QStringList{u"OpenUri spotify:track:bbb222"_s,
                           u"Pause"_s,
                           u"SetPosition /com/spotify/track/bbb222 30000000"_s}));
    EXPECT_EQ(stream->journal, (QStringList{u"mute"_s, u"unmute"_s})) << "the start of a paused track is not heard";
    EXPECT_EQ(player->truePositionMs(), 30'000);
    EXPECT_FALSE(player->playing);
    // Opening another track measures no drift, as the old track's position says nothing about the
    // new one.
    EXPECT_FALSE(service->lastSyncDriftMS());
    EXPECT_FALSE(service->lastError());
    EXPECT_FALSE(service->busy());
    ASSERT_TRUE(service->playback()->item);
    EXPECT_EQ(service->playback()->item->uri, kTrackB);
}

TEST_F(SpotifyServiceTest, AnIgnoredOpenUriHandsTheTrackToTheApplication)
{
    player->quirks.ignoresOpenUri = true;
    player->load(kTrackA, 10'000, true);
    // Plays the part of the running client: it loads the track and reports a successful start, so
    // the service has no reason to try the next program.
    launchResult = [this](const QString &program, const QStringList &) {
        if (program == u"spotify"_s) {
            player->load(kTrackB, 0, true); // the running client takes the track from its command line
            return true;
        }
        return false;
    };
    const auto service = connected();
    MusicPlaybackDTO room = roomBehind(*service, 0, true);
    room.trackURI = kTrackB;
    room.progressMS = 5'000;
    ASSERT_TRUE(drive(service->synchronize(room, MusicProviderID::Spotify, 0)));
    EXPECT_EQ(launched, QStringList{u"spotify --uri=spotify:track:bbb222"_s});
    EXPECT_FALSE(service->lastError());
    EXPECT_EQ(player->current, kTrackB);
}

TEST_F(SpotifyServiceTest, ATrackThatNeverLoadsFailsTheSynchronisationAfterItsWait)
{
    player->quirks.ignoresOpenUri = true;
    player->load(kTrackA, 10'000, true);
    const auto service = connected();
    MusicPlaybackDTO room = roomBehind(*service, 0, true);
    room.trackURI = kTrackB;
    ASSERT_TRUE(drive(service->synchronize(room, MusicProviderID::Spotify, 0)));
    // Both programs are tried in turn, the client first and then the desktop's opener. As neither
    // starts, the track stays unloaded and the call ends with an error instead of waiting on.
    EXPECT_EQ(launched, (QStringList{u"spotify --uri=spotify:track:bbb222"_s, u"xdg-open spotify:track:bbb222"_s}));
    EXPECT_EQ(service->lastError(), u"Hovella couldn't synchronize Spotify."_s);
    EXPECT_FALSE(service->busy());
}

TEST_F(SpotifyServiceTest, AnotherProviderOrAnEpisodeLeavesThePlayerAlone)
{
    player->load(kTrackA, 10'000, true);
    const auto service = connected();
    // At 5,000 ms the drift is far beyond the threshold, so it is the provider, and then the kind
    // of item, that keeps the player untouched. The drift is not even measured.
    MusicPlaybackDTO room = roomBehind(*service, 5'000);
    ASSERT_TRUE(drive(service->synchronize(room, MusicProviderID::AppleMusic, 0)));
    room.trackURI = u"spotify:episode:ep1"_s;
    ASSERT_TRUE(drive(service->synchronize(room, MusicProviderID::Spotify, 0)));
    EXPECT_TRUE(calls(u"(SetPosition|OpenUri|Play|Pause)"_s).isEmpty());
    EXPECT_FALSE(service->lastSyncDriftMS());
}

TEST_F(SpotifyServiceTest, TwoControlsRunInCallOrderEachWithItsRefresh)
{
    player->load(kTrackA, 10'000, true);
    const auto service = connected();
    // The flags are shared with the running tasks, so they stay valid even if the wait below fails
    // and the test ends first.
    auto pausing = std::make_shared<bool>(false);
    auto skipping = std::make_shared<bool>(false);
    // Both controls are started before either is driven to its end, so the order seen below comes
    // from the service and not from the test waiting in between.
    detach(test::flagWhenDone(service->perform(MusicCommandAction::Pause, std::nullopt, std::nullopt), pausing));
    detach(test::flagWhenDone(service->perform(MusicCommandAction::Next, std::nullopt, std::nullopt), skipping));
    ASSERT_TRUE(settle([&] {
        return *pausing && *skipping;
    }));
    // The first control's refresh comes before the second control. Were they interleaved, the
    // refresh after Pause could already show the next track.
    EXPECT_EQ(calls(u"(Pause|Next|GetAll)"_s), (QStringList{u"Pause"_s, u"GetAll"_s, u"Next"_s, u"GetAll"_s}));
}

TEST_F(SpotifyServiceTest, RoomCommandsAreCarriedOutOnceAndTheOldestOfMoreThan128IsForgotten)
{
    player->load(kTrackA, 10'000, true);
    const auto service = connected();
    const QUuid first = QUuid::createUuid();
    ASSERT_TRUE(drive(service->perform(MusicCommandAction::Play, std::nullopt, first)));
    // The same id again finishes without error but sends nothing, so a room command delivered
    // twice is harmless.
    ASSERT_TRUE(drive(service->perform(MusicCommandAction::Play, std::nullopt, first)));
    EXPECT_EQ(calls(u"Play"_s).size(), 1);
    QUuid last;
    for (int i = 0; i < 128; ++i) {
        last = QUuid::createUuid();
        // Marking an id counts like carrying it out. With the first id these make 129, one more
        // than are remembered, so the oldest goes and the newest stays.
        service->markRoomCommandHandled(last);
    }
    ASSERT_TRUE(drive(service->perform(MusicCommandAction::Play, std::nullopt, last)));
    EXPECT_EQ(calls(u"Play"_s).size(), 1);
    ASSERT_TRUE(drive(service->perform(MusicCommandAction::Play, std::nullopt, first)));
    EXPECT_EQ(calls(u"Play"_s).size(), 2) << "the 129th id pushed the first out";
}

TEST_F(SpotifyServiceTest, AControlWhileDisconnectedAsksToReconnect)
{
    // The service is never connected, although a player is there to be found: a control reports
    // the missing connection and does not connect by itself.
    const auto service = makeService();
    ASSERT_TRUE(drive(service->perform(MusicCommandAction::Play, std::nullopt, std::nullopt)));
    EXPECT_EQ(service->lastError(), u"Open Spotify and reconnect it to Hovella."_s);
    EXPECT_TRUE(calls(u"Play"_s).isEmpty());
}

TEST_F(SpotifyServiceTest, AHangingPlayerTimesOutAndBusyClears)
{
    player->load(kTrackA, 10'000, true);
    const auto service = connected();
    // Set only after connecting, which itself needs the player's answers.
    player->quirks.hangs = true;
    ASSERT_TRUE(drive(service->perform(MusicCommandAction::Pause, std::nullopt, std::nullopt)));
    EXPECT_EQ(service->lastError(), u"Hovella couldn't control Spotify."_s);
    EXPECT_FALSE(service->busy());
    EXPECT_FALSE(service->isCommandExecutionHeld());
}

// Takes its arguments by value, so the task holds all it needs after the caller has moved on. The
// optional stays empty until the call ends, which tells a call still waiting from one that ended
// with false.
QCoro::Task<void> awaitInto(QCoro::Task<bool> call, std::shared_ptr<std::optional<bool>> result)
{
    *result = co_await call;
}

// The app quits while a call to the player waits for its answer: the player goes first, and the answer (here the
// timeout of a player that hangs) still ends the call, without touching the player.
TEST_F(SpotifyServiceTest, ACallAnsweredAfterThePlayerWentEndsWithoutIt)
{
    player->load(kTrackA, 10'000, true);
    player->quirks.hangs = true;
    // Built directly and not through makeService(), because clientPlayers would hold a second
    // reference and the reset below would not let the client go.
    auto mpris = std::make_shared<MprisPlayer>(bus.connect(u"quitting"_s), u"org.mpris.MediaPlayer2.spotify"_s, 300ms);
    const auto result = std::make_shared<std::optional<bool>>();
    detach(awaitInto(mpris->pause(), result));
    // The client may go only once the player has received the call. Before that, the test would
    // not prove that an answer was still awaited.
    ASSERT_TRUE(test::runUntil(
        [&] {
            return !calls(u"Pause"_s).isEmpty();
        },
        5s));
    mpris.reset();
    ASSERT_TRUE(test::settleMusicWithin(
        *clock,
        [&] {
            return result->has_value();
        },
        5s));
    EXPECT_FALSE(**result);
}

TEST_F(SpotifyServiceTest, MoreVoiceHalvesTheVolumeFoundFirstAndTheEndRestoresIt)
{
    player->load(kTrackA, 10'000, true);
    const auto service = connected();
    EXPECT_EQ(service->originalVolume(), 75);
    service->setAudioBalance(CallAudioBalance::MoreVoice);
    ASSERT_TRUE(drive(service->balanceSettled()));
    // Half of 75 is 37.5, cut to the whole percentage 37.
    EXPECT_DOUBLE_EQ(player->storedVolume, 0.37);
    // The volume found first is kept in the settings while the balance is lowered, so it outlives
    // the process.
    EXPECT_EQ(defaults().value(QString::fromLatin1(SpotifyService::kRememberedVolumeKey)).toInt(), 75);
    service->setAudioBalance(CallAudioBalance::Balanced);
    ASSERT_TRUE(drive(service->balanceSettled()));
    EXPECT_DOUBLE_EQ(player->storedVolume, 0.75);
    service->setAudioBalance(CallAudioBalance::MoreVoice);
    // Called without waiting for the lowering just requested: the end has to win even if that work
    // is still under way, or the music would stay at 0.37.
    service->endCallAudioBalance();
    ASSERT_TRUE(drive(service->balanceSettled()));
    EXPECT_DOUBLE_EQ(player->storedVolume, 0.75);
    EXPECT_FALSE(service->originalVolume());
    EXPECT_FALSE(defaults().contains(QString::fromLatin1(SpotifyService::kRememberedVolumeKey)));
}

TEST_F(SpotifyServiceTest, AVolumeLeftHalvedByACrashIsGivenBackAtTheNextStart)
{
    player->load(kTrackA, 10'000, true);
    {
        const auto service = connected();
        service->setAudioBalance(CallAudioBalance::MoreVoice);
        ASSERT_TRUE(drive(service->balanceSettled()));
        // The process dies here: no end of the call's balance.
    }
    // Destroying the service restores nothing by itself. The lowered volume remains, and so does
    // the remembered 75 in the settings file.
    EXPECT_DOUBLE_EQ(player->storedVolume, 0.37);
    const auto restarted = makeService();
    // Works without connect(), so the volume comes back even if the user does not connect again.
    // The key is removed afterwards, so the old volume is not put back at every later start.
    restarted->restoreRememberedVolume();
    ASSERT_TRUE(drive(restarted->balanceSettled()));
    EXPECT_DOUBLE_EQ(player->storedVolume, 0.75);
    EXPECT_FALSE(defaults().contains(QString::fromLatin1(SpotifyService::kRememberedVolumeKey)));
}

TEST_F(SpotifyServiceTest, AnIgnoredVolumeIsSetOnTheSoundStreamInstead)
{
    player->quirks.ignoresVolume = true;
    player->load(kTrackA, 10'000, true);
    stream->volume = 60;
    const auto service = connected();
    // The volume found first is the stream's 60 and not the player's 75. Halving or restoring 75
    // would give the stream a loudness it never had.
    EXPECT_EQ(service->originalVolume(), 60);
    service->setAudioBalance(CallAudioBalance::MoreVoice);
    ASSERT_TRUE(drive(service->balanceSettled()));
    EXPECT_EQ(stream->volume, 30);
    // A request above 100 is cut to 100. It does not replace the volume found first, so the end of
    // the call still goes back to 60.
    ASSERT_TRUE(drive(service->setVolume(140)));
    EXPECT_EQ(stream->volume, 100);
    service->endCallAudioBalance();
    ASSERT_TRUE(drive(service->balanceSettled()));
    EXPECT_EQ(stream->volume, 60);
    EXPECT_DOUBLE_EQ(player->storedVolume, 0.75) << "the player's own volume was never changed";
}

TEST_F(SpotifyServiceTest, APositionThatStaysZeroCausesNoSeekStorm)
{
    // The player moves on as usual but answers 0 whenever it is asked for its position.
    player->quirks.positionAlwaysZero = true;
    player->load(kTrackA, 40'000, true);
    const auto service = connected();
    service->startPolling();
    for (int i = 0; i < 6; ++i) {
        MusicPlaybackDTO room;
        room.trackURI = kTrackA;
        // Built from the true position, so the two are in step each time; a drift of 40,000 ms or
        // more exists only in the player's answers.
        room.progressMS = player->truePositionMs();
        room.isPlaying = true;
        room.updatedAt = std::chrono::floor<std::chrono::milliseconds>(
            std::chrono::sys_time<Clock::Duration>(clock->wallNow().time_since_epoch()));
        ASSERT_TRUE(drive(service->synchronize(room, MusicProviderID::Spotify, 0)));
        ASSERT_TRUE(settle([&, until = clock->now() + 1s] {
            return clock->now() >= until;
        }));
    }
    // One attempt is allowed, since the first wrong answer looks like a real drift. As the seek
    // does not change the answer, the service stops trusting it; otherwise the six rounds would
    // bring six audible jumps.
    EXPECT_EQ(calls(u"SetPosition"_s).size(), 1) << player->journal.join(u", "_s).toStdString();
    EXPECT_TRUE(service->isPositionUnreliable());
    // The player still answers 0, so a drift this small cannot have been taken from its answer.
    EXPECT_LE(std::abs(*service->lastSyncDriftMS()), MusicSyncPolicy::correctionThresholdMS);
}

} // namespace
} // namespace hv
