// The listening session's rules over a fake signaling channel and a music facade whose Apple Music provider runs on
// a fake music service, on a virtual clock.
#include "Async/Detach.h"
#include "FakeMusicKitBackend.h"
#include "FakeMusicSignaling.h"
#include "Music/MusicActivityStore.h"
#include "Music/MusicService.h"
#include "MusicTestSupport.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "Platform/MprisPlayer.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace hv {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Fixed ids shared by the whole fixture. activity() is started by kLeader unless told otherwise,
// so makeStore(kLeader) gives the leader's store and a plain makeStore() gives that of another
// member.
const PartyID kParty(QUuid(u"00000000-0000-0000-0000-0000000000a1"_s));
const SessionID kSession(QUuid(u"00000000-0000-0000-0000-0000000000b1"_s));
const SessionID kOtherSession(QUuid(u"00000000-0000-0000-0000-0000000000b2"_s));
const UserID kViewer(QUuid(u"00000000-0000-0000-0000-0000000000c1"_s));
const UserID kLeader(QUuid(u"00000000-0000-0000-0000-0000000000c2"_s));

MusicKitSong musicSong(const QString &id)
{
    return MusicKitSong{id, u"Song "_s + id, u"Ada"_s, u"Blue"_s, u"ISRC"_s + id, 200, QUrl(u"https://art/"_s + id)};
}

// Tests push states and commands into the fake signaling, let the store's run loop take them in,
// and then read the calls that reached the fake player. Time moves only when the virtual clock is
// advanced.
class MusicActivityStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        music = test::makeAppleMusicFacade(clock, backend, settingsDir.filePath(u"hovella.conf"_s));
        // The song is in place before connect(), because SetUp waits until the facade reports
        // playback.
        backend->current = musicSong(u"1"_s);
        backend->status = MusicKitPlaybackStatus::Playing;
        music->connect();
        ASSERT_TRUE(test::settleMusicWithin(*clock, [&] {
            return music->isConnected() && music->playback().has_value();
        }));
        // Connecting may have left calls in the log, and the tests should find only the ones they
        // cause.
        backend->calls.clear();
    }

    void TearDown() override { stores.clear(); }

    // Builds a store and starts its run loop straight away, so signals pushed afterwards are read.
    // The reference stays valid when more stores are added, because the vector holds pointers. The
    // stores of one test share the same JoinedListening object, which is how a later store can
    // know of an earlier join.
    MusicActivityStore &makeStore(const UserID &viewer = kViewer, bool canParticipate = true)
    {
        stores.push_back(std::make_unique<MusicActivityStore>(kParty,
                                                              kSession,
                                                              viewer,
                                                              signaling,
                                                              *music,
                                                              canParticipate,
                                                              clock,
                                                              joinedListening));
        MusicActivityStore &store = *stores.back();
        running.push_back(std::make_unique<TaskHandle>());
        running.back()->start([&store](std::stop_token token) {
            return store.run(std::move(token));
        });
        return store;
    }
    //! The leader's own store, joined to its session, on a server clock that agrees with the wall's.
    MusicActivityStore &joinedLeader()
    {
        // With an offset of 0, an instant written as wallMs() + n falls due after n milliseconds
        // of virtual time. The wait uses EXPECT because this function returns a value, so callers
        // assert isJoined() once more.
        MusicActivityStore &store = makeStore(kLeader);
        signaling.calibratedOffset = 0;
        signaling.push(state(activity(), 1));
        EXPECT_TRUE(settleUntil([&] {
            return store.isJoined();
        }));
        return store;
    }

    qint64 wallMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count();
    }

    // A running session on track "1", the song the fixture's player already has. The start time
    // tells two sessions with the same id apart, so a test passes another startedS to make a new
    // one.
    MusicActivityDTO activity(const UserID &leader = kLeader, const SessionID &session = kSession, qint64 startedS = 1)
    {
        MusicActivityDTO made;
        made.sessionID = session;
        made.provider = MusicProviderID::AppleMusic;
        made.startedByUserID = leader;
        made.startedAt = instantFromUnixSeconds(startedS);
        made.playback.trackURI = u"1"_s;
        made.playback.trackName = u"Song 1"_s;
        made.playback.artistName = u"Ada"_s;
        made.playback.isPlaying = true;
        made.playback.updatedAt = Instant(std::chrono::milliseconds(wallMs()));
        return made;
    }

    // Without an activity the state says that nobody is listening together. serverNow is the
    // server's time at sending, from which the store takes its clock samples.
    MusicStatePayload state(std::optional<MusicActivityDTO> of, quint64 revision, std::optional<qint64> serverNow = {})
    {
        return MusicStatePayload{kParty, std::move(of), revision, serverNow};
    }

    // Without executeAt the command is due at once. Positions are in milliseconds, while the
    // player's log shows seconds, so 3000 appears as "seek 3". The default id is made anew at each
    // call, so two commands are the same one only if a test passes the id itself.
    MusicCommandPayload room(MusicCommandAction action,
                             std::optional<qint64> executeAt,
                             std::optional<qint64> position = {},
                             QUuid id = QUuid::createUuid())
    {
        return MusicCommandPayload{kParty, kSession, id, action, position, kLeader, std::nullopt, executeAt};
    }

    //! Lets the feed and every step that is due run, without moving the clock.
    void settle()
    {
        // One step can post an event or a timer that the next round has to pick up, hence many
        // rounds. The number is fixed because the tests also use this to show that nothing
        // happens, where there is no condition to wait for.
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            clock->advance(0ms);
        }
    }
    // Unlike settle(), this may move the virtual clock while it waits, so a test reads wallMs()
    // after it when exact instants matter.
    bool settleUntil(const std::function<bool()> &done) { return test::settleMusicWithin(*clock, done); }

    QTemporaryDir settingsDir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<JoinedListening> joinedListening = std::make_shared<JoinedListening>();
    std::shared_ptr<test::FakeMusicKitBackend> backend = std::make_shared<test::FakeMusicKitBackend>();
    std::unique_ptr<MusicService> music;
    test::FakeMusicSignaling signaling;
    std::vector<std::unique_ptr<MusicActivityStore>> stores;
    std::vector<std::unique_ptr<TaskHandle>> running;
};

