// Sketch and Imposter against the devserver, each member through its own store on the real signaling client: a
// drawer's strokes reach a watcher's canvas through the server's relay, and three friends play an Imposter round
// to its reveal.

#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "Async/TaskHandle.h"
#include "Features/Sketch/DrawingGameStore.h"
#include "Features/Sketch/GameStore.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <cmath>
#include <numbers>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::DevServer;
using test::runTask;
using test::runUntil;

// Taking the token by value puts it in the coroutine frame, so it does not depend on the string
// the caller passed.
QCoro::Task<std::optional<QString>> sketchTokenOf(QString token)
{
    co_return token;
}

// One friend's client side. The order of the fields matters: the stores are built on
// `channels.features`, and the handles run the stores' observers, so destruction in reverse order
// takes users down before what they use.
struct SketchMember
{
    QString name;
    QString token;
    UserID id;
    test::DevServerChannels channels;
    std::unique_ptr<DrawingGameStore> drawing;
    std::unique_ptr<GameStore> imposter;
    TaskHandle observingDrawing;
    TaskHandle observingImposter;
};

// Each test calls `seat` first, which fills `members` in the order of the names, so `members[0]`
// is the first name and also the party's creator.
class SketchDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body does not run, but TearDown still does,
        // with `members` empty.
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(server.start());
    }
    // Works from the outside in: the observers stop, then the stores go, and the connection closes
    // last. The stores hold a reference to the features and a lambda with a raw client pointer, so
    // they must not outlive either.
    void TearDown() override
    {
        for (auto &member : members) {
            member->observingDrawing.cancel();
            member->observingImposter.cancel();
            member->drawing.reset();
            member->imposter.reset();
            // A member has no signaling client yet if `seat` stopped early, for instance because
            // an earlier member did not connect.
            if (member->channels.signaling) {
                runTask(member->channels.signaling->stop());
            }
        }
    }

    //! `names.size()` friends in one hang, each connected, in the call and observing both games; the server's
    //! timer is off, so only the stores' nudges move a game past a deadline.
    void seat(const QStringList &names)
    {
        QJsonArray ids;
        for (const QString &name : names) {
            // The reference points into the vector and is good only until the next `emplace_back`,
            // so it is not kept beyond this pass.
            auto &member = members.emplace_back(std::make_unique<SketchMember>());
            member->name = name;
            const auto reply = control("POST", u"/_test/users"_s, {{u"display_name"_s, name}});
            member->token = reply[u"token"_s].toString();
            member->id = UserID(QUuid(reply[u"user"_s][u"id"_s].toString()));
            ids.append(reply[u"user"_s][u"id"_s].toString());
        }
        // The creator is named separately from the other members. For Ada, Bea and Cyd the creator
        // is Ada and `others` holds Bea and Cyd.
        QJsonArray others = ids;
        others.removeFirst();
        const QString partyText = control("POST",
                                          u"/_test/parties"_s,
                                          {{u"creator_user_id"_s, ids[0]}, {u"member_user_ids"_s, others}})[u"id"_s]
                                      .toString();
        party = PartyID(QUuid(partyText));
        // A second pass is needed because the party can be created only when every user has an id,
        // and each store needs the party.
        for (auto &member : members) {
            member->channels = test::connectChannels(server.baseUrl(), network);
            // The lambda owns a copy of the token, so it can be called again at any later time
            // without touching the member.
            const QString token = member->token;
            member->channels.features->start([token] {
                return sketchTokenOf(token);
            });
            // Joining the party needs a live connection, so wait for it here for up to ten
            // seconds.
            ASSERT_TRUE(runUntil(
                [&] {
                    return member->channels.features->isConnected();
                },
                10s));
            runTask(member->channels.features->joinParty(party), 10s);
            // The drawing store reads the clock offset through this pointer whenever it asks, so
            // it sees the current value and not the one at construction. TearDown destroys the
            // store before it stops the client.
            SignalingClient *client = member->channels.signaling.get();
            member->drawing =
                std::make_unique<DrawingGameStore>(party, member->id, *member->channels.features, clock, [client] {
                    return client->musicServerClockOffsetMS();
                });
            member->imposter = std::make_unique<GameStore>(party, member->id, *member->channels.features);
            // The raw pointer stays good because TearDown cancels this observer before it resets
            // the store.
            member->observingDrawing.start([store = member->drawing.get()](std::stop_token token) {
                return store->observe(std::move(token));
            });
            member->observingImposter.start([store = member->imposter.get()](std::stop_token token) {
                return store->observe(std::move(token));
            });
        }
        control("POST", u"/_test/games"_s, {{u"party_id"_s, partyText}, {u"manual"_s, true}, {u"seed"_s, 11}});
    }

    // Sends one request to the devserver's test controls and returns the JSON object of its reply.
    // A status other than 200 is reported with path and body but does not stop the test, since
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    QJsonObject control(const QByteArray &method, const QString &path, const QJsonObject &body)
    {
        const auto reply = server.request(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
        EXPECT_EQ(reply.status, 200) << path.toStdString() << " " << reply.body.toStdString();
        return reply.json().object();
    }

    DevServer server;
    QNetworkAccessManager network;
    SystemClock clock;
    PartyID party;
    // Declared last and so destroyed first, while the clock, the network manager and the server
    // that the members use still exist.
    std::vector<std::unique_ptr<SketchMember>> members;
};

