/*
 * Tests the podium at the end of a game: the order of its steps, the strip of scores, the request
 * to play again and the timed celebration. Each test pushes a podium state through the fixture's
 * feed into the store, and the model works from that store and the fixture's clock. Requests are
 * read back from the fake signaling, and time moves only by explicit advances, so the end of the
 * celebration can be pinned to the millisecond.
 */
#include "ArcadeFeedTest.h"
#include "Features/Arcade/ArcadePodiumModel.h"
#include "Features/Arcade/ArcadeWidgets.h"
#include "support/KeyedListColumns.h"
#include "support/ModelTesting.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QVariantMap>

using namespace hv;
using namespace hv::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const PartyID kPodiumParty(QUuid(u"190a073b-06ff-473b-8806-0a1709060601"_s));
const UserID kPodiumA(QUuid(u"190a073b-06ff-473b-8806-0a1709060701"_s));
const UserID kPodiumB(QUuid(u"190a073b-06ff-473b-8806-0a1709060702"_s));
const UserID kPodiumC(QUuid(u"190a073b-06ff-473b-8806-0a1709060703"_s));
const UserID kPodiumD(QUuid(u"190a073b-06ff-473b-8806-0a1709060704"_s));

} // namespace

//! The viewer is C, who scored one of the two nines.
class ArcadePodiumModelTest : public ArcadeFeedTest
{
protected:
    ArcadePodiumModelTest()
        : ArcadeFeedTest(kPodiumParty, kPodiumC)
    { }

    static ArcadeGameDTO podium(bool youArePlayer = true)
    {
        ArcadeGameDTO game;
        game.kind = ArcadeGameDTO::Kind::Quip;
        game.roundID = QUuid(u"190a073b-06ff-473b-8806-0a1709060801"_s);
        game.youArePlayer = youArePlayer;
        // The scores 5, 9, 9, 2 are out of order and hold a tie, so the tests see both the sorting
        // and that Ben stays ahead of Cat as in this list.
        game.players = {{kPodiumA, u"Ann"_s, 5},
                        {kPodiumB, u"Ben"_s, 9},
                        {kPodiumC, u"Cat"_s, 9},
                        {kPodiumD, u"Dan"_s, 2}};
        QuipGameDTO dto;
        dto.phase = QuipGameDTO::Phase::Podium;
        game.payload = dto;
        return game;
    }

    // A member of the derived fixture, so the base's store and clock exist before it and outlive
    // it.
    ArcadePodiumModel model{store, clock};
};

TEST_F(ArcadePodiumModelTest, StepsAndPlacesFollowTheStableRanking)
{
    checkModel(model.columns());
    checkModel(model.otherPlaces());
    push(podium());
    // The first nine stands in the middle, the second on the left, the five on the right; two nines share the top
    // score, so nobody wears the crown.
    EXPECT_EQ(column(model.columns(), u"name"_s), (QVariantList{u"You"_s, u"Ben"_s, u"Ann"_s}));
    // The step calls the viewer "You", while the avatar keeps the player's own name.
    EXPECT_EQ(column(model.columns(), u"avatarName"_s), (QVariantList{u"Cat"_s, u"Ben"_s, u"Ann"_s}));
    EXPECT_EQ(column(model.columns(), u"crown"_s), (QVariantList{false, false, false}));
    // Equal scores do not share a place: Ben is 1 and Cat is 2, both with 9 points.
    EXPECT_EQ(column(model.columns(), u"placeNumber"_s), (QVariantList{2, 1, 3}));
    EXPECT_EQ(column(model.columns(), u"avatarSize"_s), (QVariantList{44, 56, 44}));
    // Row 1 is the middle step, and the colours count places from zero, so the winner takes colour
    // 0.
    EXPECT_EQ(model.columns()->value(1, u"blockColour"_s).value<QColor>(), arcade::podiumPlaceColour(0));
    EXPECT_EQ(column(model.columns(), u"blockHeight"_s), (QVariantList{44, 64, 30}));
    EXPECT_EQ(column(model.columns(), u"scoreText"_s), (QVariantList{u"9 pts"_s, u"9 pts"_s, u"5 pts"_s}));
    EXPECT_EQ(column(model.otherPlaces(), u"place"_s), (QVariantList{4}));
    EXPECT_EQ(column(model.otherPlaces(), u"name"_s), (QVariantList{u"Dan"_s}));

    // The strip runs in rank order from the left, not in step order, and shows the viewer as "Cat"
    // instead of "You".
    const QList<QVariantMap> strip = ArcadePodiumModel::scoreStrip(store.game()->players, kPodiumC, kPodiumC);
    EXPECT_EQ(column(strip, u"name"_s), (QVariantList{u"Ben"_s, u"Cat"_s, u"Ann"_s, u"Dan"_s}));
    EXPECT_EQ(column(strip, u"own"_s), (QVariantList{false, true, false, false}));
    EXPECT_EQ(column(strip, u"highlighted"_s), (QVariantList{false, true, false, false}));

    auto two = podium();
    // With Ann on 5 and Ben on 9 there is no third step: second place stands left, the winner
    // right.
    two.players = {two.players[0], two.players[1]};
    push(two);
    EXPECT_EQ(column(model.columns(), u"name"_s), (QVariantList{u"Ann"_s, u"Ben"_s}));
    EXPECT_EQ(column(model.columns(), u"crown"_s), (QVariantList{false, true})) << "a single winner is crowned";
    two.players = {two.players[0]};
    push(two);
    EXPECT_EQ(column(model.columns(), u"crown"_s), (QVariantList{true}));
}

TEST_F(ArcadePodiumModelTest, PlayAgainStartsTheSameKindForPlayersOnly)
{
    push(podium(false));
    EXPECT_FALSE(model.playAgainVisible());
    // The call itself has to refuse a watcher, not just the hidden button.
    model.playAgain();
    EXPECT_TRUE(sent().isEmpty());

    push(podium());
    EXPECT_TRUE(model.playAgainEnabled());
    // Holding the reply keeps the first start under way, so the second playAgain meets a busy
    // store and sends nothing.
    signaling.hold();
    model.playAgain();
    clock.advance(0ms);
    EXPECT_FALSE(model.playAgainEnabled());
    model.playAgain();
    signaling.release();
    EXPECT_EQ(sent(), QStringList{u"start "_s + kPodiumParty.description() + u" quip"_s});
    EXPECT_TRUE(model.playAgainEnabled());
}

TEST_F(ArcadePodiumModelTest, CelebratesForOnePointEightSecondsUnlessMotionIsReduced)
{
    push(podium());
    model.appear();
    EXPECT_TRUE(model.celebrating());
    clock.advance(1799ms);
    EXPECT_TRUE(model.celebrating());
    clock.advance(1ms);
    EXPECT_FALSE(model.celebrating());

    model.appear();
    model.disappear();
    EXPECT_FALSE(model.celebrating());
    // Goes past the 1.8 s of the celebration that was cut short, to show that nothing brings it
    // back.
    clock.advance(2s);
    EXPECT_FALSE(model.celebrating());

    model.setReduceMotion(true);
    model.appear();
    EXPECT_FALSE(model.celebrating());
}