TEST_F(MusicActivityStoreTest, StatesAreAcceptedByRevisionPartyAndSession)
{
    MusicActivityStore &store = makeStore();
    // With no estimate from the channel, the store has to work from its own samples.
    signaling.calibratedOffset.reset();

    signaling.push(state(activity(), 5, wallMs() + 40));
    ASSERT_TRUE(settleUntil([&] {
        return store.hasActivity();
    }));
    EXPECT_EQ(store.latestRevision(), 5u);
    EXPECT_FALSE(store.isJoined()) << "another member's session is watched until joined";
    EXPECT_EQ(music->roomProvider(), MusicProviderID::AppleMusic);
    ASSERT_EQ(store.roomClock().samplesMS().size(), 1);
    // The server's time was 40 ms ahead when pushed. The clock can move a few milliseconds before
    // the store reads the state, which is what the tolerance of 6 is for.
    EXPECT_NEAR(store.roomClock().offsetMS(), 40, 6);

    // An older revision, or another party's state, has no effect at all: no sample either.
    signaling.push(state(std::nullopt, 4, wallMs()));
    // Revision 9 is newer than 5, so only the check of the party can turn this one away.
    signaling.push(MusicStatePayload{PartyID(QUuid::createUuid()), std::nullopt, 9, wallMs()});
    settle();
    EXPECT_TRUE(store.hasActivity());
    EXPECT_EQ(store.roomClock().samplesMS().size(), 1);

    // The channel's own estimate wins over the samples once it has one.
    signaling.calibratedOffset = -12.5;
    // This state alone would suggest an offset of about 90 ms, yet the reading has to be the
    // channel's -12.5.
    signaling.push(state(activity(), 5, wallMs() + 90));
    settle();
    EXPECT_EQ(store.roomClock().offsetMS(), -12.5);

    // Another call session's activity counts as none: the lock goes and the revision still advances.
    signaling.push(state(activity(kLeader, kOtherSession), 6));
    ASSERT_TRUE(settleUntil([&] {
        return !store.hasActivity();
    }));
    // The revision counts even though the activity does not; otherwise an older state of this
    // session could bring it back.
    EXPECT_EQ(store.latestRevision(), 6u);
    EXPECT_EQ(music->roomProvider(), std::nullopt);
}

