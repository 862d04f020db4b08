// The main road of a hang against the devserver with the real REST and signaling clients: two friends, one
// creates a party with the other, both are bound on their sockets; then every socket is closed as a server
// restart would, and both stores resynchronise and bind again with a new readiness generation.

#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "CoreModels/AppConfig.h"
#include "Features/Parties/PartiesStore.h"
#include "Networking/Rest/APIClient.h"
#include "Networking/Signaling/SignalingClient.h"
#include "Networking/Signaling/SignalingFeatures.h"
#include "PartiesStoreTestPeer.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/DevServerMembers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::DevServer;
using test::runTask;
using test::runUntil;

// One side of the hang: a devserver account with its own REST and signaling clients and the store
// built on them. The store keeps a raw pointer to an object owned by `signaling`, so `store` is
// declared after it and is destroyed before it.
struct StoreMember
{
    QString token;
    UserID id;
    std::shared_ptr<APIClient> api;
    std::unique_ptr<SignalingClient> signaling;
    std::unique_ptr<PartiesStore> store;
    std::stop_source run;
};

// Gives each test a fresh devserver with Ann (`a`) and Ben (`b`) as friends, their stores already
// bootstrapping in the background. SetUp does not wait for that, so a test first has to wait until
// both stores are realtime.
class PartiesStoreDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here leaves both members empty, and TearDown still runs afterwards, so it has
        // to cope with null stores and clients.
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(server.start());
        makeMember(a, u"Ann"_s);
        makeMember(b, u"Ben"_s);
        // Ids go over the wire without braces; serverHasClosedEverySocketOf relies on the same
        // form when it compares them.
        const QByteArray friends = QJsonDocument(QJsonObject{
                                                     {u"user_ids"_s,
                                                      QJsonArray{a.id.rawValue().toString(QUuid::WithoutBraces),
                                                                 b.id.rawValue().toString(QUuid::WithoutBraces)}},
                                                 })
                                       .toJson(QJsonDocument::Compact);
        ASSERT_EQ(server.request("POST", u"/_test/friends"_s, friends).status, 200);
    }
    void TearDown() override
    {
        // Both runs are asked to stop before any waiting, so the single pause below serves the two
        // of them.
        for (StoreMember *m : {&a, &b}) {
            m->run.request_stop();
        }
        // The predicate never holds, so this waits out the full 50 ms, giving the detached
        // bootstrap tasks time to see the stop request and finish while their stores still exist.
        runUntil(
            [this] {
                return false;
            },
            50ms);
        // The store goes first because it points into the signaling client; with it gone, stopping
        // the client cannot be taken by the store for a lost connection.
        for (StoreMember *m : {&a, &b}) {
            m->store.reset();
            if (m->signaling) {
                runTask(m->signaling->stop());
            }
        }
    }

    // Registers an account, connects its channels and starts its store. It returns with bootstrap
    // still under way, so nothing about the store's connection can be assumed yet.
    void makeMember(StoreMember &m, const QString &name)
    {
        const test::Member member = test::addMember(server, {name});
        ASSERT_FALSE(member.token.isEmpty());
        m.token = member.token;
        m.id = member.id();
        test::DevServerChannels channels = test::connectChannels(server.baseUrl(), network);
        m.api = channels.api;
        m.signaling = std::move(channels.signaling);
        // Moving the unique_ptr hands over the client without relocating it, so this pointer stays
        // good for as long as `m.signaling` keeps that client.
        auto *features = channels.features; // a child of its client

        PartiesStore::Dependencies deps;
        deps.api = m.api;
        deps.signaling = features;
        deps.viewerID = m.id;
        const QString token = m.token;
        // The token is captured by value, so the callback does not depend on the StoreMember.
        deps.bearer = [token] {
            return std::optional(token);
        };
        deps.clock = clock;
        m.store = std::make_unique<PartiesStore>(std::move(deps));
        // The stop token is the only handle left on the detached task; TearDown uses it to end the
        // run.
        detach(m.store->bootstrap(m.run.get_token()));
    }

    // Whether `store` itself shows `user` among the live session's participants. Having no current
    // party, or one without a live session, counts as not seated, so it can be polled before the
    // party state arrives.
    static bool seated(const PartiesStore &store, const UserID &user)
    {
        if (!store.current() || !store.current()->liveSession) {
            return false;
        }
        const auto &people = store.current()->liveSession->participants;
        return std::any_of(people.begin(), people.end(), [&user](const ParticipantDTO &p) {
            return p.userID == user;
        });
    }

    //! Whether the server has seen at least one socket of `user`, and every one of them closed.
    bool serverHasClosedEverySocketOf(const UserID &user)
    {
        const QString id = user.rawValue().toString(QUuid::WithoutBraces);
        int sockets = 0;
        for (const QJsonValue &entry :
             server.request("GET", u"/_test/connections"_s).json().object().value(u"connections"_s).toArray()) {
            const QJsonObject socket = entry.toObject();
            if (socket.value(u"user_id"_s).toString() != id) {
                continue;
            }
            // Counted before the closed check: of two sockets with one still open, the open one
            // returns false at once.
            ++sockets;
            if (!socket.contains(u"closed_at"_s)) {
                return false;
            }
        }
        // With no socket listed for the user the loop proves nothing, so zero is false rather than
        // "all closed".
        return sockets > 0;
    }

    // Members are destroyed in reverse order, so both StoreMembers go before the clock, network
    // manager and server they use.
    DevServer server;
    QNetworkAccessManager network;
    std::shared_ptr<SystemClock> clock = std::make_shared<SystemClock>();
    StoreMember a;
    StoreMember b;
};

