// Two members of a hang listen together through the devserver, each through a listening-session store on the real
// signaling client and a music facade whose player is a fake music service, on the real clock: the server's
// scheduled controls land on both players at one server-clock instant.
#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "Async/TaskHandle.h"
#include "FakeMusicKitBackend.h"
#include "Music/MusicActivityStore.h"
#include "Music/MusicService.h"
#include "MusicTestSupport.h"
#include "Platform/MprisPlayer.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/MessageCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <cmath>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::DevServer;
using test::runTask;
using test::runUntil;

// The token comes in by value, so the coroutine frame holds its own copy. A reference could dangle
// once the lambda that passed it has gone.
QCoro::Task<std::optional<QString>> listeningTokenOf(QString token)
{
    co_return token;
}

//! The channel's music requests, counted on their way through.
class CountingMusicSignaling final : public MusicSignaling
{
public:
    // Only a reference to the inner channel is kept, so the inner object has to outlive this
    // wrapper. In Listener the channels are declared before the wrapper and therefore destroyed
    // after it.
    explicit CountingMusicSignaling(MusicSignaling &inner)
        : m_inner(inner)
    { }
    QCoro::Task<std::optional<MusicActivityDTO>> startMusicActivity(PartyID party,
                                                                    SessionID session,
                                                                    MusicProviderID provider,
                                                                    MusicPlaybackDTO playback,
                                                                    std::stop_token token) override
    {
        return m_inner.startMusicActivity(party, session, provider, std::move(playback), token);
    }
    QCoro::Task<std::optional<MusicActivityDTO>>
    syncMusicActivity(PartyID party, SessionID session, MusicPlaybackDTO playback, std::stop_token token) override
    {
        // This is a plain function and not a coroutine, so the count goes up as soon as the store
        // makes the call. A sync that fails or is still waiting for its reply is counted too.
        ++syncs;
        return m_inner.syncMusicActivity(party, session, std::move(playback), token);
    }
    QCoro::Task<void> sendMusicCommand(PartyID party,
                                       SessionID session,
                                       MusicCommandAction action,
                                       std::optional<qint64> positionMS,
                                       std::stop_token token) override
    {
        return m_inner.sendMusicCommand(party, session, action, positionMS, token);
    }
    QCoro::Task<std::optional<MusicActivityDTO>>
    endMusicActivity(PartyID party, SessionID session, std::stop_token token) override
    {
        return m_inner.endMusicActivity(party, session, token);
    }
    AsyncChannel<MusicSignal> musicSignals(PartyID party) override { return m_inner.musicSignals(party); }
    std::optional<double> musicServerClockOffsetMS() override { return m_inner.musicServerClockOffsetMS(); }

    // Starts at zero but also takes in the syncs sent while the members get together, so a test
    // that counts resets it first.
    int syncs = 0;

private:
    MusicSignaling &m_inner;
};

// One member of the party with everything that belongs to them. The order of the fields matters:
// the store refers to the signaling wrapper and the music facade, so it is declared after both and
// destroyed before them.
struct Listener
{
    QString token;
    UserID id;
    test::DevServerChannels channels;
    std::unique_ptr<CountingMusicSignaling> signaling;
    std::shared_ptr<test::FakeMusicKitBackend> backend = std::make_shared<test::FakeMusicKitBackend>();
    std::unique_ptr<MusicService> music;
    std::unique_ptr<MusicActivityStore> store;
    // Holds the store's run() loop. Its lambda has a bare pointer to the store, so the task has to
    // be cancelled before the store is reset.
    TaskHandle running;
    //! When each pause reached the player, on the local wall clock in milliseconds.
    QList<qint64> pausedAtMS;
};

class MusicActivityStoreDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here leaves SetUp at once and the test body does not run, but gtest still calls
        // TearDown, which then finds no listeners.
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(settingsDir.isValid());
        ASSERT_TRUE(server.start());
        QJsonArray ids;
        for (const QString &name : {u"Ada"_s, u"Bea"_s}) {
            // Each Listener sits behind its own pointer, so its address stays the same when the
            // vector grows. The pause callback and the store depend on that. Index 0 is Ada and
            // index 1 is Bea throughout the tests.
            auto &listener = listeners.emplace_back(std::make_unique<Listener>());
            const auto reply = control("POST", u"/_test/users"_s, {{u"display_name"_s, name}});
            listener->token = reply[u"token"_s].toString();
            listener->id = UserID(QUuid(reply[u"user"_s][u"id"_s].toString()));
            ids.append(reply[u"user"_s][u"id"_s].toString());
        }
        // Both user ids must exist before the party can name its creator and its member, which is
        // why the users are created in a loop of their own.
        const QString partyText =
            control("POST",
                    u"/_test/parties"_s,
                    {{u"creator_user_id"_s, ids[0]}, {u"member_user_ids"_s, QJsonArray{ids[1]}}})[u"id"_s]
                .toString();
        party = PartyID(QUuid(partyText));

        for (auto &listener : listeners) {
            listener->channels = test::connectChannels(server.baseUrl(), network);
            const QString token = listener->token;
            listener->channels.features->start([token] {
                return listeningTokenOf(token);
            });
            // Joining is a request over the connection, so the connection has to be up first.
            ASSERT_TRUE(runUntil(
                [&] {
                    return listener->channels.features->isConnected();
                },
                10s));
            const PartyDTO joined = runTask(listener->channels.features->joinParty(party), 10s);
            ASSERT_TRUE(joined.liveSession.has_value());
            // Written once for each listener, so each store below is built with the session id
            // that its own member's join returned.
            session = joined.liveSession->id;
            listener->signaling = std::make_unique<CountingMusicSignaling>(*listener->channels.features);

            // The settings file is named after the member's token, so the two facades do not read
            // or overwrite each other's settings.
            listener->music = test::makeAppleMusicFacade(clock,
                                                         listener->backend,
                                                         settingsDir.filePath(listener->token + u".conf"_s));
            // The player gets its song, status and position before connect(), because the wait
            // below needs playback() to hold a value and Ada's start() needs something to share.
            listener->backend->current = MusicKitSong{u"1440857781"_s,
                                                      u"Blue"_s,
                                                      u"Ada"_s,
                                                      u"Sky"_s,
                                                      u"ISRC1"_s,
                                                      240,
                                                      server.url(u"/art/1.jpg"_s)};
            listener->backend->status = MusicKitPlaybackStatus::Playing;
            listener->backend->time = 30;
            Listener *raw = listener.get();
            listener->backend->onPause = [raw, this] {
                raw->pausedAtMS.append(wallMs());
            };
            listener->music->connect();
            ASSERT_TRUE(runUntil(
                [&] {
                    return listener->music->isConnected() && listener->music->playback().has_value();
                },
                5s));
            // The store is created only after its member is connected, has joined the party and
            // has a player with playback, since it takes the session id, the signaling and the
            // facade as they are now.
            listener->store = std::make_unique<MusicActivityStore>(party,
                                                                   session,
                                                                   listener->id,
                                                                   *listener->signaling,
                                                                   *listener->music,
                                                                   true,
                                                                   clock,
                                                                   joinedListening);
            listener->running.start([store = listener->store.get()](std::stop_token stop) {
                return store->run(std::move(stop));
            });
        }
    }
    // The order is fixed: first the run loop stops, then the store it works on goes, and last the
    // connection below them is closed. It must also cope with a SetUp that stopped halfway.
    void TearDown() override
    {
        for (auto &listener : listeners) {
            listener->running.cancel();
            listener->store.reset();
            // Still null when SetUp failed before this member's channels were connected.
            if (listener->channels.signaling) {
                runTask(listener->channels.signaling->stop());
            }
        }
    }

    // Sends one control request to the devserver. A status other than 200 is recorded as a
    // failure, yet the parsed body is still returned, because the fatal ASSERT macros cannot be
    // used in a function that returns a value.
    QJsonObject control(const QByteArray &method, const QString &path, const QJsonObject &body)
    {
        const auto reply = server.request(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
        EXPECT_EQ(reply.status, 200) << path.toStdString() << " " << reply.body.toStdString();
        return reply.json().object();
    }
    // The cast cuts off fractions, so a reading can be up to one millisecond lower than the true
    // wall time.
    qint64 wallMs() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock->wallNow().time_since_epoch()).count();
    }
    //! Ada starts listening together and Bea joins.
    void listenTogether()
    {
        MusicActivityStore &leader = *listeners[0]->store;
        MusicActivityStore &follower = *listeners[1]->store;
        runTask(leader.start(), 10s);
        ASSERT_EQ(leader.lastErrorText().toStdString(), "");
        ASSERT_TRUE(leader.isLeader());
        // Bea learns of the session through her own feed, some time after Ada's start() has
        // returned. Joining before that would find no activity to join.
        ASSERT_TRUE(runUntil(
            [&] {
                return follower.hasActivity();
            },
            5s));
        runTask(follower.join(), 10s);
        ASSERT_TRUE(follower.isJoined());
        ASSERT_EQ(follower.lastErrorText().toStdString(), "");
    }

    QTemporaryDir settingsDir;
    DevServer server;
    QNetworkAccessManager network;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    std::shared_ptr<JoinedListening> joinedListening = std::make_shared<JoinedListening>();
    PartyID party;
    SessionID session;
    // Declared last so that it is destroyed first, while the clock, the network manager and the
    // server its members use still exist.
    std::vector<std::unique_ptr<Listener>> listeners;
};

