/*
 * Drives PartySessionModel and its GameSurfaces with no view attached, to check when the game
 * picker and the game stage show, hide and come back. The party comes from a fake port and the
 * game states from a fake arcade channel; the helpers settle the shared virtual clock after each
 * state they feed, so the expectations read a model that has already reacted. A test has to call
 * makeScreen() before it uses the screen or games(). The last test needs none of this and checks
 * ArcadeGameFamily::attentionKey against a table.
 */
#include "Async/VirtualClock.h"
#include "Features/Arcade/ArcadeGameHost.h"
#include "Features/Arcade/FakeArcadeSignaling.h"
#include "Features/PartySession/FakeSessionPorts.h"
#include "Features/PartySession/PartySessionModel.h"
#include "Networking/Signaling/SignalingErrors.h"
#include "support/Settle.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

using test::user;

const QUuid kFirstRound(u"3e000000-0000-0000-0000-000000000001"_s);
const QUuid kSecondRound(u"3e000000-0000-0000-0000-000000000002"_s);

//! The screen of Ann (user 1) in a call with Bo and Cy, its arcade store over a fake channel on a virtual clock.
class GameSurfacesTest : public ::testing::Test
{
protected:
    void SetUp() override { parties.party = test::party(kNames, {1, 2, 3}); }
    // The model goes first, while the ports it points to still exist; the short spin then gives
    // the event loop a turn before the fixture's own members go.
    void TearDown() override
    {
        screen.reset();
        hv::test::spin(5ms);
    }

    void makeScreen()
    {
        PartySessionModel::Dependencies deps{.parties = &parties,
                                             .call = &call,
                                             .contacts = &contacts,
                                             .mediaHost = &leases,
                                             .hostSurface = u"mac.main"_s,
                                             .viewer = user(1),
                                             .clock = clock};
        // The same user 1 is the model's viewer, the games' viewer and the arcade store's, so a
        // state that names user 1 is about the person at this screen in all three.
        deps.games = freshPartyGames(user(1), {arcadeGameMaker(user(1), signaling, clock)});
        screen = std::make_unique<PartySessionModel>(std::move(deps));
        hv::test::settle(*clock);
    }
    //! A Wavelength state of `round`: Bo's clue turn unless the psychic is given.
    void push(const QUuid &round,
              WavelengthGameDTO::Phase phase,
              qint64 turn,
              const UserID &psychic = user(2),
              const PartyID *party = nullptr)
    {
        ArcadeGameDTO game;
        game.kind = ArcadeGameDTO::Kind::Wavelength;
        game.roundID = round;
        game.youArePlayer = true;
        game.players = {{user(1), u"Ann"_s, 0}, {user(2), u"Bo"_s, 0}, {user(3), u"Cy"_s, 0}};
        game.serverNowMs = 1704067200000;
        WavelengthGameDTO payload;
        payload.phase = phase;
        payload.turn = turn;
        payload.turnCount = 3;
        payload.psychicUserID = psychic;
        game.payload = payload;
        // Without an explicit party the state goes to the one the fake port holds now, which must
        // therefore be set: the optional is dereferenced unchecked.
        signaling.feed.yield(ArcadeSignal{party ? *party : parties.party->id, game});
        hv::test::settle(*clock);
    }
    // The end of a game is a signal for the party with no game in it, not a phase of the last
    // state.
    void pushEnded()
    {
        signaling.feed.yield(ArcadeSignal{parties.party->id, std::nullopt});
        hv::test::settle(*clock);
    }
    GameSurfaces &games() { return *screen->games(); }

    const QStringList kNames{u"Ann"_s, u"Bo"_s, u"Cy"_s};
    // Declared before `parties`, whose initialiser takes it: members are built in the order they
    // are declared.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    test::FakePartiesPort parties{clock};
    test::FakeCallPort call;
    test::FakeContactsPort contacts;
    test::FakeLeaseHost leases;
    hv::test::FakeArcadeSignaling signaling;
    std::unique_ptr<PartySessionModel> screen;
};