TEST_F(MusicActivityStoreTest, ArtworkIsTakenOnlyFromTheWeb)
{
    MusicActivityStore &store = makeStore();
    const std::pair<QString, bool> cases[] = {
        {u"https://i.scdn.test/image/1"_s, true},
        {u"HTTP://127.0.0.1:9/image/1"_s, true},
        {u"file:///etc/passwd"_s, false},
        {u"qrc:/Hv/DesignSystem/icon.png"_s, false},
        {u"data:image/png;base64,AAAA"_s, false},
        {u"https:///no-host"_s, false},
        {u"/etc/passwd"_s, false},
    };
    quint64 revision = 1;
    for (const auto &[text, kept] : cases) {
        MusicActivityDTO sent = activity();
        sent.playback.artworkURL = QUrl(text);
        signaling.push(state(sent, revision));
        ASSERT_TRUE(settleUntil([&] {
            // Waits for the revision, not for an activity, because from the second case on the
            // activity of the case before is already there.
            return store.latestRevision() == revision;
        }));
        ++revision;
        // A refused address costs only the artwork. The rest of the activity is kept.
        ASSERT_TRUE(store.hasActivity());
        EXPECT_EQ(store.activity()->playback.artworkURL.has_value(), kept) << text.toStdString();
    }
}

// A sample is the server's sending time minus the local time of arrival, so a delay on the way
// makes it too small. The largest sample is therefore the one with the least delay.
TEST_F(MusicActivityStoreTest, ClockSamplesKeepTheNewestEightAndTheLargestWins)
{
    MusicActivityStore &store = makeStore();
    for (int i = 0; i < 9; ++i) {
        // The first sample is the largest, and the ninth pushes it out.
        signaling.push(state(std::nullopt, quint64(i + 1), wallMs() + (i == 0 ? 500 : 10 * i)));
    }
    settle();
    EXPECT_EQ(store.roomClock().samplesMS().size(), 8);
    // The samples are 500, 10, 20 and so on up to 80. With the 500 pushed out, 80 is the largest
    // of the eight that remain; had it stayed, the offset would be 500.
    EXPECT_NEAR(store.roomClock().offsetMS(), 80, 6);
}

TEST_F(MusicActivityStoreTest, TheLeaderLeadsAndAFollowerIsJoinedAgainInARebuiltStore)
{
    MusicActivityStore &leader = makeStore(kLeader);
    signaling.push(state(activity(), 1));
    ASSERT_TRUE(settleUntil([&] {
        // The leader counts as joined from the state alone, with no call to join().
        return leader.isJoined();
    }));
    EXPECT_TRUE(leader.isLeader());
    // The task goes before the store, since its lambda refers to the store.
    running.clear();
    stores.clear();

    MusicActivityStore &follower = makeStore();
    signaling.push(state(activity(), 2));
    ASSERT_TRUE(settleUntil([&] {
        return follower.hasActivity();
    }));
    test::runTask(follower.join());
    EXPECT_TRUE(follower.isJoined());
    running.clear();
    // Only the store goes away here. The fixture's JoinedListening stays and carries the join over
    // to the store built further down.
    stores.clear();

    // Another app's record (its own object, not the process's) knows nothing of it.
    {
        const auto elsewhere = std::make_shared<JoinedListening>();
        MusicActivityStore other(kParty, kSession, kViewer, signaling, *music, true, clock, elsewhere);
        TaskHandle otherRun;
        // Declared after the store it runs, so at the end of the block the task is destroyed
        // first.
        otherRun.start([&other](std::stop_token token) {
            return other.run(std::move(token));
        });
        signaling.push(state(activity(), 3));
        ASSERT_TRUE(settleUntil([&] {
            return other.hasActivity();
        }));
        EXPECT_FALSE(other.isJoined());
        EXPECT_TRUE(elsewhere->isEmpty());
    }

    // The screen's task starts again: the new store finds the viewer joined.
    MusicActivityStore &rebuilt = makeStore();
    // Revision 3 was already used for the other store. Each store keeps its own latest revision,
    // so a new one still accepts it.
    signaling.push(state(activity(), 3));
    ASSERT_TRUE(settleUntil([&] {
        return rebuilt.isJoined();
    }));
    // A session started anew (another start time) is not the one joined; ending it pauses the follower.
    signaling.push(state(activity(kLeader, kSession, 2), 4));
    ASSERT_TRUE(settleUntil([&] {
        return !rebuilt.isJoined();
    }));
    // The viewer has to join the new session as well, because only a joined follower's player is
    // paused when the session ends.
    test::runTask(rebuilt.join());
    // Cleared so that the pause found below can only come from the end of the session.
    backend->calls.clear();
    signaling.push(state(std::nullopt, 5));
    // The pause comes first, then the joined state goes.
    ASSERT_TRUE(settleUntil([&] {
        return !rebuilt.hasActivity() && !rebuilt.isJoined();
    }));
    EXPECT_TRUE(backend->calls.contains(u"pause"_s));
}