// Bea, who is not the leader, sends the pause. The instant the server gave it is read from Ada's
// feed and compared with the moment each player really paused, converted to server time.
TEST_F(MusicActivityStoreDevServerTest, APauseLandsOnBothPlayersAtItsInstantOnceDespiteADuplicate)
{
    listenTogether();
    // A third consumer of Ada's feed sees the command as the server scheduled it.
    auto watch = listeners[0]->channels.features->musicSignals(party);
    std::optional<MusicCommandPayload> scheduled;
    // The feed and the result pointer are passed as parameters, not captured: the lambda object is
    // gone at the end of this statement, while parameters live on in the coroutine frame. The
    // watcher is in place before the command is sent, so it cannot miss it.
    detach([](AsyncChannel<MusicSignal> feed, std::optional<MusicCommandPayload> *out) -> QCoro::Task<void> {
        while (auto signal = co_await feed.next()) {
            if (const auto *command = std::get_if<MusicCommandPayload>(&signal->value)) {
                *out = *command;
                co_return;
            }
        }
    }(watch, &scheduled));

    // Pauses recorded while the two members got together must not count towards the single one
    // expected below.
    for (auto &listener : listeners) {
        listener->pausedAtMS.clear();
    }
    // Capturing starts before the command is sent, because the lateness lines logged while it runs
    // widen the allowed window below.
    test::MessageCapture log;
    runTask(listeners[1]->store->command(MusicCommandAction::Pause), 10s);
    ASSERT_EQ(listeners[1]->store->lastErrorText().toStdString(), "");
    ASSERT_TRUE(runUntil(
        [&] {
            return scheduled.has_value();
        },
        5s));
    ASSERT_TRUE(scheduled->executeAtMS.has_value());
    // The server delivers the same command to both members a second time, before its instant.
    control(
        "POST",
        u"/_test/ws/push"_s,
        {{u"kind"_s, u"music_command"_s}, {u"payload"_s, QJsonDocument::fromJson(json::encode(*scheduled)).object()}});

    ASSERT_TRUE(runUntil(
        [&] {
            return !listeners[0]->pausedAtMS.isEmpty() && !listeners[1]->pausedAtMS.isEmpty();
        },
        5s));
    // The condition is never true, so this simply lets a full second pass. A second pause caused
    // by the duplicate would show up in that time.
    runUntil(
        [] {
            return false;
        },
        1000ms);
    // A loaded machine may deliver the command or wake its timer after the instant; the store then
    // plays it at once and logs how late it was. Never early, and never later than it says.
    qint64 latestMS = 0;
    for (const QString &line : log.messages()) {
        if (line.startsWith(u"command action=pause lateness_ms="_s)) {
            // Splitting at '=' gives "command action", "pause lateness_ms" and the number, so part
            // 2 of a line ending in "lateness_ms=12" is 12. The largest value over both members is
            // kept.
            latestMS = std::max(latestMS, line.section(u'=', 2).toLongLong());
        }
    }
    const double instant = static_cast<double>(*scheduled->executeAtMS);
    for (const auto &listener : listeners) {
        ASSERT_EQ(listener->pausedAtMS.size(), 1) << "executed exactly once";
        // Adding the offset turns local time into server time: a pause at local 1000 with an
        // offset of 40 happened at server time 1040.
        const double offset = listener->store->roomClock().offsetMS();
        const double serverTime = static_cast<double>(listener->pausedAtMS.constFirst()) + offset;
        // For an instant of 10000 and a logged lateness of 12 ms, a pause between 9970 and 10042
        // in server time passes. The 30 ms on either side allow for error in the clock estimate.
        EXPECT_GE(serverTime, instant - 30.0) << "offset " << offset << " ms";
        EXPECT_LE(serverTime, instant + static_cast<double>(latestMS) + 30.0)
            << "offset " << offset << " ms, logged lateness " << latestMS << " ms";
    }
}

