// Three friends in one hang play a whole game of each arcade kind against the devserver, each through an
// arcade store on the real signaling client. The server's timer is off: only the stores' nudges move a game past
// its deadlines, so every game that reaches its podium proves the nudges on the server's clock.

#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "Async/TaskHandle.h"
#include "Features/Arcade/ArcadeStore.h"
#include "support/DevServer.h"
#include "support/DevServerChannels.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSet>

#include <algorithm>
#include <map>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

using test::DevServer;
using test::runTask;
using test::runUntil;

// A coroutine that takes the token by value, so its frame owns a copy. A coroutine lambda would
// reach its captures through the lambda object, which may be gone by the time the body runs.
QCoro::Task<std::optional<QString>> arcadeTokenOf(QString token)
{
    co_return token;
}

// One friend: identity, connection, store and the running observation. The fixture holds each
// behind a unique_ptr, so its address stays put while the vector grows, which the raw pointer in
// the gameChanged handler relies on. The store is declared after the channels it uses and the
// observation after the store, so destruction runs in the order they depend on each other.
struct ArcadeMember
{
    QString name;
    QString token;
    UserID id;
    test::DevServerChannels channels;
    std::unique_ptr<ArcadeStore> store;
    TaskHandle observing;
    //! The moves this member already made, so that each state is answered once.
    QSet<QString> made;
};

// Works for whichever payload the game holds, because each payload type has its own Phase with a
// Podium value. A new payload type without one fails to compile here.
bool atPodium(const ArcadeGameDTO &game)
{
    return std::visit(
        [](const auto &payload) {
            return payload.phase == std::decay_t<decltype(payload)>::Phase::Podium;
        },
        game.payload);
}

//! What a keen player does with the state in front of it: a clue giver marks every word got, everyone answers
//! the first option, writes a quip and votes for someone else's, the psychic gives a clue, guessers aim at 50.
void play(ArcadeMember &member)
{
    const auto &game = member.store->game();
    if (!game || !game->youArePlayer) {
        return;
    }
    ArcadeStore &store = *member.store;
    const QString round = game->roundID.toString();
    // The key joins the round and the move, so turn 1 of a later round counts as new. The move is
    // noted before its request goes out: a state that arrives before the reply finds it already
    // made, and a failed move is not tried again.
    auto once = [&](const QString &move) {
        if (member.made.contains(round + move)) {
            return false;
        }
        member.made.insert(round + move);
        return true;
    };
    if (const auto *headsUp = std::get_if<HeadsUpGameDTO>(&game->payload)) {
        // One clue giver marks, so that no mark can arrive after the turn's last word ended it.
        const auto marker = std::find_if(game->players.begin(), game->players.end(), [&](const auto &p) {
            return p.userID != headsUp->guesserUserID;
        });
        // The key holds turn and word index, so each word of each turn is marked once. The marker
        // is the first player in the list who is not guessing, so the members agree on one as long
        // as their lists have the same order.
        if (headsUp->phase == HeadsUpGameDTO::Phase::Playing && marker != game->players.end()
            && marker->userID == member.id && once(u"hu-%1-%2"_s.arg(headsUp->turn).arg(headsUp->wordIndex))) {
            detach(store.markWord(true, headsUp->wordIndex));
        }
    } else if (const auto *trivia = std::get_if<TriviaGameDTO>(&game->payload)) {
        // The missing choice tells that the server has no answer from this member yet; once()
        // covers the time between sending the answer and the state that shows it.
        if (trivia->phase == TriviaGameDTO::Phase::Question && !trivia->yourChoice
            && once(u"tr-%1"_s.arg(trivia->question))) {
            detach(store.answerTrivia(0));
        }
    } else if (const auto *quip = std::get_if<QuipGameDTO>(&game->payload)) {
        if (quip->phase == QuipGameDTO::Phase::Writing && !quip->yourText
            && once(u"qp-w-%1"_s.arg(quip->promptNumber))) {
            // The blanks and the line break at the ends give the store something to trim, and the
            // name keeps the three texts apart.
            detach(store.submitQuip(u"  %1's answer\n"_s.arg(member.name)));
        }
        // The check with once() stands last in the condition, so the vote is not used up by a
        // voting state that has no entries yet.
        if (quip->phase == QuipGameDTO::Phase::Voting && !quip->yourVote && quip->entries
            && once(u"qp-v-%1"_s.arg(quip->promptNumber))) {
            for (const auto &entry : *quip->entries) {
                if (!entry.mine) {
                    detach(store.voteQuip(entry.id));
                    // One vote per prompt: the loop stops at the first entry of somebody else.
                    break;
                }
            }
        }
    } else if (const auto *wavelength = std::get_if<WavelengthGameDTO>(&game->payload)) {
        if (wavelength->phase == WavelengthGameDTO::Phase::Clue && wavelength->youArePsychic
            && once(u"wl-c-%1"_s.arg(wavelength->turn))) {
            detach(store.submitClue(u" Warm \n"_s));
        }
        if (wavelength->phase == WavelengthGameDTO::Phase::Guessing && !wavelength->youArePsychic
            && !wavelength->yourGuess && once(u"wl-g-%1"_s.arg(wavelength->turn))) {
            // 50 is the middle of the dial, which the store keeps between 0 and 100.
            detach(store.setDial(50));
        }
    }
}

class ArcadeStoreDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The steps below build on each other: the party needs the users' ids, the stores need the
        // party and a connected channel, and the game settings have to be in place before a test
        // starts a game.
        if (!DevServer::available()) {
            GTEST_SKIP() << "devserver not built";
        }
        ASSERT_TRUE(server.start());
        const QStringList names{u"Ada"_s, u"Bea"_s, u"Cyd"_s};
        QJsonArray ids;
        for (const QString &name : names) {
            // This reference points into the vector and holds until the next emplace_back, so it
            // is used within this turn of the loop only.
            auto &member = members.emplace_back(std::make_unique<ArcadeMember>());
            member->name = name;
            const auto reply = control("POST", u"/_test/users"_s, {{u"display_name"_s, name}});
            member->token = reply[u"token"_s].toString();
            member->id = UserID(QUuid(reply[u"user"_s][u"id"_s].toString()));
            ids.append(reply[u"user"_s][u"id"_s].toString());
        }
        const QString partyText =
            control("POST",
                    u"/_test/parties"_s,
                    {{u"creator_user_id"_s, ids[0]}, {u"member_user_ids"_s, QJsonArray{ids[1], ids[2]}}})[u"id"_s]
                .toString();
        party = PartyID(QUuid(partyText));

        for (auto &member : members) {
            member->channels = test::connectChannels(server.baseUrl(), network);
            const QString token = member->token;
            member->channels.features->start([token] {
                return arcadeTokenOf(token);
            });
            ASSERT_TRUE(runUntil(
                [&] {
                    return member->channels.features->isConnected();
                },
                10s));
            runTask(member->channels.features->joinParty(party), 10s);
            SignalingClient *client = member->channels.signaling.get();
            // The callback gives the store the channel's own measurement of the server's clock,
            // which it prefers to the time written in a state when it works out a nudge.
            member->store =
                std::make_unique<ArcadeStore>(party, member->id, *member->channels.features, clock, [client] {
                    return client->musicServerClockOffsetMS();
                });
            ArcadeMember *raw = member.get();
            // Connected before the observation starts, so the first state already gets its answer.
            // The store is also the context object, so the handler goes with it and cannot run
            // after the store is reset.
            QObject::connect(member->store.get(), &ArcadeStore::gameChanged, member->store.get(), [raw] {
                play(*raw);
            });
            member->observing.start([store = member->store.get()](std::stop_token token) {
                return store->observe(std::move(token));
            });
        }
        // Short phases, and no server timer: only nudges move a game past its deadline.
        control("POST",
                u"/_test/games"_s,
                {{u"party_id"_s, partyText}, {u"time_scale"_s, 0.02}, {u"manual"_s, true}, {u"seed"_s, 7}});
    }
    // Takes things down against the order of use: first the observation that runs inside the
    // store, then the store, then the channel the store talks through. The channel may be null
    // when SetUp stopped at a failed assertion before connecting this member.
    void TearDown() override
    {
        for (auto &member : members) {
            member->observing.cancel();
            member->store.reset();
            if (member->channels.signaling) {
                runTask(member->channels.signaling->stop());
            }
        }
    }

    // Calls one of the devserver's test endpoints and returns the reply as an object. A status
    // other than 200 is recorded as a failure but does not stop the caller, which goes on with
    // whatever the body holds.
    QJsonObject control(const QByteArray &method, const QString &path, const QJsonObject &body)
    {
        const auto reply = server.request(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
        EXPECT_EQ(reply.status, 200) << path.toStdString() << " " << reply.body.toStdString();
        return reply.json().object();
    }
    //! The scores as one member sees them.
    static std::map<QString, qint64> scores(const ArcadeMember &member)
    {
        // The member must have a game, as it is read without a check. Scores are keyed by display
        // name, so the names have to differ.
        std::map<QString, qint64> out;
        for (const auto &player : member.store->game()->players) {
            out[player.displayName] = player.score;
        }
        return out;
    }

    DevServer server;
    QNetworkAccessManager network;
    SystemClock clock;
    PartyID party;
    // Declared after the server, the network and the clock, so the members, whose stores and
    // channels use them, are destroyed first.
    std::vector<std::unique_ptr<ArcadeMember>> members;
};