TEST_F(MusicActivityStoreTest, AJoinWhileThePlayerIsBusyAlignsOnceItIsFree)
{
    MusicActivityStore &follower = makeStore();
    MusicActivityDTO other = activity();
    // The room plays track "2" while the player has "1", so aligning needs a "queue 2" call that
    // the log can show. The song must be in the catalog for that.
    other.playback.trackURI = u"2"_s;
    backend->catalog.insert(u"2"_s, musicSong(u"2"_s));
    signaling.push(state(other, 1));
    ASSERT_TRUE(settleUntil([&] {
        return follower.hasActivity();
    }));
    // A control of the player's own is still running when the user joins.
    backend->held = true;
    // The flag is shared with the detached coroutine, so it stays alive for as long as either side
    // needs it.
    auto playing = std::make_shared<bool>(false);
    hv::detach(test::flagWhenDone(music->perform(MusicCommandAction::Play, std::nullopt, std::nullopt), playing));
    ASSERT_TRUE(settleUntil([&] {
        return music->busy();
    }));
    auto joined = std::make_shared<bool>(false);
    hv::detach(test::flagWhenDone(follower.join(), joined));
    settle();
    // Time passes while the player is still held, so an alignment that merely waited for a short
    // delay would have run by now.
    clock->advance(200ms);
    settle();
    // Joining takes effect at once. Only the alignment of the player waits.
    EXPECT_TRUE(follower.isJoined());
    EXPECT_FALSE(backend->calls.contains(u"queue 2"_s)) << "nothing is aligned while the player is busy";
    // Lets the held play control finish. After that the waiting join can align the player and
    // complete.
    backend->release();
    ASSERT_TRUE(settleUntil([&] {
        return *joined && *playing;
    }));
    EXPECT_TRUE(backend->calls.contains(u"queue 2"_s)) << backend->calls.join(u", "_s).toStdString();
}

TEST_F(MusicActivityStoreTest, CommandsAreTakenInOnceAndQueuedByInstant)
{
    MusicActivityStore &store = makeStore(kLeader);
    // The state gives the wall time as the server's time, so the offset is about 0 and the
    // instants below can be written in wallMs().
    signaling.push(state(activity(), 1, wallMs()));
    ASSERT_TRUE(settleUntil([&] {
        return store.isJoined();
    }));
    const qint64 now = wallMs();
    // Arriving in this order as seeks to 1..4; they run as 2, 3, 4, 1.
    const QUuid first = QUuid::createUuid();
    signaling.push(room(MusicCommandAction::Seek, now + 5000, 1000, first));
    // A command without an instant runs at once, ahead of those that are planned.
    signaling.push(room(MusicCommandAction::Seek, std::nullopt, 2000));
    signaling.push(room(MusicCommandAction::Seek, now + 3000, 3000));
    // It has the same instant as the command before it, and equal instants keep the order of
    // arrival.
    signaling.push(room(MusicCommandAction::Seek, now + 3000, 4000));
    // The same command delivered again is dropped.
    signaling.push(room(MusicCommandAction::Seek, now + 5000, 1000, first));
    settle();
    // Goes 100 ms past the last instant, so the clock's small movements do not matter.
    clock->advance(5100ms);
    settle();
    QStringList seeks;
    for (const QString &call : backend->calls) {
        if (call.startsWith(u"seek"_s)) {
            seeks.append(call);
        }
    }
    // Four seeks for five pushes: a second "seek 1" would mean that the repeated id had been taken
    // in again.
    EXPECT_EQ(seeks, (QStringList{u"seek 2"_s, u"seek 3"_s, u"seek 4"_s, u"seek 1"_s}));
}

