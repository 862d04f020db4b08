/*
 * Feeds the quip panel server states and checks what it shows and what it sends. A test builds a
 * payload with quip(), wraps it in state() and hands it to the inherited push(); the panel works
 * from the shared store, and its outgoing messages are read back with sent(). Pushes within a test
 * build on each other, because the panel keeps a draft per prompt and a running celebration, so
 * their order matters. Time moves through clock.advance() rather than by waiting.
 */
#include "ArcadeFeedTest.h"
#include "Features/Arcade/QuipPanelModel.h"
#include "support/KeyedListColumns.h"
#include "support/ModelTesting.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QVariantMap>

using namespace hv;
using namespace hv::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const PartyID kQuipParty(QUuid(u"3b0c195d-0811-495d-8a08-0c390a0b0801"_s));
const UserID kQuipViewer(QUuid(u"3b0c195d-0811-495d-8a08-0c390a0b0901"_s));
const UserID kQuipBo(QUuid(u"3b0c195d-0811-495d-8a08-0c390a0b0902"_s));
const UserID kQuipCy(QUuid(u"3b0c195d-0811-495d-8a08-0c390a0b0903"_s));
// Left out of the players in state(), so the panel finds no name for this author or voter and
// shows "?".
const UserID kQuipGone(QUuid(u"3b0c195d-0811-495d-8a08-0c390a0b0904"_s));
const QUuid kQuipRound(u"3b0c195d-0811-495d-8a08-0c390a0b0a01"_s);

} // namespace

class QuipPanelModelTest : public ArcadeFeedTest
{
protected:
    QuipPanelModelTest()
        : ArcadeFeedTest(kQuipParty, kQuipViewer)
    { }

    static ArcadeGameDTO state(QuipGameDTO dto, bool youArePlayer = true)
    {
        ArcadeGameDTO game;
        game.kind = ArcadeGameDTO::Kind::Quip;
        game.roundID = kQuipRound;
        game.youArePlayer = youArePlayer;
        game.players = {{kQuipViewer, u"Ada"_s, 0}, {kQuipBo, u"Bo"_s, 0}, {kQuipCy, u"Cy"_s, 0}};
        game.deadlineMs = 1704067275000;
        game.serverNowMs = 1704067200000;
        game.payload = std::move(dto);
        return game;
    }
    // The prompt argument becomes promptNumber, by which the panel tells a new prompt from another
    // copy of the same one.
    static QuipGameDTO quip(QuipGameDTO::Phase phase, qint64 prompt = 1)
    {
        QuipGameDTO d;
        d.phase = phase;
        d.prompt = u"The worst name for a boat"_s;
        d.promptNumber = prompt;
        d.promptCount = 3;
        return d;
    }

    // The base fixture is set up first. The lists reach checkModel() before a test pushes its
    // first state.
    void SetUp() override
    {
        ArcadeFeedTest::SetUp();
        checkModel(panel.readyDots());
        checkModel(panel.entries());
        checkModel(panel.results());
    }

    QuipPanelModel panel{store, clock};
};

TEST_F(QuipPanelModelTest, TheDraftStartsFromTheServersCopyAndKeepsAHundredCharacters)
{
    auto writing = quip(QuipGameDTO::Phase::Writing);
    writing.yourText = u"Unsinkable II"_s;
    push(state(writing));
    EXPECT_EQ(panel.draft(), u"Unsinkable II"_s);
    // A text the server already holds turns the button into an update; prompt 2 arrives without
    // one and the label goes back.
    EXPECT_EQ(panel.composer().submitLabel, u"Update answer"_s);
    EXPECT_TRUE(panel.composer().submitted);
    EXPECT_EQ(panel.header().headerText, u"Prompt 1 of 3"_s);
    EXPECT_EQ(panel.header().windowSeconds, 75);

    // A later copy from the server leaves the draft alone; a new prompt seeds it again.
    panel.setDraft(u"Still typing"_s);
    writing.yourText = u"Something else"_s;
    push(state(writing));
    EXPECT_EQ(panel.draft(), u"Still typing"_s);
    push(state(quip(QuipGameDTO::Phase::Writing, 2)));
    EXPECT_EQ(panel.draft(), QString());
    EXPECT_EQ(panel.composer().submitLabel, u"Lock it in"_s);

    panel.setDraft(QString(150, u'y'));
    EXPECT_EQ(panel.draft(), QString(100, u'y'));
    EXPECT_EQ(panel.composer().counterText, u"100/100"_s);
    // The joined family emoji is five code points but one character, so with the space, the o and
    // the k the counter reads 4.
    panel.setDraft(u"\U0001F468\u200D\U0001F469\u200D\U0001F467 ok"_s);
    EXPECT_EQ(panel.composer().counterText, u"4/100"_s);

    // Blank drafts cannot be sent; a padded one goes as it is and the store trims it.
    panel.setDraft(u" \n "_s);
    EXPECT_FALSE(panel.composer().submitEnabled);
    panel.setDraft(u" x "_s);
    EXPECT_TRUE(panel.composer().submitEnabled);
    // Submitting gives up the field's focus but leaves the padding in the draft; the trimming
    // shows in the sent text.
    QSignalSpy unfocused(&panel, &QuipPanelModel::answerFieldUnfocused);
    panel.submit();
    EXPECT_EQ(unfocused.count(), 1);
    EXPECT_EQ(panel.draft(), u" x "_s);
    EXPECT_EQ(sent(), QStringList{action(kQuipRound, uR"({"text":"x","type":"submit"})"_s)});
}

