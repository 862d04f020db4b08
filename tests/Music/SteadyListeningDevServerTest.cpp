// Members listen together through the devserver, each through a listening-session store on the real signaling
// client and a Spotify provider whose player is a timed player on a private bus, answering after a delay the test
// sets: in steady play a follower's player is never seeked and stays within 100 ms of the leader's by the players'
// own clocks, under slow players and under a window thread held busy; a seek by the leader is followed at once.
#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "Async/TaskHandle.h"
#include "Music/MusicActivityStore.h"
#include "Music/MusicService.h"
#include "Platform/MprisPlayer.h"
#include "TimedMprisPlayer.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>

#include <iostream>
#include <random>
#include <thread>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::DevServer;
using test::TimedMprisPlayer;

// The follower starts on the other track, so seeing it on this one shows that joining loaded the
// leader's track.
const QString kLeadersTrack = u"spotify:track:lead111"_s;
const QString kOtherTrack = u"spotify:track:other22"_s;
// Ten minutes leaves room before the end. The leader starts at 30 s, is watched for 30 s and jumps
// 60 s on, so it stands a little past 120 s. At the end positions are clamped to the length, and
// two players stopped there would show an offset of 0 whatever their drift.
constexpr qint64 kTrackMs = 600'000;
//! How long play is watched: a follower that seeks when it should not did so within 20 s.
constexpr qint64 kSteadyMs = 30'000;
// Compared with the absolute offset, so being ahead counts like being behind. The same bound
// decides when a join has settled and whether steady play held.
constexpr qint64 kTrueOffsetBoundMs = 100;

// Gives the follower's log as failure text, timed from `sinceMs`: a call that took effect 250 ms
// after it is printed with "+250 ms" and the position it left. Earlier calls are left out.
std::string journal(const TimedMprisPlayer &player, qint64 sinceMs)
{
    QStringList lines;
    for (const auto &call : player.calls()) {
        if (call.atMs >= sinceMs) {
            lines.append(u"+%1 ms %2 -> %3"_s.arg(call.atMs - sinceMs).arg(call.text).arg(call.positionAfterMs));
        }
    }
    return lines.join(u"; "_s).toStdString();
}

// The token is taken by value because a coroutine keeps its own copy of such a parameter; a
// reference could outlive the string it points to.
QCoro::Task<std::optional<QString>> tokenOf(QString token)
{
    co_return token;
}

// One user with everything it runs. Fields are destroyed in reverse order, so the task goes before
// the store it runs, and the store before the music service and channels it was built on. Keep
// that order when adding a field.
struct Member
{
    QString token;
    UserID id;
    test::DevServerChannels channels;
    std::unique_ptr<TimedMprisPlayer> player;
    std::unique_ptr<MusicService> music;
    std::unique_ptr<MusicActivityStore> store;
    // The fingerprint seen at the last state change, empty until the first one, so the first real
    // fingerprint counts as a change.
    std::optional<QString> fingerprint;
    TaskHandle running;
};

struct Pair
{
    std::chrono::milliseconds delay{0};
    PartyID party;
    SessionID session;
    std::unique_ptr<Member> leader;
    std::unique_ptr<Member> follower;

    //! The follower's player minus the leader's at one instant of their clocks.
    qint64 trueOffsetMs() const
    {
        // The clock is read once for both players. Two readings would add the time between them to
        // the result. With the follower at 42 030 ms and the leader at 42 000 ms the offset is 30;
        // a negative one means the follower is behind.
        const qint64 now = TimedMprisPlayer::steadyNowMs();
        return follower->player->positionAtMs(now) - leader->player->positionAtMs(now);
    }
};