TEST_F(GameSurfacesTest, ThePickerStartsTheChosenGameAndItsFirstStateTakesTheStage)
{
    makeScreen();
    ASSERT_TRUE(games().hasStores());
    EXPECT_EQ(games().picker()->playerCount(), 3);
    EXPECT_FALSE(screen->chrome().isGameStageShown);

    screen->toggleGamePicker();
    EXPECT_TRUE(games().showsPicker());
    EXPECT_TRUE(screen->chrome().isGameStageShown);
    EXPECT_TRUE(screen->chrome().showsCompactControls);
    EXPECT_TRUE(screen->panels().isGameOn);

    // Only the arcade's store runs here: a game no store plays cannot be started.
    EXPECT_FALSE(games().picker()->startEnabled()) << "Sketch is selected first";
    // A refused start leaves the picker open, while an accepted one closes it at once; that
    // difference is what the two halves of this step check.
    games().picker()->start();
    EXPECT_TRUE(games().showGamePicker());

    games().picker()->select(u"wavelength"_s);
    EXPECT_TRUE(games().picker()->startEnabled());
    games().picker()->start();
    EXPECT_FALSE(games().showGamePicker());
    EXPECT_FALSE(screen->chrome().isGameStageShown) << "the stage waits for the server's first state";
    hv::test::settle(*clock);
    // The whole list is compared, so this also proves that the refused start above sent nothing.
    EXPECT_EQ(signaling.calls, QStringList{u"start "_s + parties.party->id.description() + u" wavelength"_s});

    push(kFirstRound, WavelengthGameDTO::Phase::Clue, 1);
    ASSERT_NE(games().stageGame(), nullptr);
    EXPECT_EQ(games().stageGame()->stageKind(), GameStoreHost::StageKind::Arcade);
    EXPECT_TRUE(screen->chrome().isGameStageShown);
    EXPECT_EQ(games().notices().activeGameSymbol, u"dial.medium.fill"_s);

    // The game control with a game running brings it back rather than opening the picker.
    games().hideGameSurface();
    screen->toggleGamePicker();
    EXPECT_TRUE(games().showGameSurface());
    EXPECT_FALSE(games().showGamePicker());

    pushEnded();
    EXPECT_FALSE(games().isGameActive());
    EXPECT_FALSE(screen->chrome().isGameStageShown);
}

TEST_F(GameSurfacesTest, AHiddenPanelComesBackOnlyForANewRoundOrAMomentThatWaitsForTheViewer)
{
    makeScreen();
    push(kFirstRound, WavelengthGameDTO::Phase::Clue, 1);
    games().hideGameSurface();
    EXPECT_TRUE(games().notices().showsOngoingPill);
    EXPECT_FALSE(screen->chrome().isGameStageShown);

    push(kFirstRound, WavelengthGameDTO::Phase::Guessing, 1);
    EXPECT_FALSE(games().showGameSurface()) << "another state of the same round";

    // By the naming that ArcadeAttentionKeyTest checks, this state's key is "wavelength-2", while
    // Bo's clue turn and the guessing phase have none.
    push(kFirstRound, WavelengthGameDTO::Phase::Clue, 2, user(1));
    EXPECT_TRUE(games().showGameSurface()) << "the viewer is the psychic of a new turn";

    games().hideGameSurface();
    // The viewer is still the psychic of turn 2, but guessing asks nothing of the psychic, so the
    // hidden panel stays hidden.
    push(kFirstRound, WavelengthGameDTO::Phase::Guessing, 2, user(1));
    EXPECT_FALSE(games().showGameSurface());

    // Bo is the psychic and the phase is Guessing, so only the new round id can bring the panel
    // back here.
    push(kSecondRound, WavelengthGameDTO::Phase::Guessing, 1);
    EXPECT_TRUE(games().showGameSurface()) << "a new round";

    games().hideGameSurface();
    games().resumeGame();
    EXPECT_TRUE(screen->chrome().isGameStageShown);
}

TEST_F(GameSurfacesTest, TheChatCoversTheStageAndClosesThePicker)
{
    makeScreen();
    screen->toggleGamePicker();
    screen->setShowChat(true);
    EXPECT_FALSE(games().showGamePicker());
    EXPECT_FALSE(screen->chrome().isGameStageShown);

    push(kFirstRound, WavelengthGameDTO::Phase::Clue, 1);
    EXPECT_FALSE(screen->chrome().isGameStageShown) << "the stage stays behind the chat";
    screen->setShowChat(false);
    EXPECT_TRUE(screen->chrome().isGameStageShown);

    screen->openMusicPanel();
    EXPECT_FALSE(games().showGamePicker());
}

