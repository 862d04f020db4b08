/*
 * Exercises the dial, the clue draft and the reveal of the wavelength panel from the side of a
 * guesser, the psychic and a watcher. Tests take a payload from dto(), set the fields they need,
 * wrap it with state() and push it through the shared store. Dial and draft are local values tied
 * to the turn number, so a push with the same turn keeps them and one with a new turn resets them.
 * Turning the dial or typing sends nothing; lock() and sendClue() do, and sent() reads back what
 * went out.
 */
#include "ArcadeFeedTest.h"
#include "DesignSystem/Theme.h"
#include "Features/Arcade/WavelengthPanelModel.h"
#include "support/ModelTesting.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVariantMap>

using namespace hv;
using namespace hv::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const PartyID kWaveParty(QUuid(u"5d0e1b6f-2a33-4b6f-8c1a-0e5b0c1d2a01"_s));
const UserID kAda(QUuid(u"5d0e1b6f-2a33-4b6f-8c1a-0e5b0c1d2b01"_s));
const UserID kBea(QUuid(u"5d0e1b6f-2a33-4b6f-8c1a-0e5b0c1d2b02"_s));
const UserID kCyd(QUuid(u"5d0e1b6f-2a33-4b6f-8c1a-0e5b0c1d2b03"_s));
// Not among the players in state(); tests use this id for someone who has left the round.
const UserID kGone(QUuid(u"5d0e1b6f-2a33-4b6f-8c1a-0e5b0c1d2b04"_s));
const QUuid kWaveRound(u"5d0e1b6f-2a33-4b6f-8c1a-0e5b0c1d2c01"_s);

// Reads one value from each row as text, so numbers and strings can be compared in one form: a
// needle at 20 comes back as "20".
QStringList textColumn(const KeyedListModel *rows, const QString &key)
{
    QStringList out;
    for (int row = 0; row < rows->count(); ++row) {
        out.append(rows->value(row, key).toString());
    }
    return out;
}

} // namespace

//! Ada views the game; Bea is the psychic unless a test says otherwise.
class WavelengthPanelModelTest : public ArcadeFeedTest
{
protected:
    WavelengthPanelModelTest()
        : ArcadeFeedTest(kWaveParty, kAda)
    { }

    static ArcadeGameDTO state(WavelengthGameDTO dto, bool youArePlayer = true)
    {
        ArcadeGameDTO game;
        game.kind = ArcadeGameDTO::Kind::Wavelength;
        game.roundID = kWaveRound;
        game.youArePlayer = youArePlayer;
        game.players = {{kAda, u"Ada"_s, 0}, {kBea, u"Bea"_s, 0}, {kCyd, u"Cyd"_s, 0}};
        game.deadlineMs = 1704067260000;
        game.serverNowMs = 1704067200000;
        game.payload = std::move(dto);
        return game;
    }
    // Names Bea as the psychic. A test that wants Ada in that role sets both psychicUserID and
    // youArePsychic. Raising turn gives the panel a fresh dial and draft.
    static WavelengthGameDTO dto(WavelengthGameDTO::Phase phase, qint64 turn = 1)
    {
        WavelengthGameDTO d;
        d.phase = phase;
        d.turn = turn;
        d.turnCount = 3;
        d.psychicUserID = kBea;
        d.left = u"Cold"_s;
        d.right = u"Hot"_s;
        return d;
    }

    // The base fixture comes first, and the lists are handed to checkModel() before any state
    // arrives.
    void SetUp() override
    {
        ArcadeFeedTest::SetUp();
        checkModel(panel.readyDots());
        checkModel(panel.needles());
        checkModel(panel.results());
    }

    WavelengthPanelModel panel{store};
};

