/*
 * Checks how the trivia panel turns a pushed question or reveal into option rows, header, footer
 * and result chips, and when a tap becomes a message. Tests adjust the payload from question(),
 * wrap it with state() and push it, then compare whole columns of the row models. The panel takes
 * the viewer's choice from the server's state and not from the tap, so a test has to push an
 * answered copy before the options lock. Recorded calls pile up in signaling, so they are cleared
 * before a test expects silence.
 */
#include "ArcadeFeedTest.h"
#include "Features/Arcade/TriviaPanelModel.h"
#include "support/KeyedListColumns.h"
#include "support/ModelTesting.h"

#include <gtest/gtest.h>

#include <QVariantMap>

using namespace hv;
using namespace hv::test;
using namespace Qt::StringLiterals;

namespace {

const PartyID kTriviaParty(QUuid(u"2a0b084c-0700-484c-9907-0b280a070701"_s));
const UserID kTriviaViewer(QUuid(u"2a0b084c-0700-484c-9907-0b280a070801"_s));
const UserID kTriviaBo(QUuid(u"2a0b084c-0700-484c-9907-0b280a070802"_s));
// Not among the players in state(), so the result chip for this player falls back to "?".
const UserID kTriviaGone(QUuid(u"2a0b084c-0700-484c-9907-0b280a070803"_s));
const QUuid kTriviaRound(u"2a0b084c-0700-484c-9907-0b280a070901"_s);

// Casts the marks to int, the form in which the row values are compared; a QVariant holding the
// enum type itself would be of another type.
QVariantList marks(std::initializer_list<TriviaPanelModel::OptionMark> values)
{
    QVariantList out;
    for (const auto value : values) {
        out.append(static_cast<int>(value));
    }
    return out;
}

} // namespace

class TriviaPanelModelTest : public ArcadeFeedTest
{
protected:
    TriviaPanelModelTest()
        : ArcadeFeedTest(kTriviaParty, kTriviaViewer)
    { }

    // Passing false for youArePlayer gives the same round as a watcher sees it.
    static ArcadeGameDTO state(TriviaGameDTO dto, bool youArePlayer = true)
    {
        ArcadeGameDTO game;
        game.kind = ArcadeGameDTO::Kind::Trivia;
        game.roundID = kTriviaRound;
        game.youArePlayer = youArePlayer;
        game.players = {{kTriviaViewer, u"Ada"_s, 0}, {kTriviaBo, u"Bo"_s, 0}};
        game.deadlineMs = 1704067214000;
        game.serverNowMs = 1704067200000;
        game.payload = std::move(dto);
        return game;
    }
    // yourChoice is a zero-based index into options, so 0 is a real choice and std::nullopt means
    // the server has recorded none.
    static TriviaGameDTO question(std::optional<qint64> yourChoice = std::nullopt)
    {
        TriviaGameDTO d;
        d.phase = TriviaGameDTO::Phase::Question;
        d.question = 3;
        d.questionCount = 8;
        d.category = u"Space"_s;
        d.prompt = u"Which planet has the most moons?"_s;
        d.options = {u"Mars"_s, u"Saturn"_s, u"Venus"_s, u"Earth"_s, u"Jupiter"_s, u"Mercury"_s};
        d.yourChoice = yourChoice;
        return d;
    }

    // The base fixture comes first, and the lists are handed to checkModel() before any state
    // arrives.
    void SetUp() override
    {
        ArcadeFeedTest::SetUp();
        checkModel(panel.options());
        checkModel(panel.readyDots());
        checkModel(panel.resultChips());
    }

    TriviaPanelModel panel{store};
};