TEST_F(PartiesStoreDevServerTest, FriendsHangAndBindAgainAfterTheServerDropsEverySocket)
{
    // Waiting for the first resync to end as well as for the socket keeps it from overlapping the
    // party calls below.
    ASSERT_TRUE(runUntil(
        [this] {
            return a.store->socket().isRealtime() && b.store->socket().isRealtime()
                   && !peerOf(*a.store).isResyncRunning() && !peerOf(*b.store).isResyncRunning();
        },
        10s));

    runTask(a.store->createParty(std::nullopt, {b.id}));
    ASSERT_TRUE(a.store->current()) << a.store->actions().actionErrorText().toStdString();
    const PartyID party = a.store->current()->id;
    // Generations count per store: Ann's first bind is 1, Ben's own first bind below is also 1,
    // and the restart takes each to 2.
    EXPECT_EQ(a.store->socket().mediaReadiness(), (MediaReadiness{party, 1}));
    EXPECT_EQ(a.store->socket().bound(), party);

    ASSERT_TRUE(runTask(b.store->refresh()));
    // Fatal on purpose, since `first()` on an empty list is invalid.
    ASSERT_EQ(b.store->parties().size(), 1);
    ASSERT_TRUE(runTask(b.store->join(b.store->parties().first(), std::nullopt)))
        << b.store->actions().actionErrorText().toStdString();
    EXPECT_EQ(b.store->socket().mediaReadiness(), (MediaReadiness{party, 1}));
    EXPECT_TRUE(runUntil([this] {
        return seated(*a.store, b.id) && seated(*b.store, a.id);
    })) << "each sees the other seated through the pushed party state";

    // 1012: the server is restarting. Both clients reconnect, resynchronise and bind the party again.
    ASSERT_EQ(server.request("POST", u"/_test/ws/close"_s, R"({"code":1012,"reason":"restart"})").status, 200);
    // While a store has no readiness the optional is empty and compares unequal, so polling simply
    // goes on. The match is exact: a store that bound twice and settled on generation 3 would time
    // out here.
    ASSERT_TRUE(runUntil(
        [&] {
            return a.store->socket().mediaReadiness() == MediaReadiness{party, 2}
                   && b.store->socket().mediaReadiness() == MediaReadiness{party, 2};
        },
        15s))
        << "a=" << (a.store->socket().mediaReadiness() ? a.store->socket().mediaReadiness()->generation : 0)
        << " b=" << (b.store->socket().mediaReadiness() ? b.store->socket().mediaReadiness()->generation : 0);
    EXPECT_EQ(a.store->current()->id, party);
    EXPECT_EQ(b.store->current()->id, party);
    // Ann's own seat is checked too, as her state was also rebuilt after the drop.
    EXPECT_TRUE(runUntil([this] {
        return seated(*a.store, b.id) && seated(*a.store, a.id) && seated(*b.store, a.id);
    }));
    // A recovered restart must leave no error for the user to see.
    EXPECT_FALSE(a.store->actions().actionError());
    EXPECT_FALSE(b.store->actions().actionError());
}

TEST_F(PartiesStoreDevServerTest, AMemberTheServerDroppedDuringAnOutageIsToldTheHangEnded)
{
    ASSERT_TRUE(runUntil([this] {
        return a.store->socket().isRealtime() && b.store->socket().isRealtime() && !peerOf(*a.store).isResyncRunning()
               && !peerOf(*b.store).isResyncRunning();
    }));
    runTask(a.store->createParty(std::nullopt, {b.id}));
    ASSERT_TRUE(a.store->current()) << a.store->actions().actionErrorText().toStdString();
    ASSERT_TRUE(runTask(b.store->refresh()));
    ASSERT_TRUE(runTask(b.store->join(b.store->parties().first(), std::nullopt)))
        << b.store->actions().actionErrorText().toStdString();

    // Ben's link goes down, and the server gives up on him before it comes back.
    runTask(b.signaling->stop());
    // The store has to notice the loss first, so that the heartbeat below runs from a disconnected
    // state.
    ASSERT_TRUE(runUntil([this] {
        return !b.store->socket().isRealtime();
    }));
    // The client lets go of its socket before the server has read the close; a sweep before then still finds Ben
    // bound and keeps him.
    ASSERT_TRUE(runUntil([this] {
        return serverHasClosedEverySocketOf(b.id);
    })) << "the server still holds a socket of Ben's";
    // A threshold of zero makes even an outage of a few milliseconds long enough, so the test need
    // not wait for a real timeout.
    ASSERT_EQ(server.request("POST", u"/_test/sweep"_s, R"({"older_than_ms":0})").status, 200);
    // Ben's signaling is still stopped, so no push can tell him; the heartbeat is run by hand and
    // its outcome has to reveal that he lost his seat.
    runTask(stepsOf(*b.store).sendHeartbeat());

    EXPECT_FALSE(b.store->current());
    EXPECT_EQ(b.store->actions().actionError(), u"You were disconnected too long and dropped out of the hang."_s);
    EXPECT_FALSE(a.store->actions().actionError()) << "the member still in the hang is not told anything";
}

} // namespace
} // namespace hv
