/*
 * Checks what a HeadsUpPanelModel makes of the arcade store's current game: its texts, tallies,
 * timer and mark requests. Each test builds a game with state(), delivers it with push() and reads
 * the panel back, so a later push replaces what an earlier one showed. Time comes from the
 * fixture's virtual clock and moves only when a test advances it, which keeps the countdown values
 * exact. Outgoing requests are compared as recorded text lines, in the order they were made.
 */
#include "ArcadeFeedTest.h"
#include "Features/Arcade/HeadsUpPanelModel.h"
#include "support/ModelTesting.h"

#include <gtest/gtest.h>

#include <QVariantMap>

using namespace hv;
using namespace hv::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const PartyID kHeadsParty(QUuid(u"4c0d1a5e-1922-4a5e-8b09-0d4a0b1c1901"_s));
const UserID kHeadsViewer(QUuid(u"4c0d1a5e-1922-4a5e-8b09-0d4a0b1c1a01"_s));
const UserID kHeadsOther(QUuid(u"4c0d1a5e-1922-4a5e-8b09-0d4a0b1c1a02"_s));
// Left out of the players list in state(), so a game naming this user as guesser has no display
// name to offer and the texts fall back to "Someone" and "?".
const UserID kHeadsMissing(QUuid(u"4c0d1a5e-1922-4a5e-8b09-0d4a0b1c1a03"_s));
const QUuid kHeadsRound(u"4c0d1a5e-1922-4a5e-8b09-0d4a0b1c1b01"_s);

//! The virtual clock's wall time at the start, in milliseconds since 1970.
constexpr quint64 kHeadsStartMs = 1704067200000;

} // namespace

class HeadsUpPanelModelTest : public ArcadeFeedTest
{
protected:
    HeadsUpPanelModelTest()
        : ArcadeFeedTest(kHeadsParty, kHeadsViewer)
    { }

    //! Bo guesses unless `guesser` says otherwise; the server's clock runs `serverAheadMs` ahead.
    static ArcadeGameDTO state(HeadsUpGameDTO::Phase phase,
                               bool youAreGuesser = false,
                               UserID guesser = kHeadsOther,
                               std::optional<quint64> deadline = kHeadsStartMs + 60000,
                               qint64 serverAheadMs = 0)
    {
        HeadsUpGameDTO dto;
        dto.phase = phase;
        dto.turn = 2;
        dto.turnCount = 3;
        dto.category = u"Animals"_s;
        // The flag wins over the `guesser` argument, so the id and youAreGuesser agree whenever
        // the viewer guesses.
        dto.guesserUserID = youAreGuesser ? kHeadsViewer : guesser;
        dto.youAreGuesser = youAreGuesser;
        dto.word = u"Otter"_s;
        dto.wordIndex = 4;
        dto.turnPoints = 3;
        // Three correct and two passed, in mixed order, so the expected tallies of 3 and 2 differ
        // and cannot be swapped unnoticed.
        dto.results = {{u"Cat"_s, true}, {u"Emu"_s, false}, {u"Yak"_s, true}, {u"Gnu"_s, false}, {u"Owl"_s, true}};
        ArcadeGameDTO game;
        game.kind = ArcadeGameDTO::Kind::HeadsUp;
        game.roundID = kHeadsRound;
        game.youArePlayer = true;
        game.players = {{kHeadsViewer, u"Ada"_s, 1}, {kHeadsOther, u"Bo"_s, 3}};
        game.deadlineMs = deadline;
        // A negative serverAheadMs also works: the cast wraps and the unsigned sum wraps back, so
        // -1000 gives one second before the start.
        game.serverNowMs = kHeadsStartMs + static_cast<quint64>(serverAheadMs);
        game.payload = dto;
        return game;
    }

    void SetUp() override
    {
        ArcadeFeedTest::SetUp();
        checkModel(panel.results());
    }

    // The store belongs to the base fixture, so it is built before the panel and outlives it.
    HeadsUpPanelModel panel{store};
};

