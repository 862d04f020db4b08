/*
 * Checks which title and tint ArcadePanelModel offers while a game runs, once it has ended and
 * when a game of another kind follows. States go through the fixture's feed into the store, which
 * the model follows after setStore, and the test compares the live header with the kept one after
 * each state.
 */
#include "ArcadeFeedTest.h"
#include "Features/Arcade/ArcadePanelModel.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace hv;
using namespace hv::test;
using namespace Qt::StringLiterals;

namespace {

const PartyID kSheetParty(QUuid(u"2b1c0d4e-17a0-4b5c-9d6e-2b1c0d4e1801"_s));
const UserID kSheetViewer(QUuid(u"2b1c0d4e-17a0-4b5c-9d6e-2b1c0d4e1901"_s));

} // namespace

class ArcadePanelModelTest : public ArcadeFeedTest
{
protected:
    ArcadePanelModelTest()
        : ArcadeFeedTest(kSheetParty, kSheetViewer)
    { }

    static ArcadeGameDTO game(ArcadeGameDTO::Kind kind, ArcadeGameDTO::Payload payload)
    {
        ArcadeGameDTO g;
        g.kind = kind;
        g.roundID = QUuid(u"2b1c0d4e-17a0-4b5c-9d6e-2b1c0d4e2001"_s);
        g.youArePlayer = true;
        g.players = {{kSheetViewer, u"Ada"_s, 0}};
        g.payload = std::move(payload);
        return g;
    }
    // Ends the game with a state that names the party but holds no game. The zero advance moves no
    // time; it gives the store its turn to take the state before the test looks.
    void endGame()
    {
        signaling.feed.yield(ArcadeSignal{party, std::nullopt});
        clock.advance(std::chrono::milliseconds(0));
    }

    ArcadePanelModel sheet;
};

TEST_F(ArcadePanelModelTest, TheSheetKeepsTheFaceOfTheGameItLastShowed)
{
    EXPECT_EQ(sheet.keptHeader().title, QString()) << "no face before a game has shown one";
    sheet.setStore(&store);
    // The spy starts after setStore, so it counts what the pushed states cause: one signal for the
    // quip, none for the end, one for the trivia game.
    QSignalSpy kept(&sheet, &ArcadePanelModel::keptHeaderChanged);

    push(game(ArcadeGameDTO::Kind::Quip, QuipGameDTO{}));
    const ArcadeSheetHeader quip = sheet.header();
    // Stops on an empty title, because a kept face could then not be told from an emptied one.
    ASSERT_FALSE(quip.title.isEmpty());
    EXPECT_EQ(sheet.keptHeader(), quip);
    EXPECT_EQ(kept.size(), 1);

    // The game goes: the header empties, the kept face stays the game's while the sheet leaves.
    endGame();
    EXPECT_TRUE(sheet.header().title.isEmpty());
    EXPECT_FALSE(sheet.header().showsEnd);
    EXPECT_EQ(sheet.keptHeader(), quip);
    EXPECT_EQ(kept.size(), 1) << "nothing to tell while the face stays";

    // The next game brings its own face.
    push(game(ArcadeGameDTO::Kind::Trivia, TriviaGameDTO{}));
    EXPECT_EQ(sheet.keptHeader(), sheet.header());
    EXPECT_NE(sheet.keptHeader().title, quip.title);
    EXPECT_NE(sheet.keptHeader().tint, quip.tint);
    EXPECT_EQ(kept.size(), 2);
}