// The command is made by hand and pushed to Bea alone, so its age does not depend on how the
// server would have scheduled it.
TEST_F(MusicActivityStoreDevServerTest, ACommandTwoAndAHalfSecondsLateIsDroppedWithItsLogLine)
{
    listenTogether();
    test::MessageCapture log;
    // The offset rounded down: truncated toward zero, a negative offset of a fraction of a millisecond made the
    // command 2499 ms late rather than 2500.
    const qint64 serverNow = wallMs() + qint64(std::floor(listeners[1]->store->roomClock().offsetMS()));
    // The id is new, so the command cannot be dropped as a duplicate. The last two values are
    // server times: with serverNow at 100000 the command was due at 97500.
    MusicCommandPayload late{party,
                             session,
                             QUuid::createUuid(),
                             MusicCommandAction::Pause,
                             std::nullopt,
                             listeners[0]->id,
                             serverNow,
                             serverNow - 2500};
    listeners[1]->pausedAtMS.clear();
    // Naming a user_id sends the push to that member only. The pause test leaves it out and
    // reaches both.
    control("POST",
            u"/_test/ws/push"_s,
            {{u"user_id"_s, listeners[1]->id.description()},
             {u"kind"_s, u"music_command"_s},
             {u"payload"_s, QJsonDocument::fromJson(json::encode(late)).object()}});
    ASSERT_TRUE(runUntil(
        [&] {
            for (const QString &line : log.messages()) {
                // The prefix stops after "25", so a lateness from 2500 to 2599 ms matches and
                // delivery may take up to 99 ms.
                if (line.startsWith(u"dropping stale command action=pause lateness_ms=25"_s)) {
                    return true;
                }
            }
            return false;
        },
        5s))
        << log.messages().join(u'\n').toStdString();
    EXPECT_TRUE(listeners[1]->pausedAtMS.isEmpty());
}

// Of three publishes made without waiting, the first goes out at once and the newest follows when
// it is done. The one in between is replaced and never reaches the server.
TEST_F(MusicActivityStoreDevServerTest, ThreeQuickPublishesSendTwoSyncs)
{
    listenTogether();
    MusicActivityStore &leader = *listeners[0]->store;
    MusicActivityStore &follower = *listeners[1]->store;
    // Taken as the base, since starting the session has already used up some revisions.
    const quint64 revision = follower.latestRevision();
    listeners[0]->signaling->syncs = 0;
    MusicPlaybackDTO playback = leader.activity()->playback;
    for (const qint64 progress : {31000, 32000, 33000}) {
        playback.progressMS = progress;
        // Detached and not awaited, so that the second and third publish arrive while the first is
        // still on its way.
        detach(leader.leaderPlayback().publish(playback));
    }
    ASSERT_TRUE(runUntil(
        [&] {
            return !leader.leaderPlayback().isPublishing() && follower.latestRevision() == revision + 2;
        },
        5s));
    // Half a second of plain waiting, in which a third sync would have time to appear before the
    // counts are checked.
    runUntil(
        [] {
            return false;
        },
        500ms);
    EXPECT_EQ(listeners[0]->signaling->syncs, 2);
    EXPECT_EQ(follower.latestRevision(), revision + 2) << "the server numbered exactly two changes";
    EXPECT_EQ(follower.activity()->playback.progressMS, 33000) << "the newest playback won";
}

} // namespace
} // namespace hv