TEST_F(MusicActivityStoreTest, OnlyTheLeaderSkipsAndAWatcherRunsNothing)
{
    MusicActivityStore &watcher = makeStore();
    signaling.push(state(activity(), 1, wallMs()));
    ASSERT_TRUE(settleUntil([&] {
        return watcher.hasActivity();
    }));
    signaling.push(room(MusicCommandAction::Pause, std::nullopt));
    settle();
    EXPECT_FALSE(backend->calls.contains(u"pause"_s)) << "not joined";

    test::runTask(watcher.join());
    backend->calls.clear();
    // Next is pushed ahead of Pause, so once the pause has reached the player, Next has already
    // been dealt with. That makes the missing "next" call below conclusive.
    signaling.push(room(MusicCommandAction::Next, std::nullopt));
    signaling.push(room(MusicCommandAction::Pause, std::nullopt));
    ASSERT_TRUE(settleUntil([&] {
        return backend->calls.contains(u"pause"_s);
    }));
    EXPECT_FALSE(backend->calls.contains(u"next"_s)) << "a follower follows the leader's next track instead";
}

TEST_F(MusicActivityStoreTest, TheWorkerRunsAtTheInstantAFollowerDropsStaleCommandsAndWakesForAnEarlierOne)
{
    MusicActivityStore &store = makeStore();
    signaling.calibratedOffset = 0;
    signaling.push(state(activity(), 1));
    ASSERT_TRUE(settleUntil([&] {
        return store.hasActivity();
    }));
    test::runTask(store.join());
    ASSERT_TRUE(store.isJoined());
    ASSERT_FALSE(store.isLeader());
    // Lets the alignment started by the join finish, so that its calls are wiped by the clear
    // below and not mistaken for those of a command.
    settle();
    backend->calls.clear();
    test::MessageCapture log;
    const qint64 now = wallMs();
    // These two stand on either side of the limit: a follower drops a command 2001 ms late and
    // still runs one 2000 ms late. settle() does not move the clock, so the lateness is exact.
    signaling.push(room(MusicCommandAction::Seek, now - 2001, 1000));
    signaling.push(room(MusicCommandAction::Seek, now - 2000, 2000));
    settle();
    EXPECT_TRUE(log.contains(u"dropping stale command action=seek lateness_ms=2001"_s))
        << log.messages().join(u'\n').toStdString();
    EXPECT_FALSE(backend->calls.contains(u"seek 1"_s));
    EXPECT_TRUE(backend->calls.contains(u"seek 2"_s)) << "2000 ms late still runs";

    // While the worker sleeps for a command 5 s away, one for 1 s away comes and runs first, after about 1 s.
    backend->calls.clear();
    const qint64 later = wallMs();
    signaling.push(room(MusicCommandAction::Seek, later + 5000, 5000));
    // Gives the worker time to fall asleep on the 5 s command. Without this both could be queued
    // before it ever slept, and waking it would not be tested.
    settle();
    signaling.push(room(MusicCommandAction::Seek, later + 1000, 1000));
    // After 900 ms nothing is due. After 1100 ms the first seek has run, and after 5100 ms the
    // second, which was put back behind it and not lost.
    clock->advance(900ms);
    EXPECT_FALSE(backend->calls.contains(u"seek 1"_s));
    clock->advance(200ms);
    settle();
    EXPECT_TRUE(backend->calls.contains(u"seek 1"_s));
    EXPECT_FALSE(backend->calls.contains(u"seek 5"_s));
    clock->advance(4000ms);
    settle();
    EXPECT_TRUE(backend->calls.contains(u"seek 5"_s));
}