TEST_F(GameSurfacesTest, AFailedStartIsTheGameErrorAndThePickerStaysClosed)
{
    makeScreen();
    screen->toggleGamePicker();
    // Set before start(), so that the start itself is the call that fails.
    signaling.failNext = std::make_exception_ptr(SignalingFailure::notConnected());
    games().picker()->select(u"trivia"_s);
    games().picker()->start();
    hv::test::settle(*clock);
    EXPECT_EQ(games().notices().errorText, ArcadeStore::unreachableSentence());
    EXPECT_FALSE(games().showGamePicker());
    // The busy flag has to drop on the failed path as well as on success.
    EXPECT_FALSE(games().busy());
}

TEST_F(GameSurfacesTest, ANewPartyGetsNewStoresAndNoPartyNone)
{
    makeScreen();
    push(kFirstRound, WavelengthGameDTO::Phase::Clue, 1);
    GameStoreHost *before = games().host(GameStoreHost::StageKind::Arcade);
    ASSERT_NE(before, nullptr);
    // A QPointer turns null when its object is destroyed, so the old store's end can be checked
    // later without touching freed memory; `before` itself must not be used after the party
    // changes.
    QPointer<QObject> oldStore(before->storeObject());

    PartyDTO other = test::party(kNames, {1, 2});
    other.id = PartyID(QUuid(u"10000000-0000-0000-0000-000000000002"_s));
    parties.party = other;
    // Changing the port's party alone tells the model nothing; publish() is what announces it.
    parties.publish();
    hv::test::settle(*clock);
    EXPECT_TRUE(oldStore.isNull());
    ASSERT_NE(games().host(GameStoreHost::StageKind::Arcade), nullptr);
    EXPECT_FALSE(games().isGameActive()) << "a new store holds no game until its first state";
    EXPECT_EQ(games().picker()->playerCount(), 2);

    // From here on push() and pushEnded() cannot be used, as both dereference the party.
    parties.party.reset();
    parties.publish();
    hv::test::settle(*clock);
    EXPECT_EQ(games().host(GameStoreHost::StageKind::Arcade), nullptr);
    EXPECT_FALSE(games().hasStores());
    screen->toggleGamePicker();
    EXPECT_FALSE(games().showGamePicker()) << "without the stores the control does nothing";
}

TEST(ArcadeAttentionKeyTest, NamesTheMomentsThatWaitForTheViewer)
{
    const UserID viewer = user(1);
    // The game's `kind` stays at its default for each payload, so the expected keys have to come
    // from the payload's own type.
    auto game = [](ArcadeGameDTO::Payload payload) {
        ArcadeGameDTO g;
        g.payload = std::move(payload);
        return std::optional<ArcadeGameDTO>(g);
    };
    HeadsUpGameDTO headsUp;
    headsUp.turn = 4;
    headsUp.guesserUserID = viewer;
    QuipGameDTO quip;
    quip.phase = QuipGameDTO::Phase::Voting;
    quip.promptNumber = 2;
    WavelengthGameDTO wave;
    wave.turn = 3;
    wave.psychicUserID = viewer;
    // Each of these variants changes one field of a state that has a key, so a key that wrongly
    // appears points at that field: whose turn it is, or the phase.
    HeadsUpGameDTO othersTurn = headsUp;
    othersTurn.guesserUserID = user(2);
    HeadsUpGameDTO playing = headsUp;
    playing.phase = HeadsUpGameDTO::Phase::Playing;
    WavelengthGameDTO guessing = wave;
    guessing.phase = WavelengthGameDTO::Phase::Guessing;

    // A key carries the turn or prompt number, for example "headsup-4" for turn 4, so the same
    // moment one turn later counts as a new one. No game at all gives no key.
    const std::vector<std::pair<std::optional<ArcadeGameDTO>, std::optional<QString>>> cases{
        {game(headsUp), u"headsup-4"_s},
        {game(othersTurn), std::nullopt},
        {game(playing), std::nullopt},
        {game(quip), u"quip-vote-2"_s},
        {game(wave), u"wavelength-3"_s},
        {game(guessing), std::nullopt},
        {game(TriviaGameDTO{}), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ArcadeGameFamily::attentionKey(cases[i].first, viewer), cases[i].second) << "case " << i;
    }
}

} // namespace
} // namespace hv::partysession