// Follows one drawing turn from start to end with two clients. Every wait polls the stores with
// `runUntil`, because a request's reply reaches only the member who sent it and the other learns
// of the change from the feed.
TEST_F(SketchDevServerTest, AWatchersCanvasFollowsTheDrawersDragWithinOneGridStep)
{
    seat({u"Ada"_s, u"Bea"_s});
    runTask(members[0]->drawing->start(), 10s);
    ASSERT_EQ(members[0]->drawing->lastError(), QString());
    // The server decides who draws, so the roles are read from the states and not assumed from the
    // seating order.
    DrawingGameStore *drawer = nullptr;
    DrawingGameStore *watcher = nullptr;
    ASSERT_TRUE(runUntil(
        [&] {
            for (auto &member : members) {
                // The condition is polled, so it has to cope with a member whose first state has
                // not arrived yet.
                const auto &game = member->drawing->game();
                if (!game) {
                    return false;
                }
                (game->youAreDrawer ? drawer : watcher) = member->drawing.get();
            }
            return drawer && watcher;
        },
        10s));
    // Only the drawer is shown the words to pick from; the watcher's state must not carry them.
    ASSERT_TRUE(drawer->game()->wordChoices.has_value());
    EXPECT_FALSE(watcher->game()->wordChoices.has_value());
    // Copied out before choosing, because the next state replaces the game the list belongs to.
    // Index 1 is the second word.
    const QString chosen = drawer->game()->wordChoices->value(1);
    runTask(drawer->choose(1), 10s);
    ASSERT_TRUE(runUntil(
        [&] {
            // The two stores advance separately: the drawer may be ready to draw while the watcher
            // still holds the choosing phase, so both are waited for.
            return drawer->canDraw() && watcher->game()->phase == DrawingGameDTO::Phase::Drawing;
        },
        10s));
    EXPECT_EQ(drawer->game()->word, chosen);
    EXPECT_TRUE(watcher->game()->maskedWord.has_value());

    // A dot, then three seconds of one continuous spiral at the pointer's pace, then a short line undone.
    drawer->pen()->beginStroke({0.05, 0.05});
    drawer->pen()->endStroke();
    // The spiral's shape follows the step, not the wall clock, so a loaded machine draws the same points, only
    // more slowly.
    drawer->pen()->setSelectedColor(6);
    drawer->pen()->beginStroke({0.5, 0.5});
    constexpr int kSteps = 375; // three seconds of 8 ms pointer events
    for (int step = 1; step < kSteps; ++step) {
        // The radius grows while the angle makes one turn per second. At step 125, t is 1 and the
        // radius 0.18, giving the point (0.68, 0.5). At the last step, 374, t is 2.992 and the
        // radius about 0.439, so the spiral stays between about 0.06 and 0.94 and is never clamped
        // at the board's edge.
        const double t = step * 0.008;
        const double radius = 0.05 + 0.13 * t;
        drawer->pen()->continueStroke(
            {0.5 + radius * std::cos(t * 2 * std::numbers::pi), 0.5 + radius * std::sin(t * 2 * std::numbers::pi)});
        // Spinning between the points lets the event loop send and relay strokes while the drag is
        // still going on.
        test::spin(8ms);
    }
    drawer->pen()->endStroke();
    drawer->pen()->beginStroke({0.9, 0.1});
    drawer->pen()->continueStroke({0.95, 0.2});
    drawer->pen()->endStroke();
    drawer->pen()->undo();

    const auto &mine = drawer->canvasModel().strokes();
    // The dot and the spiral remain; the undo took the short line.
    ASSERT_EQ(mine.size(), 2);
    // The pen is given 375 points, one to begin and 374 to continue. The bound is far lower, so
    // points may be merged, but the spiral must still be a dense curve.
    EXPECT_GT(mine[1].points.size(), 150);
    const bool caughtUp = runUntil(
        [&] {
            // The strokes arrive in parts, so equal stroke counts are not enough: the last stroke
            // must also have all its points.
            const auto &seen = watcher->canvasModel().strokes();
            return seen.size() == mine.size() && seen.last().points.size() == mine.last().points.size();
        },
        10s);
    ASSERT_TRUE(caughtUp) << watcher->canvasModel().strokes().size();
    const auto &seen = watcher->canvasModel().strokes();
    for (qsizetype s = 0; s < mine.size(); ++s) {
        EXPECT_EQ(seen[s].id, mine[s].id);
        EXPECT_EQ(seen[s].colour, mine[s].colour);
        EXPECT_EQ(seen[s].width, mine[s].width);
        for (qsizetype i = 0; i < mine[s].points.size(); ++i) {
            // The relay may round a point, but by at most 0.00025 of the board on each axis, which
            // is a tenth of a pixel on a board 400 pixels wide.
            ASSERT_LE(std::abs(seen[s].points[i].x() - mine[s].points[i].x()), 1.0 / 4000) << s << ":" << i;
            ASSERT_LE(std::abs(seen[s].points[i].y() - mine[s].points[i].y()), 1.0 / 4000) << s << ":" << i;
        }
    }

    // A right guess reaches the feed; the end clears both canvases.
    runTask(watcher->guess(u"  "_s + *drawer->game()->word + u" "_s), 10s);
    // The guess went out with blanks around the word, and they must not make it fail or count as
    // wrong.
    EXPECT_EQ(watcher->lastError(), QString());
    ASSERT_TRUE(runUntil(
        [&] {
            const auto &game = drawer->game();
            return game && !game->feed.isEmpty() && game->feed.last().kind == DrawingGameDTO::FeedEntry::Kind::Correct;
        },
        10s));
    runTask(drawer->end(), 10s);
    // The drawer asked for the end, and the watcher hears of it only through the feed, so the wait
    // covers both.
    ASSERT_TRUE(runUntil(
        [&] {
            return !drawer->hasGame() && !watcher->hasGame();
        },
        10s));
    EXPECT_TRUE(watcher->canvasModel().strokes().isEmpty());
    EXPECT_TRUE(drawer->canvasModel().strokes().isEmpty());
}