// The followers align with the leader's published playback: a control the leader dropped would be undone for the
// whole room, so the leader runs one that its machine was too slow to run in time. An instant that cannot be told
// from now is still dropped.
TEST_F(MusicActivityStoreTest, TheLeaderRunsALateCommandThatAFollowerWouldDrop)
{
    MusicActivityStore &store = joinedLeader();
    // Checked again because the helper records a failure without stopping the test.
    ASSERT_TRUE(store.isJoined());
    test::MessageCapture log;
    const qint64 now = wallMs();
    // The lateness would be now minus the smallest 64-bit number, which does not fit in 64 bits,
    // so there is no figure to judge this command by.
    signaling.push(room(MusicCommandAction::Pause, std::numeric_limits<qint64>::min()));
    // Both this and the next command are beyond the 2000 ms a follower allows. The one due earlier
    // runs first, so the seek comes before the play.
    signaling.push(room(MusicCommandAction::Seek, now - 2500, 3000));
    signaling.push(room(MusicCommandAction::Play, now - 2001));
    // Each control waits for the player to settle before the next, so the clock moves meanwhile: the logged lateness
    // grows by those waits.
    ASSERT_TRUE(settleUntil([&] {
        return backend->calls.contains(u"play"_s) && !music->busy();
    })) << backend->calls.join(u", "_s).toStdString();
    // The filter leaves out other calls, such as queueing. That "pause" is not in the list shows
    // that the command with the impossible instant never reached the player.
    EXPECT_EQ(backend->calls.filter(QRegularExpression(u"^(seek|play|pause)"_s)),
              (QStringList{u"seek 3"_s, u"play"_s}));
    for (const char *action : {"seek", "play"}) {
        EXPECT_EQ(log.messages()
                      .filter(u"running late command as the leader action=%1 lateness_ms="_s.arg(QLatin1String(action)))
                      .size(),
                  1)
            << log.messages().join(u'\n').toStdString();
    }
    EXPECT_EQ(log.messages().filter(u"dropping stale command action=pause"_s).size(), 1);
}

TEST_F(MusicActivityStoreTest, CommandsPlannedYearsAheadAreRefusedAndTheWorkerStillRuns)
{
    MusicActivityStore &store = joinedLeader();
    ASSERT_TRUE(store.isJoined());
    test::MessageCapture log;
    const qint64 now = wallMs();
    // A 365-day year is 31,536,000,000 ms. Three hundred of them make about 9.46e18 ns, more than
    // the 9.22e18 that a signed 64-bit count can hold.
    constexpr qint64 kYearMS = 365LL * 24 * 3600 * 1000;
    // Past the nanosecond range of a sleep (about 292 years), at the end of the 64-bit range, and just past the window.
    for (const qint64 executeAt :
         {now + 300 * kYearMS, std::numeric_limits<qint64>::max(), now + MusicRoomCommands::kFarthestAheadMS + 1000}) {
        signaling.push(room(MusicCommandAction::Pause, executeAt));
    }
    // Exactly at the edge of the window, which still counts as inside. One second further is
    // refused above.
    signaling.push(room(MusicCommandAction::Seek, now + MusicRoomCommands::kFarthestAheadMS, 7000));
    settle();
    EXPECT_EQ(log.messages().filter(u"refusing command action=pause"_s).size(), 3)
        << log.messages().join(u'\n').toStdString();
    ASSERT_EQ(store.commands().scheduledIDs().size(), 1) << "the one inside the window waits";
    clock->advance(std::chrono::milliseconds(MusicRoomCommands::kFarthestAheadMS + 100));
    settle();
    // The worker slept to the end of the window and ran the seek, so the refused commands neither
    // stopped it nor blocked its queue.
    EXPECT_TRUE(backend->calls.contains(u"seek 7"_s));
    EXPECT_FALSE(backend->calls.contains(u"pause"_s));
    EXPECT_TRUE(store.commands().scheduledIDs().isEmpty());
}

TEST_F(MusicActivityStoreTest, AFailedControlShowsTheProvidersSentenceUntilOneSucceeds)
{
    MusicActivityStore &store = makeStore(kLeader);
    signaling.push(state(activity(), 1));
    ASSERT_TRUE(settleUntil([&] {
        return store.isJoined();
    }));
    // Each play fails with this sentence until the entry is removed. The store puts its own
    // sentence in front of what the provider says.
    backend->failures.insert(u"play"_s, u"The network is down."_s);
    signaling.push(room(MusicCommandAction::Play, std::nullopt));
    ASSERT_TRUE(settleUntil([&] {
        return !store.lastErrorText().isEmpty();
    }));
    EXPECT_TRUE(store.lastErrorText().startsWith(u"Couldn't apply the shared music control. "_s))
        << store.lastErrorText().toStdString();
    backend->failures.clear();
    // A different control is enough to clear the message; the failed play does not have to be
    // repeated.
    signaling.push(room(MusicCommandAction::Pause, std::nullopt));
    EXPECT_TRUE(settleUntil([&] {
        return store.lastErrorText().isEmpty();
    }));
}