TEST_F(HeadsUpPanelModelTest, TextsNameTheGuesser)
{
    struct Row
    {
        const char *name;
        ArcadeGameDTO game;
        const char16_t *readyTitle;
        const char16_t *avatar;
        const char16_t *clueLine;
        const char16_t *turnEndTitle;
    };
    // Bo is still the guesser and youAreGuesser stays false; only the display name changes. The
    // title therefore keeps the third person, "You is up!", while the clue line reads as it does
    // for the viewer.
    auto namedYou = state(HeadsUpGameDTO::Phase::Ready);
    namedYou.players[1].displayName = u"You"_s;
    const Row rows[] = {
        {"the viewer guesses",
         state(HeadsUpGameDTO::Phase::Ready, true),
         u"You're up!",
         u"Ada",
         u"Get them to say",
         u"You got 3 \u2014 +3 pts"},
        {"a friend guesses",
         state(HeadsUpGameDTO::Phase::Ready),
         u"Bo is up!",
         u"Bo",
         u"Get Bo to say",
         u"Bo got 3 \u2014 +3 pts"},
        {"a guesser who left",
         state(HeadsUpGameDTO::Phase::Ready, false, kHeadsMissing),
         u"Someone is up!",
         u"?",
         u"Get Someone to say",
         u"Someone got 3 \u2014 +3 pts"},
        {"a friend called You", namedYou, u"You is up!", u"You", u"Get them to say", u"You got 3 \u2014 +3 pts"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        push(row.game);
        EXPECT_EQ(panel.ready().title, QString::fromUtf16(row.readyTitle));
        EXPECT_EQ(panel.ready().avatarName, QString::fromUtf16(row.avatar));
        EXPECT_EQ(panel.play().clueLine, QString::fromUtf16(row.clueLine));
        // Read while the phase is still Ready, so this text has to be available before the turn
        // ends.
        EXPECT_EQ(panel.turnEndTitle(), QString::fromUtf16(row.turnEndTitle));
    }
    push(state(HeadsUpGameDTO::Phase::Ready, true));
    EXPECT_EQ(panel.ready().subtitle, u"Guess from your friends' clues \u2014 the word hides from you."_s);
    push(state(HeadsUpGameDTO::Phase::Ready));
    EXPECT_EQ(panel.ready().subtitle, u"Give clues out loud. Just never say the word!"_s);
    EXPECT_EQ(panel.header().turnText, u"Turn 2 of 3"_s);
}

TEST_F(HeadsUpPanelModelTest, TallyWordAndTimer)
{
    push(state(HeadsUpGameDTO::Phase::Playing, true));
    EXPECT_EQ(panel.play().gotCount, 3);
    EXPECT_EQ(panel.play().passCount, 2);
    EXPECT_EQ(panel.results()->count(), 5);
    // Rows count from zero, so row 1 is the second result, a passed word: the list keeps passes as
    // well as hits.
    EXPECT_EQ(panel.results()->value(1, u"word"_s).toString(), u"Emu"_s);
    EXPECT_FALSE(panel.header().timerVisible) << "the guesser's large countdown already says the time";
    push(state(HeadsUpGameDTO::Phase::Playing));
    EXPECT_TRUE(panel.header().timerVisible) << "the clue givers have only the pill";

    // A state may carry no word; the panel then shows an ellipsis, and an empty result list counts
    // as zero for both tallies.
    auto noWord = state(HeadsUpGameDTO::Phase::Playing);
    std::get<HeadsUpGameDTO>(noWord.payload).word.reset();
    std::get<HeadsUpGameDTO>(noWord.payload).results.clear();
    push(noWord);
    EXPECT_EQ(panel.play().word, u"\u2026"_s);
    EXPECT_EQ(panel.play().gotCount, 0);
    EXPECT_EQ(panel.play().passCount, 0);

    // The default deadline is set here, so hasDeadline holds while the timer stays hidden: a
    // deadline alone does not show it. The next push covers the reverse, Playing without a
    // deadline.
    push(state(HeadsUpGameDTO::Phase::Ready));
    EXPECT_FALSE(panel.header().timerVisible);
    EXPECT_TRUE(panel.header().hasDeadline);
    push(state(HeadsUpGameDTO::Phase::Playing, false, kHeadsOther, std::nullopt));
    EXPECT_FALSE(panel.header().timerVisible);
    EXPECT_EQ(panel.countdownSeconds(), 0);
}

TEST_F(HeadsUpPanelModelTest, TheCountdownRunsOnTheServersClock)
{
    // The server's clock runs 5 s ahead; its deadline is 9.2 s away on that clock.
    push(state(HeadsUpGameDTO::Phase::Playing, true, kHeadsOther, kHeadsStartMs + 5000 + 9200, 5000));
    // 9.2 s remain and round up to 10. Measured from the local clock, the same deadline would be
    // 14.2 s away and give 15.
    EXPECT_EQ(panel.countdownSeconds(), 10);
    clock.advance(9200ms);
    EXPECT_EQ(panel.countdownSeconds(), 0);
    // Five seconds past the deadline the count stays at 0 and does not go negative.
    clock.advance(5s);
    EXPECT_EQ(panel.countdownSeconds(), 0);
}

TEST_F(HeadsUpPanelModelTest, MarksTheWordShownAtTheTapEvenWhileBusy)
{
    push(state(HeadsUpGameDTO::Phase::Playing));
    // Keeps the start request below in flight, so the store is still busy when the marks are made.
    signaling.hold();
    store.requestStart(u"heads_up"_s);
    clock.advance(0ms);
    ASSERT_TRUE(store.busy());
    // Both taps come before a new state arrives, so both carry word_index 4; neither the busy
    // store nor the repetition drops one.
    panel.mark(true);
    panel.mark(true);
    auto next = state(HeadsUpGameDTO::Phase::Playing);
    std::get<HeadsUpGameDTO>(next.payload).wordIndex = 5;
    // The new state is taken in while the start is still held, which is why the last mark carries
    // index 5.
    push(next);
    panel.mark(false);
    EXPECT_EQ(sent(),
              (QStringList{u"start "_s + kHeadsParty.description() + u" heads_up"_s,
                           action(kHeadsRound, uR"({"correct":true,"type":"mark","word_index":4})"_s),
                           action(kHeadsRound, uR"({"correct":true,"type":"mark","word_index":4})"_s),
                           action(kHeadsRound, uR"({"correct":false,"type":"mark","word_index":5})"_s)}));
    // Opens the gate so that the held requests can finish rather than stay waiting when the test
    // ends.
    signaling.release();
}