// Plays a whole round with three clients. Which of them is the Imposter is left to the server, so
// the expectations compare the members' states with one another and with the reveal and do not
// name a person.
TEST_F(SketchDevServerTest, ThreeFriendsPlayAnImposterRoundToTheReveal)
{
    seat({u"Ada"_s, u"Bea"_s, u"Cyd"_s});
    runTask(members[1]->imposter->start(), 10s);
    ASSERT_EQ(members[1]->imposter->lastError(), QString());
    ASSERT_TRUE(runUntil(
        [&] {
            for (auto &member : members) {
                if (!member->imposter->hasGame()) {
                    return false;
                }
            }
            return true;
        },
        10s));
    int imposters = 0;
    // Set by the first member who has a word and compared with the next one's. The Imposter has
    // none, so with three players exactly two words are compared.
    std::optional<QString> word;
    for (auto &member : members) {
        const auto &game = *member->imposter->game();
        EXPECT_EQ(game.phase, ImposterGameDTO::Phase::Clues);
        EXPECT_EQ(game.players.size(), 3);
        if (game.youAreImposter) {
            ++imposters;
            EXPECT_FALSE(game.yourWord.has_value());
        } else {
            ASSERT_TRUE(game.yourWord.has_value());
            if (word) {
                EXPECT_EQ(game.yourWord, word);
            }
            word = game.yourWord;
        }
    }
    EXPECT_EQ(imposters, 1);

    // Voting for oneself is refused by the server, and the refusal reaches the store as its sentence.
    runTask(members[2]->imposter->callVote(), 10s);
    // Cyd called the vote, so Ada learns of the phase from the feed, and her own vote must wait
    // for it.
    ASSERT_TRUE(runUntil(
        [&] {
            return members[0]->imposter->game()->phase == ImposterGameDTO::Phase::Voting;
        },
        10s));
    runTask(members[0]->imposter->vote(members[0]->id), 10s);
    EXPECT_FALSE(members[0]->imposter->lastError().isEmpty());

    // Everyone suspects Ada; she suspects Bea.
    runTask(members[0]->imposter->vote(members[1]->id), 10s);
    runTask(members[1]->imposter->vote(members[0]->id), 10s);
    runTask(members[2]->imposter->vote(members[0]->id), 10s);
    // The last vote came from Cyd, so the other two reach the reveal by the feed and at their own
    // time.
    ASSERT_TRUE(runUntil(
        [&] {
            for (auto &member : members) {
                const auto &game = member->imposter->game();
                if (!game || game->phase != ImposterGameDTO::Phase::Reveal) {
                    return false;
                }
            }
            return true;
        },
        10s));
    // A copy, so that the comparisons below do not depend on one member's current game.
    const auto reveal = members[1]->imposter->game()->reveal;
    ASSERT_TRUE(reveal.has_value());
    EXPECT_EQ(reveal->secretWord, word);
    // Ada has two votes and Bea one, so the group accuses Ada. The crew wins exactly when the
    // Imposter is Ada and loses when it is Bea or Cyd.
    EXPECT_EQ(reveal->crewWon, reveal->imposterUserID == members[0]->id);
    for (auto &member : members) {
        EXPECT_EQ(member->imposter->game()->reveal, reveal);
        EXPECT_EQ(member->imposter->game()->youAreImposter, reveal->imposterUserID == member->id);
    }

    runTask(members[1]->imposter->end(), 10s);
    // Bea's own store is cleared by the reply to her request, so this needs no wait, unlike the
    // check on the other two.
    EXPECT_FALSE(members[1]->imposter->hasGame());
    ASSERT_TRUE(runUntil(
        [&] {
            return !members[0]->imposter->hasGame() && !members[2]->imposter->hasGame();
        },
        10s));
}

} // namespace
} // namespace hv