TEST_F(MusicActivityStoreTest, ThreeQuickPublishesSendTheFirstAndTheNewest)
{
    MusicActivityStore &store = makeStore(kLeader);
    signaling.push(state(activity(), 1));
    ASSERT_TRUE(settleUntil([&] {
        return store.isLeader();
    }));
    // Replies are held back, so the first sync stays under way while the other publishes come in.
    signaling.hold();
    MusicPlaybackDTO playback = activity().playback;
    for (const QString &uri : {u"a"_s, u"b"_s, u"c"_s}) {
        playback.trackURI = uri;
        detach(store.leaderPlayback().publish(playback));
    }
    // Checked with no event processing in between: the first publish sends at once, and the others
    // only leave their playback behind for later.
    EXPECT_EQ(signaling.calls, QStringList{u"sync a"_s});
    // The reply to "a" frees the publisher, which then sends what is waiting. By then "c" has
    // replaced "b".
    signaling.release();
    ASSERT_TRUE(settleUntil([&] {
        return signaling.calls.size() == 2;
    }));
    // The second sync needs its reply too before isPublishing() turns false.
    signaling.release();
    settle();
    EXPECT_EQ(signaling.calls, (QStringList{u"sync a"_s, u"sync c"_s}));
    EXPECT_FALSE(store.leaderPlayback().isPublishing());

    // A follower publishes nothing.
    running.clear();
    stores.clear();
    signaling.calls.clear();
    MusicActivityStore &follower = makeStore();
    signaling.push(state(activity(), 2));
    ASSERT_TRUE(settleUntil([&] {
        return follower.hasActivity();
    }));
    // Awaited to its end, so the empty call log means that the follower sent nothing, not that the
    // sync was still to come.
    test::runTask(follower.leaderPlayback().publish(playback));
    EXPECT_TRUE(signaling.calls.isEmpty());
}

TEST_F(MusicActivityStoreTest, TheWatchdogEndsAfterItsGraceUnlessPlaybackComesBack)
{
    struct Case
    {
        // A connected player gets 3 seconds to bring playback back, a disconnected one 15.
        const char *name;
        bool connected;
        std::chrono::milliseconds grace;
    };
    for (const Case &c : {Case{"connected", true, 3000ms}, Case{"disconnected", false, 15000ms}}) {
        SCOPED_TRACE(c.name);
        // Each pass starts with a new store and an empty call log, so an "end" from the pass
        // before cannot be taken for this one's.
        running.clear();
        stores.clear();
        signaling.calls.clear();
        if (!c.connected) {
            music->disconnect();
        }
        MusicActivityStore &store = makeStore(kLeader);
        signaling.push(state(activity(), 1));
        ASSERT_TRUE(settleUntil([&] {
            return store.isLeader();
        }));
        backend->current.reset();
        // Only a connected facade can ask the player and notice that the song is gone.
        if (c.connected) {
            ASSERT_TRUE(test::driveMusic(*clock, music->refresh()));
        }
        // The argument says whether the player is disconnected, while watchdogConnectionState()
        // says whether it is connected, hence the negation here and none below.
        store.leaderPlayback().becameUnavailable(!c.connected);
        EXPECT_EQ(store.leaderPlayback().watchdogConnectionState(), c.connected);
        // One millisecond short of the grace, 2999 or 14999 ms, the session must still be running.
        clock->advance(c.grace - 1ms);
        settle();
        EXPECT_FALSE(signaling.calls.contains(u"end"_s));
        // Arming again for the same state keeps the first deadline.
        store.leaderPlayback().becameUnavailable(!c.connected);
        // One more millisecond reaches the first deadline. If arming again had started a new one,
        // the session would go on for another whole grace.
        clock->advance(1ms);
        ASSERT_TRUE(settleUntil([&] {
            return signaling.calls.contains(u"end"_s);
        }));
        EXPECT_FALSE(store.hasActivity());
        // Puts the song back, and the connection where it was cut, so that the next part finds the
        // player as SetUp left it.
        backend->current = musicSong(u"1"_s);
        if (!c.connected) {
            music->connect();
            ASSERT_TRUE(test::settleMusicWithin(*clock, [&] {
                return music->isConnected();
            }));
        }
    }

    // Playback that comes back disarms it.
    running.clear();
    stores.clear();
    signaling.calls.clear();
    MusicActivityStore &store = makeStore(kLeader);
    signaling.push(state(activity(), 1));
    ASSERT_TRUE(settleUntil([&] {
        return store.isLeader();
    }));
    store.leaderPlayback().becameUnavailable(false);
    clock->advance(2000ms);
    store.leaderPlayback().recovered();
    // Together with the 2000 ms before, this is 7 seconds, well past the 3 seconds the watchdog
    // was armed for.
    clock->advance(5000ms);
    settle();
    EXPECT_FALSE(signaling.calls.contains(u"end"_s));
    EXPECT_EQ(store.leaderPlayback().watchdogConnectionState(), std::nullopt);
}