TEST_F(WavelengthPanelModelTest, AGuesserLocksTheRoundedDialAndSeesItConfirmed)
{
    // No guess is recorded yet, so the dial starts at 50 and can be locked there without being
    // moved.
    auto guessing = dto(WavelengthGameDTO::Phase::Guessing);
    guessing.clue = u"Soup"_s;
    push(state(guessing));
    EXPECT_EQ(panel.role(), WavelengthPanelModel::Role::Guesser);
    EXPECT_TRUE(panel.dial().interactive);
    EXPECT_EQ(panel.dialValue(), 50);
    EXPECT_EQ(panel.dial().lockLabel, u"Lock it in"_s);
    EXPECT_TRUE(panel.dial().lockEnabled);
    EXPECT_EQ(panel.header().clueCardTitle, u"Bea's clue"_s);
    EXPECT_EQ(panel.header().clueText, u"\u201CSoup\u201D"_s);

    // Dragging sends nothing; the lock sends the dial rounded half away from zero.
    panel.setDialValue(62.5);
    EXPECT_TRUE(sent().isEmpty());
    panel.lock();
    EXPECT_EQ(sent(), QStringList{action(kWaveRound, uR"({"type":"dial","value":63})"_s)});

    // The server's echo confirms it; the dial still rounding to it keeps it locked.
    guessing.yourGuess = 63;
    push(state(guessing));
    struct Row
    {
        double dial;
        const char16_t *label;
        bool enabled;
    };
    // Measured against the recorded 63: 62.5 and 63.4 both round to 63 and stay locked, while 63.6
    // rounds to 64 and can be sent as an update.
    const Row rows[] = {{62.5, u"Locked", false}, {63.4, u"Locked", false}, {63.6, u"Update guess", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.dial);
        panel.setDialValue(row.dial);
        EXPECT_EQ(panel.dial().lockLabel, QString::fromUtf16(row.label));
        EXPECT_EQ(panel.dial().lockEnabled, row.enabled);
    }
    signaling.calls.clear();
    // The dial still stands at 63.6 from the last row, so this lock sends 64. The calls were
    // cleared because the earlier 63 would still be in the list.
    panel.lock();
    EXPECT_EQ(sent(), QStringList{action(kWaveRound, uR"({"type":"dial","value":64})"_s)});
}

TEST_F(WavelengthPanelModelTest, TheKeysTurnTheDialByWholeStepsWithinItsEnds)
{
    push(state(dto(WavelengthGameDTO::Phase::Guessing)));
    struct Row
    {
        double from;
        int steps;
        double to;
    };
    // From the rounded value the dial shows, never past 0 or 100.
    const Row rows[] = {{50, 1, 51}, {62.5, -1, 62}, {62.4, 1, 63}, {99.6, 1, 100}, {0.4, -1, 0}, {100, 1, 100}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.from);
        panel.setDialValue(row.from);
        // Rounding comes before the step: 62.5 becomes 63 and then 62, while 62.4 becomes 62 and
        // then 63. From 99.6 the rounded 100 has no room left, so the dial stays at 100.
        panel.stepDial(row.steps);
        EXPECT_EQ(panel.dialValue(), row.to);
    }
    EXPECT_TRUE(sent().isEmpty()) << "only the lock sends";

    // The psychic's dial and the reveal's do not turn.
    auto clue = dto(WavelengthGameDTO::Phase::Clue, 2);
    clue.psychicUserID = kAda;
    clue.youArePsychic = true;
    // The new turn takes the dial from the 100 left by the last row back to 50, so a 50 after the
    // step means the step did nothing.
    push(state(clue));
    panel.stepDial(1);
    EXPECT_EQ(panel.dialValue(), 50);
    // Bea is the psychic again in this copy, so here it is the phase that holds the dial still.
    push(state(dto(WavelengthGameDTO::Phase::Reveal, 2)));
    panel.stepDial(-1);
    EXPECT_EQ(panel.dialValue(), 50);
}