TEST_F(TriviaPanelModelTest, OptionsBeforeAndAfterTheViewersAnswer)
{
    push(state(question()));
    // The colours repeat after four: options 4 and 5 take those of 0 and 1.
    EXPECT_EQ(column(panel.options(), u"colourName"_s),
              (QVariantList{u"blue"_s, u"purple"_s, u"coral"_s, u"teal"_s, u"blue"_s, u"purple"_s}));
    EXPECT_EQ(column(panel.options(), u"fillOpacity"_s), (QVariantList{0.65, 0.65, 0.65, 0.65, 0.65, 0.65}));
    EXPECT_EQ(column(panel.options(), u"enabled"_s), (QVariantList{true, true, true, true, true, true}));
    EXPECT_EQ(panel.footerText(), u"Faster answers score more"_s);
    EXPECT_EQ(panel.header().counterText, u"3/8"_s);
    EXPECT_TRUE(panel.header().timerVisible);

    // Until the server reports an answer every tap sends its own.
    panel.answer(1);
    // The second tap is not swallowed as a repeat, since sending the first one did not lock the
    // question.
    panel.answer(4);
    EXPECT_EQ(sent(),
              (QStringList{action(kTriviaRound, uR"({"choice":1,"type":"answer"})"_s),
                           action(kTriviaRound, uR"({"choice":4,"type":"answer"})"_s)}));

    // With choice 2 recorded, that row keeps 0.65 and gets the strong border while the others fade
    // to 0.25. Bo is the one player still to answer, hence the 1 in the footer.
    auto answered = question(2);
    answered.answered = {{kTriviaViewer, true}, {kTriviaBo, false}};
    push(state(answered));
    EXPECT_EQ(column(panel.options(), u"fillOpacity"_s), (QVariantList{0.25, 0.25, 0.65, 0.25, 0.25, 0.25}));
    EXPECT_EQ(column(panel.options(), u"mark"_s),
              marks({TriviaPanelModel::OptionMark::NoMark,
                     TriviaPanelModel::OptionMark::NoMark,
                     TriviaPanelModel::OptionMark::Chosen,
                     TriviaPanelModel::OptionMark::NoMark,
                     TriviaPanelModel::OptionMark::NoMark,
                     TriviaPanelModel::OptionMark::NoMark}));
    EXPECT_EQ(column(panel.options(), u"border"_s),
              (QVariantList{static_cast<int>(TriviaPanelModel::OptionBorder::FaintBorder),
                            static_cast<int>(TriviaPanelModel::OptionBorder::FaintBorder),
                            static_cast<int>(TriviaPanelModel::OptionBorder::StrongBorder),
                            static_cast<int>(TriviaPanelModel::OptionBorder::FaintBorder),
                            static_cast<int>(TriviaPanelModel::OptionBorder::FaintBorder),
                            static_cast<int>(TriviaPanelModel::OptionBorder::FaintBorder)}));
    // The lock covers the chosen row as well, so an answer cannot be taken back or changed once it
    // is recorded.
    EXPECT_EQ(column(panel.options(), u"enabled"_s), (QVariantList{false, false, false, false, false, false}));
    EXPECT_EQ(panel.footer(), TriviaPanelModel::Footer::Dots);
    EXPECT_EQ(panel.footerText(), u"Locked in \u2014 waiting for 1\u2026"_s);
    signaling.calls.clear();
    panel.answer(0);
    EXPECT_TRUE(sent().isEmpty());

    // Row 1 is Bo, the last one the footer was waiting for.
    answered.answered[1].answered = true;
    push(state(answered));
    EXPECT_EQ(panel.footerText(), u"Everyone's locked in"_s);
}