TEST_F(QuipPanelModelTest, ProgressCountsWhoIsStillWritingOrDeciding)
{
    auto writing = quip(QuipGameDTO::Phase::Writing);
    // Cy has no status row and still counts as not done, so one player done out of three leaves 2.
    writing.status = {{kQuipViewer, true, false}, {kQuipBo, false, false}};
    push(state(writing));
    EXPECT_EQ(column(panel.readyDots(), u"done"_s), (QVariantList{true, false, false}));
    EXPECT_EQ(panel.progressText(), u"2 still writing\u2026"_s);

    auto voting = quip(QuipGameDTO::Phase::Voting);
    voting.status = {{kQuipViewer, true, true}, {kQuipBo, true, true}, {kQuipCy, true, true}};
    push(state(voting));
    EXPECT_EQ(panel.progressText(), u"All votes are in"_s);
    // The deadline in state() is still 75 seconds away, yet voting expects 35, so the window is
    // not simply the time left.
    EXPECT_EQ(panel.header().windowSeconds, 35);
    // Voting progress goes by the voted flag, so Cy counts as undecided although the answer is in.
    voting.status[2].voted = false;
    push(state(voting));
    EXPECT_EQ(panel.progressText(), u"1 still deciding\u2026"_s);
}

TEST_F(QuipPanelModelTest, VotesGoToOthersAnswersOnly)
{
    auto voting = quip(QuipGameDTO::Phase::Voting);
    // The last field marks the viewer's own answer. That is entry 2, so its row is disabled and
    // announced as "Your answer" instead of by its text.
    voting.entries =
        QList<QuipGameDTO::Entry>{{1, u"Titanic 2"_s, false}, {2, u"Unsinkable II"_s, true}, {3, u"Boaty"_s, false}};
    voting.yourVote = 3;
    push(state(voting));
    EXPECT_EQ(column(panel.entries(), u"selected"_s), (QVariantList{false, false, true}));
    EXPECT_EQ(column(panel.entries(), u"enabled"_s), (QVariantList{true, false, true}));
    EXPECT_EQ(column(panel.entries(), u"accessibleName"_s),
              (QVariantList{u"Titanic 2"_s, u"Your answer"_s, u"Boaty"_s}));
    // The identifier carries the entry's id, here 1, and not its row, which is 0.
    EXPECT_EQ(panel.entries()->value(0, u"identifier"_s).toString(), u"party.arcade.quip.entry.1"_s);
    // The vote for the viewer's own entry is dropped. Entry 1 goes out although the server already
    // holds a vote for entry 3, so a vote can be changed.
    panel.vote(2);
    panel.vote(1);
    EXPECT_EQ(sent(), QStringList{action(kQuipRound, uR"({"entry":1,"type":"vote"})"_s)});

    // A watcher votes for nothing.
    signaling.calls.clear();
    push(state(voting, false));
    EXPECT_EQ(column(panel.entries(), u"enabled"_s), (QVariantList{false, false, false}));
    panel.vote(1);
    EXPECT_TRUE(sent().isEmpty());
}

TEST_F(QuipPanelModelTest, ResultsNameAuthorsAndCelebrateTheViewersTopAnswer)
{
    auto results = quip(QuipGameDTO::Phase::Results);
    // Points and voters come after the text, and the last flag marks the top answer. No points and
    // no voters give empty texts, not "+0" or "0".
    results.results = QList<QuipGameDTO::EntryResult>{
        {2, kQuipViewer, u"Unsinkable II"_s, {kQuipBo, kQuipGone}, 200, true},
        {1, kQuipGone, u"Titanic 2"_s, {}, 0, false},
    };
    QSignalSpy celebrating(&panel, &QuipPanelModel::celebratingChanged);
    push(state(results));
    EXPECT_EQ(column(panel.results(), u"authorName"_s), (QVariantList{u"You"_s, u"?"_s}));
    EXPECT_EQ(column(panel.results(), u"pointsText"_s), (QVariantList{u"+200"_s, QString()}));
    EXPECT_EQ(column(panel.results(), u"voteCount"_s), (QVariantList{u"2"_s, QString()}));
    EXPECT_EQ(panel.results()->value(0, u"voters"_s).toStringList(), (QStringList{u"Bo"_s, u"?"_s}));
    EXPECT_TRUE(panel.celebrating());
    // The celebration lasts 1600 ms: still on at 1599, off one later. The spy then holds two
    // changes, the start and the end.
    clock.advance(1599ms);
    EXPECT_TRUE(panel.celebrating());
    clock.advance(1ms);
    EXPECT_FALSE(panel.celebrating());
    EXPECT_EQ(celebrating.count(), 2);

    // Someone else's top answer, reduce motion, or leaving the screen: no confetti, or none left running.
    results.results = QList<QuipGameDTO::EntryResult>{{1, kQuipBo, u"Boaty"_s, {kQuipViewer}, 100, true}};
    push(state(quip(QuipGameDTO::Phase::Writing, 2)));
    results.promptNumber = 2;
    push(state(results));
    EXPECT_FALSE(panel.celebrating());

    panel.setReduceMotion(true);
    // The viewer is now the top author, so authorship no longer explains why nothing is
    // celebrated.
    results.results->first().authorUserID = kQuipViewer;
    results.promptNumber = 3;
    push(state(results));
    EXPECT_FALSE(panel.celebrating());

    panel.setReduceMotion(false);
    push(state(quip(QuipGameDTO::Phase::Writing, 4)));
    results.promptNumber = 4;
    push(state(results));
    EXPECT_TRUE(panel.celebrating());
    // The podium stops a celebration that has just begun, and running past its 1600 ms does not
    // bring it back.
    push(state(quip(QuipGameDTO::Phase::Podium, 4)));
    EXPECT_FALSE(panel.celebrating());
    clock.advance(2s);
    EXPECT_FALSE(panel.celebrating());
}