TEST_F(WavelengthPanelModelTest, TheDialAndDraftBelongToOneTurn)
{
    // Reopening a running round finds the dial at the recorded guess.
    auto guessing = dto(WavelengthGameDTO::Phase::Guessing);
    guessing.yourGuess = 40;
    // This is the first state the panel sees. The recorded 40 seeds the dial, which then matches
    // it and reads as locked.
    push(state(guessing));
    EXPECT_EQ(panel.dialValue(), 40);
    EXPECT_EQ(panel.dial().lockLabel, u"Locked"_s);

    // The reveal of the same turn keeps it; the next turn starts at 50 with an empty draft.
    panel.setClueDraft(u"kept"_s);
    // This copy carries no yourGuess, so the 40 is the panel's own value, kept across the change
    // of phase.
    push(state(dto(WavelengthGameDTO::Phase::Reveal)));
    EXPECT_EQ(panel.dialValue(), 40);
    EXPECT_EQ(panel.clueDraft(), u"kept"_s);
    // Keeping the value and showing it are separate: the dial still holds 40 while showsLocalValue
    // is false.
    EXPECT_FALSE(panel.dial().showsLocalValue);
    EXPECT_FALSE(panel.header().timerVisible);
    // The phase changed in the push before as well and cleared nothing; it is the new turn number
    // that resets both.
    push(state(dto(WavelengthGameDTO::Phase::Clue, 2)));
    EXPECT_EQ(panel.dialValue(), 50);
    EXPECT_EQ(panel.clueDraft(), QString());
    EXPECT_TRUE(panel.header().timerVisible);
    EXPECT_EQ(panel.header().turnText, u"Turn 2 of 3"_s);
}

TEST_F(WavelengthPanelModelTest, ThePsychicWritesOneClueOfAtMostFortyCharacters)
{
    auto clue = dto(WavelengthGameDTO::Phase::Clue);
    clue.psychicUserID = kAda;
    clue.youArePsychic = true;
    clue.target = 71;
    push(state(clue));
    EXPECT_EQ(panel.role(), WavelengthPanelModel::Role::Psychic);
    // The psychic gets to see the target, here 71, but has no dial value to show.
    EXPECT_TRUE(panel.dial().hasTarget);
    EXPECT_EQ(panel.dial().target, 71);
    EXPECT_FALSE(panel.dial().showsLocalValue);

    panel.setClueDraft(QString(60, u'x'));
    EXPECT_EQ(panel.clueDraft(), QString(40, u'x'));
    // A flag is one character, however many code units it takes.
    const QString flags = QString(39, u'a') + u"\U0001F1EB\U0001F1F7\U0001F1EF\U0001F1F5"_s;
    // The 39 letters leave room for one more character. The first flag is two code points and four
    // code units and fits whole; the second is dropped entirely, so no half flag is left.
    panel.setClueDraft(flags);
    EXPECT_EQ(panel.clueDraft(), QString(39, u'a') + u"\U0001F1EB\U0001F1F7"_s);

    panel.setClueDraft(u"  \n "_s);
    EXPECT_FALSE(panel.sendClueEnabled());
    // Counts both calls to sendClue(): the blank one sends nothing but still gives up the field's
    // focus.
    QSignalSpy unfocused(&panel, &WavelengthPanelModel::clueFieldUnfocused);
    panel.sendClue();
    EXPECT_TRUE(sent().isEmpty());
    panel.setClueDraft(u" Lava "_s);
    // Padding around a clue does not block it. The draft keeps the spaces, while the text that
    // goes out is trimmed.
    EXPECT_TRUE(panel.sendClueEnabled());
    panel.sendClue();
    EXPECT_EQ(unfocused.count(), 2);
    EXPECT_EQ(panel.clueDraft(), u" Lava "_s);
    EXPECT_EQ(sent(), QStringList{action(kWaveRound, uR"({"text":"Lava","type":"clue"})"_s)});

    // While the others guess, the psychic watches who has locked.
    auto guessing = clue;
    guessing.phase = WavelengthGameDTO::Phase::Guessing;
    guessing.locked = {{kBea, false}, {kCyd, false}};
    push(state(guessing));
    // Ada is the psychic in this copy and gets no dot; the rows are the two guessers.
    EXPECT_EQ(textColumn(panel.readyDots(), u"name"_s), (QStringList{u"Bea"_s, u"Cyd"_s}));
    EXPECT_EQ(panel.dial().lockStatusLabel, u"2 still dialing\u2026"_s);
    guessing.locked = {{kBea, true}, {kCyd, true}};
    push(state(guessing));
    EXPECT_EQ(panel.dial().lockStatusLabel, u"Everyone's locked"_s);
    EXPECT_EQ(panel.header().clueCardTitle, u"Your clue"_s);
    // No clue text was set in this copy, so the quotes hold an ellipsis.
    EXPECT_EQ(panel.header().clueText, u"\u201C\u2026\u201D"_s);
}