TEST_F(MusicActivityStoreTest, FailuresBecomeOneSentence)
{
    MusicActivityStore &store = makeStore();
    // Nothing to share.
    backend->current.reset();
    // The facade has to see the empty player first; until then it could still offer the old song.
    ASSERT_TRUE(test::driveMusic(*clock, music->refresh()));
    test::runTask(store.start());
    EXPECT_EQ(store.lastErrorText(), u"Start playing something in Apple Music first."_s);
    // With nothing to share, start() gives up before it sends a request.
    EXPECT_TRUE(signaling.calls.isEmpty());

    backend->current = musicSong(u"1"_s);
    ASSERT_TRUE(test::driveMusic(*clock, music->refresh()));
    struct Case
    {
        std::exception_ptr failure;
        QString sentence;
    };
    // A sentence from the server is shown as it is. A timeout has no words for the user, so
    // start() uses a general one.
    for (const Case &c :
         {Case{std::make_exception_ptr(SignalingFailure::server(u"Ada is already playing."_s)),
               u"Ada is already playing."_s},
          Case{std::make_exception_ptr(SignalingFailure::timeout()), u"Can't start listening together right now."_s}}) {
        signaling.failNext = c.failure;
        test::runTask(store.start());
        EXPECT_EQ(store.lastErrorText(), c.sentence);
        // A failed start must release the store again, or the user could not try a second time.
        EXPECT_FALSE(store.busy());
        EXPECT_FALSE(store.hasActivity());
    }

    // command() and end() act on a running session, so there has to be one before their failures
    // can be looked at.
    signaling.push(state(activity(), 1));
    ASSERT_TRUE(settleUntil([&] {
        return store.hasActivity();
    }));
    signaling.failNext = std::make_exception_ptr(SignalingFailure::notConnected());
    test::runTask(store.command(MusicCommandAction::Pause));
    EXPECT_EQ(store.lastErrorText(), u"Can't control the room's music right now."_s);
    signaling.failNext = std::make_exception_ptr(
        SignalingFailure::server(u"Ada started listening together, so only they can stop it."_s));
    test::runTask(store.end());
    EXPECT_EQ(store.lastErrorText(), u"Ada started listening together, so only they can stop it."_s);
    // Only an end the server accepts removes the session. After a refusal it goes on.
    EXPECT_TRUE(store.hasActivity());

    // Another provider selected than the room's.
    music->unlockRoomProvider();
    music->setSelectedProvider(MusicProviderID::Spotify);
    test::runTask(store.command(MusicCommandAction::Play));
    EXPECT_EQ(store.lastErrorText(), u"Reconnect Apple Music to control this session."_s);
}

TEST_F(MusicActivityStoreTest, StartLeadsTheSessionItStarted)
{
    MusicActivityStore &store = makeStore(kViewer);
    // The reply names the viewer as the one who started the session. No state is pushed in this
    // test, so leading and being joined both follow from the reply alone.
    signaling.startReply = activity(kViewer);
    test::runTask(store.start());
    // The call carries the provider and the id of the song that the player has loaded.
    EXPECT_EQ(signaling.calls, QStringList{u"start appleMusic 1"_s});
    EXPECT_TRUE(store.isLeader());
    EXPECT_TRUE(store.isJoined());
    EXPECT_EQ(store.lastErrorText(), QString());
    EXPECT_EQ(music->roomProvider(), MusicProviderID::AppleMusic);
}

} // namespace
} // namespace hv