class SteadyListeningDevServerTest : public ::testing::Test
{
protected:
    // Both skips come before anything is started. TearDown still runs after a skip or a failed
    // assertion here, and then finds no pairs.
    void SetUp() override
    {
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        if (!test::PrivateDBus::available()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        ASSERT_TRUE(settingsDir.isValid());
        ASSERT_TRUE(bus.start());
        ASSERT_TRUE(server.start());
    }

    void TearDown() override
    {
        // The order matters: the run task holds a plain pointer to the store, and the store was
        // given the music service and the features channel by reference. So the task is cancelled
        // first, then the store goes, then the music service, and the signaling client is stopped
        // last.
        for (auto &pair : pairs) {
            for (Member *member : {pair->leader.get(), pair->follower.get()}) {
                // A pair is added to the list before its members are made, so one left half-built
                // by an exception has an empty slot here.
                if (!member) {
                    continue;
                }
                member->running.cancel();
                member->store.reset();
                member->music.reset();
                if (member->channels.signaling) {
                    test::runTask(member->channels.signaling->stop());
                }
            }
        }
    }

    QJsonObject control(const QByteArray &method, const QString &path, const QJsonObject &body)
    {
        const auto reply = server.request(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // An ASSERT cannot be used in a function that returns a value, so a refused request is
        // recorded with the server's answer and the test goes on with whatever JSON came back.
        EXPECT_EQ(reply.status, 200) << path.toStdString() << " " << reply.body.toStdString();
        return reply.json().object();
    }

    std::unique_ptr<Member> makeMember(const QString &name, std::chrono::milliseconds delay)
    {
        auto member = std::make_unique<Member>();
        const auto reply = control("POST", u"/_test/users"_s, {{u"display_name"_s, name}});
        member->token = reply[u"token"_s].toString();
        member->id = UserID(QUuid(reply[u"user"_s][u"id"_s].toString()));
        // The counter keeps bus names, connection names and settings files apart: the first member
        // gets timed1, player1 and client1. The player and its client sit on separate connections,
        // so their calls travel over the bus as between two processes.
        const QString playerName = u"org.mpris.MediaPlayer2.timed%1"_s.arg(++connections);
        member->player = std::make_unique<TimedMprisPlayer>(bus.connect(u"player%1"_s.arg(connections)), playerName);
        EXPECT_TRUE(member->player->isServing());
        member->player->setDelay(delay);
        member->player->addTrack(kLeadersTrack, u"Lead"_s, u"Ada"_s, kTrackMs);
        member->player->addTrack(kOtherTrack, u"Other"_s, u"Bea"_s, kTrackMs);

        MusicService::Platform platform;
        platform.spotify.player =
            std::make_shared<MprisPlayer>(bus.connect(u"client%1"_s.arg(connections)), playerName, 1000ms);
        platform.spotify.clock = clock;
        // Each member has its own settings file, so what one member's provider stores is not read
        // by another's.
        platform.spotify.defaults = UserDefaults::atPath(settingsDir.filePath(playerName + u".conf"_s));
        const QUrl local(u"http://127.0.0.1:8000"_s);
        member->music =
            std::make_unique<MusicService>(AppConfig(local, local, u"c"_s, QUrl()), nullptr, std::move(platform));
        member->music->setSelectedProvider(MusicProviderID::Spotify);
        return member;
    }

    //! A party of two whose players answer after `delay`, the leader playing its track 30 s in and the follower
    //! another one; both connected and watching their players as the in-call screen does.
    Pair &makePair(std::chrono::milliseconds delay)
    {
        // The list holds pointers, so the reference returned here stays valid when a later pair
        // makes the vector grow.
        auto &pair = *pairs.emplace_back(std::make_unique<Pair>());
        pair.delay = delay;
        pair.leader = makeMember(u"Ada"_s, delay);
        pair.follower = makeMember(u"Bea"_s, delay);
        const QString partyText =
            control("POST",
                    u"/_test/parties"_s,
                    {{u"creator_user_id"_s, pair.leader->id.description()},
                     {u"member_user_ids"_s, QJsonArray{pair.follower->id.description()}}})[u"id"_s]
                .toString();
        pair.party = PartyID(QUuid(partyText));
        // Both players are loaded before the music services connect, so the first read already
        // finds a track. They differ in track and stand 20 s apart, so the pair cannot look in
        // step before the follower joins.
        pair.leader->player->load(kLeadersTrack, 30'000, true);
        pair.follower->player->load(kOtherTrack, 10'000, true);
        for (Member *member : {pair.leader.get(), pair.follower.get()}) {
            member->channels = test::connectChannels(server.baseUrl(), network);
            // The token is captured by value, since this function is kept by the channel and may
            // be called after the loop has moved on.
            member->channels.features->start([token = member->token] {
                return tokenOf(token);
            });
            EXPECT_TRUE(test::runUntil(
                [&] {
                    return member->channels.features->isConnected();
                },
                10s));
            const PartyDTO joined = test::runTask(member->channels.features->joinParty(pair.party), 10s);
            EXPECT_TRUE(joined.liveSession.has_value());
            // The session must be known before the store is built below, which takes its id. An
            // absent session is recorded as a failure without leaving the function, hence the
            // second check.
            if (joined.liveSession) {
                pair.session = joined.liveSession->id;
            }
            member->music->connect();
            EXPECT_TRUE(test::runUntil(
                [&] {
                    // Waiting for a first playback as well as the connection means the store is
                    // built on a service that already knows what its player is doing.
                    return member->music->isConnected() && member->music->playback().has_value();
                },
                10s));
            member->music->startPolling();
            member->store = std::make_unique<MusicActivityStore>(pair.party,
                                                                 pair.session,
                                                                 member->id,
                                                                 *member->channels.features,
                                                                 *member->music,
                                                                 true,
                                                                 clock,
                                                                 joinedListening);
            // The in-call screen's rule: whatever worth sending changed is published (the store sends only for its
            // leader).
            QObject::connect(member->music.get(), &MusicService::stateChanged, member->store.get(), [member] {
                // The store is the connection's context object, so resetting it in TearDown also
                // ends the connection, and this never reaches through an empty `store`.
                const auto fingerprint = member->music->syncFingerprint();
                // The exchange stores the new fingerprint and compares it with the one before, so
                // a repeated signal with nothing new publishes nothing. It is stored even when
                // there is no playback to share; the next attempt then waits for another change.
                if (fingerprint != std::exchange(member->fingerprint, fingerprint)) {
                    if (const auto playback = member->music->sharedPlayback()) {
                        hv::detach(member->store->leaderPlayback().publish(*playback));
                    }
                }
            });
            // The task works on a plain pointer, which holds only because TearDown cancels it
            // before resetting the store.
            member->running.start([store = member->store.get()](std::stop_token stop) {
                return store->run(std::move(stop));
            });
        }
        return pair;
    }

    //! The leader starts, the follower joins, and its player is brought to the leader's track and position.
    void listenTogether(Pair &pair)
    {
        // The leader has to start first: the follower can join only an activity that has reached
        // its own store, which is waited for below. A failed ASSERT leaves just this helper, so
        // callers check HasFatalFailure() before going on.
        test::runTask(pair.leader->store->start(), 10s);
        ASSERT_EQ(pair.leader->store->lastErrorText().toStdString(), "");
        ASSERT_TRUE(test::runUntil(
            [&] {
                return pair.follower->store->hasActivity();
            },
            10s));
        test::runTask(pair.follower->store->join(), 15s);
        ASSERT_TRUE(pair.follower->store->isJoined());
        ASSERT_TRUE(test::runUntil(
            [&] {
                // The offset compares positions alone and says nothing of the track, so the track
                // and the playing state are checked beside it.
                return pair.follower->player->current() == kLeadersTrack && pair.follower->player->isPlaying()
                       && std::abs(pair.trueOffsetMs()) < kTrueOffsetBoundMs;
            },
            15s))
            << "delay " << pair.delay.count() << " ms: follower at " << pair.trueOffsetMs() << " ms from the leader";
    }

    struct Watch
    {
        qint64 worstOffsetMs = 0;
        int seeks = 0;
    };

    //! Watches `ms` of play: the worst true offset of each pair's follower, and the seeks its player got.
    std::vector<Watch> watchPlay(qint64 ms)
    {
        // Results, earlier counts and pairs share one index, so no pair may be added while play is
        // watched.
        std::vector<Watch> watched(pairs.size());
        // Counts over the whole log, including the seeks that joining caused. The number reported
        // is the difference: 2 before and 2 after gives 0. Both ways of moving a player are
        // counted, to a position and by a distance.
        const auto seeksSoFar = [](const Pair &pair) {
            return pair.follower->player->count(u"SetPosition"_s) + pair.follower->player->count(u"Seek"_s);
        };
        std::vector<int> before;
        for (const auto &pair : pairs) {
            before.push_back(seeksSoFar(*pair));
        }
        const qint64 from = TimedMprisPlayer::steadyNowMs();
        // The condition doubles as the sampler: each time it is polled it measures every pair, and
        // it turns true once `ms` have passed. An offset between two polls is not seen.
        test::runUntil([&] {
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                watched[i].worstOffsetMs = std::max(watched[i].worstOffsetMs, std::abs(pairs[i]->trueOffsetMs()));
            }
            return TimedMprisPlayer::steadyNowMs() - from >= ms;
        });
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            watched[i].seeks = seeksSoFar(*pairs[i]) - before[i];
            std::cout << "[ steady   ] delay " << pairs[i]->delay.count() << " ms: worst true offset "
                      << watched[i].worstOffsetMs << " ms, " << watched[i].seeks << " seeks in " << ms << " ms"
                      << std::endl;
        }
        return watched;
    }

    QTemporaryDir settingsDir;
    test::PrivateDBus bus;
    DevServer server;
    QNetworkAccessManager network;
    // One clock and one JoinedListening are handed to the stores of all members.
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<JoinedListening> joinedListening = std::make_shared<JoinedListening>();
    // Declared after the bus, the server and the network manager, so the members are destroyed
    // while those still exist.
    std::vector<std::unique_ptr<Pair>> pairs;
    int connections = 0;
};

TEST_F(SteadyListeningDevServerTest, SlowPlayersAreNeverSeekedInSteadyPlay)
{
    // With 200 ms a read is taken 100 ms after it arrives and answered 100 ms later, so the
    // position is already 100 ms old when the answer leaves. Taking it as current would use up the
    // whole bound. The 0 ms pair shows the same play without that effect.
    for (const auto delay : {0ms, 50ms, 200ms}) {
        listenTogether(makePair(delay));
        if (HasFatalFailure()) {
            return;
        }
    }
    // All three pairs play side by side, so a single watch covers every delay.
    const std::vector<Watch> watched = watchPlay(kSteadyMs);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(pairs[i]->delay.count());
        EXPECT_EQ(watched[i].seeks, 0);
        EXPECT_LT(watched[i].worstOffsetMs, kTrueOffsetBoundMs);
    }
}

TEST_F(SteadyListeningDevServerTest, ABusyWindowCausesNoSeekAndTheLeadersSeekIsFollowedAtOnce)
{
    Pair &pair = makePair(50ms);
    listenTogether(pair);
    if (HasFatalFailure()) {
        return;
    }
    // The window thread is held for 300 ms at moments drawn from a fixed seed, as a busy app's is.
    std::mt19937 random(65);
    QTimer busy;
    // The timer fires once and is armed again after the sleep, so holds never pile up: 300 ms
    // blocked, then 200 to 1500 ms free. The sleep blocks the thread that runs both clients, while
    // the players keep time on threads of their own.
    busy.setSingleShot(true);
    QObject::connect(&busy, &QTimer::timeout, [&] {
        std::this_thread::sleep_for(300ms);
        busy.start(std::uniform_int_distribution<int>(200, 1500)(random));
    });
    busy.start(500);
    const Watch steady = watchPlay(kSteadyMs).front();
    EXPECT_EQ(steady.seeks, 0);
    EXPECT_LT(steady.worstOffsetMs, kTrueOffsetBoundMs);

    // The leader seeks a minute on: the room's seek lands on both players, and at most one correction follows.
    const qint64 from = TimedMprisPlayer::steadyNowMs();
    // The target is taken from the leader's position at `from`: at 65 000 ms it becomes 125 000.
    // The same instant later marks where counting the follower's seeks begins.
    const qint64 target = pair.leader->player->positionAtMs(from) + 60'000;
    test::runTask(pair.leader->store->command(MusicCommandAction::Seek, target), 10s);
    ASSERT_TRUE(test::runUntil(
        [&] {
            // The leader plays on past the target while this waits, so it gets 5 s of room: 128
            // 000 still passes for a target of 125 000. The follower is held to the tight bound
            // against the leader, not against the target.
            return std::abs(pair.leader->player->positionAtMs(TimedMprisPlayer::steadyNowMs()) - target) < 5'000
                   && std::abs(pair.trueOffsetMs()) < kTrueOffsetBoundMs;
        },
        10s))
        << "follower at " << pair.trueOffsetMs() << " ms from the leader";
    const Watch after = watchPlay(5'000).front();
    // Counted from the leader's seek, so it spans both the settling and the five seconds watched.
    // `after.seeks` covers only those five seconds, and must be 0 because any correction belongs
    // to the settling.
    const int followerSeeks = pair.follower->player->count(u"SetPosition"_s, from);
    std::cout << "[ seek     ] the follower's player got " << followerSeeks << " seeks for the leader's one"
              << std::endl;
    EXPECT_GE(followerSeeks, 1);
    EXPECT_LE(followerSeeks, 2) << "the room's seek and at most one correction";
    EXPECT_EQ(after.seeks, 0) << journal(*pair.follower->player, from);
    EXPECT_LT(after.worstOffsetMs, kTrueOffsetBoundMs);
    busy.stop();
}

} // namespace
} // namespace hv