TEST_F(WavelengthPanelModelTest, TheRevealRanksGainsAndNamesTheMissing)
{
    auto reveal = dto(WavelengthGameDTO::Phase::Reveal);
    reveal.target = 30;
    // Each guess gives player, dial value and points, and the closing 3 is the psychic's gain. Bea
    // is listed as a guesser too, with 0, which is why the results name Bea twice.
    reveal.reveal = WavelengthGameDTO::Reveal{
        {{kCyd, 20, 2}, {kAda, 35, 4}, {kGone, 90, 4}, {kBea, 60, 0}},
        3,
    };
    push(state(reveal));
    // Needles keep the order of the guesses, unlike the ranked results further down.
    EXPECT_EQ(textColumn(panel.needles(), u"label"_s), (QStringList{u"C"_s, u"A"_s, u"?"_s, u"B"_s}));
    EXPECT_EQ(textColumn(panel.needles(), u"value"_s), (QStringList{u"20"_s, u"35"_s, u"90"_s, u"60"_s}));
    // Each needle in its player's avatar colour; a player who left in the colour of "?".
    EXPECT_EQ(panel.needles()->value(0, u"colour"_s).value<QColor>(), design::Theme::avatarColor(u"Cyd"_s));
    EXPECT_EQ(panel.needles()->value(2, u"colour"_s).value<QColor>(), design::Theme::avatarColor(u"?"_s));
    // The dial draws the same needles, row for row.
    ASSERT_EQ(panel.dial().needles.size(), 4);
    // These maps use the key "color", while the rows of needles() use "colour".
    const QVariantMap drawn = panel.dial().needles.at(2).toMap();
    EXPECT_EQ(drawn[u"value"_s].toDouble(), 90);
    EXPECT_EQ(drawn[u"color"_s].value<QColor>(), design::Theme::avatarColor(u"?"_s));
    EXPECT_EQ(drawn[u"label"_s].toString(), u"?"_s);
    // Ranked by points, so Cyd moves from first to third. The psychic's row is not ranked with
    // them: its +3 comes last, below a 0.
    EXPECT_EQ(textColumn(panel.results(), u"name"_s),
              (QStringList{u"You"_s, u"?"_s, u"Cyd"_s, u"Bea"_s, u"Bea (psychic)"_s}));
    EXPECT_EQ(textColumn(panel.results(), u"points"_s), (QStringList{u"+4"_s, u"+4"_s, u"+2"_s, u"0"_s, u"+3"_s}));
    // A negative gain is shown as 0, and 0 gets no plus sign.
    EXPECT_EQ(WavelengthPanelModel::pointsText(-2), u"0"_s);

    // A psychic who left is "Someone" in sentences and "?" on the avatar; a name of "You" reads as "Your".
    reveal.psychicUserID = kGone;
    push(state(reveal));
    EXPECT_EQ(panel.header().psychicName, u"Someone"_s);
    EXPECT_EQ(panel.header().psychicAvatarName, u"?"_s);
    EXPECT_EQ(panel.header().clueCardTitle, u"Someone's clue"_s);
    EXPECT_EQ(panel.header().waitingTitle, u"Someone is dreaming up a clue\u2026"_s);
    auto named = state(reveal);
    // The psychic's id now has a name again. Ada is still not the psychic, so the title follows
    // from the name alone.
    named.players.append({kGone, u"You"_s, 0});
    push(named);
    EXPECT_EQ(panel.header().clueCardTitle, u"Your clue"_s);
}

TEST_F(WavelengthPanelModelTest, AWatcherNeitherDialsNorLocks)
{
    push(state(dto(WavelengthGameDTO::Phase::Guessing), false));
    EXPECT_EQ(panel.role(), WavelengthPanelModel::Role::Watcher);
    EXPECT_FALSE(panel.dial().showsLocalValue);
    EXPECT_FALSE(panel.dial().lockEnabled);
    // Calls lock() directly, so the refusal has to come from the panel and not from a disabled
    // button.
    panel.lock();
    EXPECT_TRUE(sent().isEmpty());
}