TEST_F(TriviaPanelModelTest, TheRevealMarksRightWrongAndMissing)
{
    // The viewer picked option 0, while the record below makes option 1 the right one.
    auto reveal = question(0);
    reveal.phase = TriviaGameDTO::Phase::Reveal;
    reveal.options = {u"Mars"_s, u"Saturn"_s, u"Venus"_s};
    // The first value is the index of the right option. The rows give player, choice, whether it
    // was right, and points; a choice of std::nullopt is no answer at all and becomes Missed,
    // apart from WrongAnswer.
    reveal.reveal = TriviaGameDTO::Reveal{
        1,
        {{kTriviaViewer, 0, false, 0}, {kTriviaBo, 1, true, 150}, {kTriviaGone, std::nullopt, false, 0}}};
    push(state(reveal));
    EXPECT_EQ(column(panel.options(), u"mark"_s),
              marks({TriviaPanelModel::OptionMark::Wrong,
                     TriviaPanelModel::OptionMark::Correct,
                     TriviaPanelModel::OptionMark::NoMark}));
    // The reveal has three strengths: 0.85 for the right option, 0.55 for the viewer's wrong one
    // and 0.18 for the rest.
    EXPECT_EQ(column(panel.options(), u"fillOpacity"_s), (QVariantList{0.55, 0.85, 0.18}));
    EXPECT_EQ(column(panel.options(), u"fill"_s),
              (QVariantList{static_cast<int>(TriviaPanelModel::OptionFill::PlainFill),
                            static_cast<int>(TriviaPanelModel::OptionFill::AccentFill),
                            static_cast<int>(TriviaPanelModel::OptionFill::PlainFill)}));
    EXPECT_EQ(column(panel.options(), u"enabled"_s), (QVariantList{false, false, false}));
    EXPECT_FALSE(panel.header().timerVisible);
    EXPECT_EQ(column(panel.resultChips(), u"kind"_s),
              (QVariantList{static_cast<int>(TriviaPanelModel::ResultKind::WrongAnswer),
                            static_cast<int>(TriviaPanelModel::ResultKind::Points),
                            static_cast<int>(TriviaPanelModel::ResultKind::Missed)}));
    EXPECT_EQ(column(panel.resultChips(), u"name"_s), (QVariantList{u"Ada"_s, u"Bo"_s, u"?"_s}));
    // Bo's 150 points get a text; the wrong answer and the missed one leave it empty, not "+0".
    EXPECT_EQ(column(panel.resultChips(), u"pointsText"_s), (QVariantList{QString(), u"+150"_s, QString()}));
    // A QVariant can tell a wrong answer, false, from no verdict at all, which is invalid and
    // appears at the end of this test.
    EXPECT_EQ(panel.viewerCorrect(), QVariant(false));

    // The viewer's right pick is marked correct, not chosen; a reveal without its record marks nothing correct.
    reveal.yourChoice = 1;
    // The viewer's row in the record still says choice 0, so the marks follow yourChoice. Option 1
    // is now both picked and right, and Correct takes precedence over Chosen.
    push(state(reveal));
    EXPECT_EQ(column(panel.options(), u"mark"_s),
              marks({TriviaPanelModel::OptionMark::NoMark,
                     TriviaPanelModel::OptionMark::Correct,
                     TriviaPanelModel::OptionMark::NoMark}));
    // Without the record there is no right index to match, so the viewer's option 1 comes out as
    // Wrong although viewerCorrect gives no verdict.
    reveal.reveal.reset();
    push(state(reveal));
    EXPECT_EQ(column(panel.options(), u"mark"_s),
              marks({TriviaPanelModel::OptionMark::NoMark,
                     TriviaPanelModel::OptionMark::Wrong,
                     TriviaPanelModel::OptionMark::NoMark}));
    EXPECT_FALSE(panel.viewerCorrect().isValid());
}

TEST_F(TriviaPanelModelTest, StreaksAndWatchers)
{
    auto streak = question();
    // The streak shows from 2 upwards; at 1 it stays hidden.
    streak.yourStreak = 1;
    push(state(streak));
    EXPECT_FALSE(panel.header().streakVisible);
    streak.yourStreak = 2;
    push(state(streak));
    EXPECT_TRUE(panel.header().streakVisible);
    EXPECT_EQ(panel.header().streakText, u"x2"_s);
    EXPECT_EQ(panel.header().streakAccessibleName, u"Streak 2"_s);

    // No answer is recorded in this copy, so it is youArePlayer being false that disables the
    // options and stops the tap.
    push(state(question(), false));
    EXPECT_EQ(panel.footerText(), u"Watching this round"_s);
    // Counts the enabled rows, so the check does not depend on how many options the question has.
    EXPECT_EQ(column(panel.options(), u"enabled"_s).count(QVariant(true)), 0);
    signaling.calls.clear();
    panel.answer(0);
    EXPECT_TRUE(sent().isEmpty());
}