TEST_F(ArcadeStoreDevServerTest, ThreePlayersPlayEveryKindToThePodium)
{
    const ArcadeGameDTO::Kind kinds[] = {ArcadeGameDTO::Kind::HeadsUp,
                                         ArcadeGameDTO::Kind::Trivia,
                                         ArcadeGameDTO::Kind::Quip,
                                         ArcadeGameDTO::Kind::Wavelength};
    for (const auto kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        // The kind's number modulo 3 picks who starts; a kind numbered 4, for example, would be
        // started by members[1], Bea.
        ArcadeStore &starter = *members[static_cast<int>(kind) % 3]->store;
        runTask(starter.start(kind), 10s);
        ASSERT_EQ(starter.lastError(), QString());

        const bool finished = runUntil(
            [&] {
                for (const auto &member : members) {
                    const auto &game = member->store->game();
                    // Each of the three stores has to show the podium of this very kind, because
                    // the scores are compared between all of them right after.
                    if (!game || game->kind != kind || !atPodium(*game)) {
                        return false;
                    }
                }
                return true;
            },
            60s);
        ASSERT_TRUE(finished);
        const auto seen = scores(*members[0]);
        EXPECT_EQ(seen.size(), 3u);
        qint64 total = 0;
        for (const auto &[name, score] : seen) {
            total += score;
        }
        EXPECT_GT(total, 0) << "nobody scored";
        for (const auto &member : members) {
            EXPECT_EQ(scores(*member), seen) << member->name.toStdString();
            // An empty error here also covers the moves made by play(), whose tasks are detached
            // and report failures nowhere else.
            EXPECT_EQ(member->store->lastError().toStdString(), "") << member->name.toStdString();
        }

        runTask(starter.end(), 10s);
        // Waits until the end has reached all three stores, so the next kind starts with no game
        // left in any of them.
        ASSERT_TRUE(runUntil(
            [&] {
                for (const auto &member : members) {
                    if (member->store->hasGame()) {
                        return false;
                    }
                }
                return true;
            },
            10s));
    }

    // A refusal reaches the store as the server's sentence.
    runTask(members[1]->channels.features->leaveParty(party), 10s);
    // With two of the three gone, Ada is alone in the party and the server turns her start down.
    runTask(members[2]->channels.features->leaveParty(party), 10s);
    runTask(members[0]->store->start(ArcadeGameDTO::Kind::Quip), 10s);
    EXPECT_TRUE(members[0]->store->lastError().startsWith(u"Quip needs at least 3 people in the call"_s))
        << members[0]->store->lastError().toStdString();
    // A refused start has to free the store again, or no later start could pass.
    EXPECT_FALSE(members[0]->store->busy());
}

} // namespace
} // namespace hv
