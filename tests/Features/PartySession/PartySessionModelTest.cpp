/*
 * Drives the in-call party screen through its public parts and checks the state each part then
 * shows and the calls it sends to its ports. The screen and the test share the fixture's fakes:
 * what is set before the screen is built is the state it starts from, while a later edit of the
 * party or of the engine's state is followed by publish() so that the screen takes it up. Timed
 * behaviour runs on the virtual clock, and work finished on a later turn of the event loop needs a
 * short real spin before it is checked.
 */
#include "Async/VirtualClock.h"
#include "Features/PartySession/FakeSessionPorts.h"
#include "Features/PartySession/PartySessionModel.h"
#include "Performance/ThermalGovernor.h"
#include "support/FakeThermalSource.h"
#include "support/MessageCapture.h"
#include "support/ModelTesting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QSignalSpy>

#include <cmath>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

using test::participant;
using test::user;
using Layout = PartySessionModel::LayoutKind;

// The screen of user 1 in a party of Ann (the viewer), Bo, Cy, Di and Ed, over fakes on a virtual clock.
class PartySessionModelTest : public ::testing::Test
{
protected:
    // The first list names the members and the second holds the ids of those in the call, so a
    // test starts with the viewer alone in it.
    void SetUp() override { parties.party = test::party(kNames, {1}); }
    // Screens end their tasks on a later turn (the lease is released then); let that happen while the
    // fakes still exist.
    void TearDown() override { hv::test::spin(5ms); }

    // Builds a screen wired to all the fakes. The surface name is what the screen's media lease
    // carries, so a test with two screens passes two names. Both list models go to checkModel
    // before the test changes the party.
    std::unique_ptr<PartySessionModel> makeScreen(const QString &surface = u"mac.main"_s)
    {
        // The screen gets plain pointers to the fixture's fakes, so it has to go before they do; a
        // test holds it in a local that ends with the test body, ahead of TearDown. Designated
        // initializers have to follow the order in which Dependencies declares its fields.
        auto screen = std::make_unique<PartySessionModel>(PartySessionModel::Dependencies{.parties = &parties,
                                                                                          .call = &call,
                                                                                          .contacts = &contacts,
                                                                                          .mediaHost = &leases,
                                                                                          .hostSurface = surface,
                                                                                          .viewer = user(1),
                                                                                          .clock = clock});
        hv::test::checkModel(screen->tiles());
        hv::test::checkModel(screen->ringChips()->chips());
        return screen;
    }
    // Replaces the whole party, so earlier edits to its members or participants are lost. The
    // order of the ids counts as well: {2, 1} puts Bo's tile in row 0 and the viewer's in row 1.
    void setInCall(const QList<int> &inCall)
    {
        parties.party = test::party(kNames, inCall);
        parties.publish();
    }
    // Moving the clock only makes waits due; the spin afterwards lets the event loop run what they
    // wake. Two short steps can therefore differ from one long step when a task starts its next
    // wait only after waking.
    void advance(std::chrono::milliseconds d)
    {
        clock->advance(d);
        hv::test::spin(5ms);
    }

    // A name's position gives the user's id, counted from one: user(1) is Ann Lee and user(3) is
    // Cy.
    const QStringList kNames{u"Ann Lee"_s, u"Bo"_s, u"Cy"_s, u"Di"_s, u"Ed"_s};
    // Declared ahead of the parties port, whose initializer takes it; members are initialized in
    // declaration order.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    test::FakePartiesPort parties{clock};
    test::FakeCallPort call;
    test::FakeContactsPort contacts;
    test::FakeLeaseHost leases;
};

// Without an engine the press goes to the intent. Two presses turn the mute on and off again, and
// each leaves one intent call and one report with the live session's id.
TEST_F(PartySessionModelTest, MuteWithoutEngineFlipsTheIntentAndReportsEachPress)
{
    auto screen = makeScreen();
    hv::test::MessageCapture log;
    screen->controls()->toggleMute();
    EXPECT_TRUE(call.muted);
    EXPECT_TRUE(screen->controls()->state().isMuted);
    screen->controls()->toggleMute();
    EXPECT_FALSE(call.muted);
    EXPECT_EQ(call.calls, (QStringList{u"intent.setMuted(true)"_s, u"intent.setMuted(false)"_s}));
    // An assertion rather than an expectation, since the lines below index into the list.
    ASSERT_EQ(call.reports.size(), 2);
    EXPECT_EQ(call.reports[0].first, true);
    EXPECT_EQ(call.reports[0].second, parties.party->liveSession->id);
    // The first log line holds the state before the press (muted=false), the second the state it
    // led to (muted=true).
    EXPECT_TRUE(log.contains(u"TAP mute: hasEngine=false muted=false hasSession=true"_s));
    EXPECT_TRUE(log.contains(u"TAP resolved: muted=true"_s));
}

TEST_F(PartySessionModelTest, MuteWithAnEngineInvertsTheOneMuteThroughTheEngine)
{
    auto screen = makeScreen();
    call.connectEngine();
    call.muted = true; // the mute is kept in one place: the engine applies the intent's
    screen->controls()->toggleMute();
    // The whole list is compared, so this also shows that the press did not go through the intent
    // a second time. The mute was on, so the engine is asked for false and the report carries
    // false.
    EXPECT_EQ(call.calls, QStringList{u"engine.setMuted(false)"_s});
    EXPECT_FALSE(call.reports.at(0).first);
}

TEST_F(PartySessionModelTest, MuteWithoutLiveSessionStaysLocal)
{
    // Removed before the screen is built. A report names the live session, so without one the
    // press still changes the mute but nothing is reported.
    parties.party->liveSession.reset();
    auto screen = makeScreen();
    hv::test::MessageCapture log;
    screen->controls()->toggleMute();
    EXPECT_TRUE(call.muted);
    EXPECT_TRUE(call.reports.isEmpty());
    EXPECT_TRUE(log.contains(u"TAP not mirrored: no live session id"_s));
}

// Presses made before the media is connected are dropped, not kept for later: once the engine is
// there, the call list holds just the one camera change made after it.
TEST_F(PartySessionModelTest, MediaControlsWaitForConnectedMedia)
{
    auto screen = makeScreen();
    screen->controls()->toggleCamera();
    screen->controls()->toggleScreenShare();
    screen->ringLight()->toggle();
    screen->ringLight()->togglePanel();
    EXPECT_TRUE(call.calls.isEmpty());
    EXPECT_FALSE(screen->ringLight()->isOn());
    EXPECT_FALSE(screen->ringLight()->showsPanel());

    call.connectEngine();
    screen->controls()->toggleCamera();
    // The camera counts as on when the engine connects, so the first press that gets through asks
    // for false.
    EXPECT_EQ(call.calls, QStringList{u"engine.setCameraEnabled(false)"_s});
    // With the camera off the light stays off; its options still open.
    screen->ringLight()->toggle();
    EXPECT_FALSE(screen->ringLight()->isOn());
    screen->ringLight()->togglePanel();
    EXPECT_TRUE(screen->ringLight()->showsPanel());
    call.setCameraEnabled(true);
    // Switching the light on also closes its options, which were open until here.
    screen->ringLight()->toggle();
    EXPECT_TRUE(screen->ringLight()->isOn());
    EXPECT_FALSE(screen->ringLight()->showsPanel());
}

TEST_F(PartySessionModelTest, MediaDropSwitchesTheLightOffAndKeepsItsSettings)
{
    auto screen = makeScreen();
    call.connectEngine();
    screen->ringLight()->setIntensity(0.4);
    screen->ringLight()->setTemperature(u"warm"_s);
    // The light goes on before the options are opened, because switching it on closes them; in the
    // other order no open panel would be left for the media drop to close.
    screen->ringLight()->toggle();
    screen->ringLight()->togglePanel();
    ASSERT_TRUE(screen->ringLight()->isOn());
    call.engineState->transportState = TransportState::Connecting;
    call.publish();
    EXPECT_FALSE(screen->ringLight()->isOn());
    EXPECT_FALSE(screen->ringLight()->showsPanel());
    EXPECT_EQ(screen->ringLight()->intensity(), 0.4);
    EXPECT_EQ(screen->ringLight()->temperature(), u"warm"_s);
    call.engineState->transportState = TransportState::Connected;
    call.publish();
    // Coming back does not restore the light: only its intensity and temperature outlive the drop,
    // and the user has to switch it on again.
    EXPECT_FALSE(screen->ringLight()->isOn());
}

TEST_F(PartySessionModelTest, LayoutFollowsTheParticipants)
{
    auto screen = makeScreen();
    screen->stage()->setSize(800, 700);
    // Alone, the viewer fills the stage with their own tile in row 0, so no corner preview is
    // needed.
    EXPECT_EQ(screen->grid().layoutKind, Layout::Solo);
    EXPECT_EQ(screen->grid().singleTileRow, 0);
    EXPECT_FALSE(screen->grid().showsSelfPiP);

    // The viewer comes second on purpose: the large tile must be found as the row of the other
    // person (0) and the preview as the viewer's own row (1), not by fixed positions.
    setInCall({2, 1});
    EXPECT_EQ(screen->grid().layoutKind, Layout::FullBleed);
    EXPECT_EQ(screen->grid().singleTileRow, 0);
    EXPECT_TRUE(screen->grid().showsSelfPiP);
    EXPECT_EQ(screen->grid().selfTileRow, 1);

    setInCall({1, 2, 3});
    EXPECT_EQ(screen->grid().layoutKind, Layout::Grid);
    EXPECT_EQ(screen->grid().columns, 2);
    EXPECT_FALSE(screen->grid().showsSelfPiP);
    // Three people in two columns need two rows. Of the 700 points of height 64 and 88 are kept
    // free and 8 go to the gap between the rows, which leaves 540, or 270 for each tile.
    EXPECT_DOUBLE_EQ(screen->grid().tileHeight, (700 - 64 - 88 - 8) / 2.0);

    setInCall({1, 2, 3, 4, 5});
    // Five people get a third column, and the viewer has a tile among them, hence five rows in the
    // model.
    EXPECT_EQ(screen->grid().columns, 3);
    EXPECT_EQ(screen->tiles()->rowCount(), 5);

    // Each tile of the grid sits on whole points, however the stage divides, and keeps its neighbours' spacing.
    screen->stage()->setSize(901, 667);
    for (int i = 0; i < screen->tiles()->rowCount(); ++i) {
        const QVariantMap tile = screen->tiles()->get(i);
        for (const char *edge : {"frameX", "frameY", "frameWidth", "frameHeight"}) {
            const double value = tile.value(QString::fromLatin1(edge)).toDouble();
            EXPECT_EQ(value, std::round(value)) << "tile " << i << " " << edge << " " << value;
        }
    }
    // The gap is the left edge of the second tile less the right edge of the first. Since edges
    // are rounded to whole points it may differ from 8 by up to one.
    const double gap = screen->tiles()->get(1).value(u"frameX"_s).toDouble()
                       - (screen->tiles()->get(0).value(u"frameX"_s).toDouble()
                          + screen->tiles()->get(0).value(u"frameWidth"_s).toDouble());
    EXPECT_NEAR(gap, 8, 1);
}

TEST_F(PartySessionModelTest, TilesCarryStreamsBadgesAndSpokenText)
{
    // All of this is set before the screen exists, so the test covers what the tiles read when
    // first built, with no later change to prompt them. Colours serve as streams, so comparing
    // them shows whose stream a tile carries.
    call.connectEngine();
    call.local = QColor(Qt::red);
    call.remotes.insert(user(2), QColor(Qt::blue));
    call.engineState->speakingUserIDs = {user(2)};
    parties.party = test::party(kNames, {1, 2, 3});
    // Index 2 is Cy, the third in the call, who also has no stream: one tile to check both the
    // missing video and the muted badge.
    parties.party->liveSession->participants[2].muted = true;
    auto screen = makeScreen();

    const QVariantMap viewer = screen->tiles()->get(0);
    EXPECT_EQ(viewer.value(u"video"_s), QVariant(QColor(Qt::red)));
    EXPECT_EQ(viewer.value(u"accessibilityText"_s), u"You, video live"_s);
    // Initials take the first letter of each word of the name, even though the spoken text says
    // "You" for the viewer.
    EXPECT_EQ(viewer.value(u"initials"_s), u"AL"_s);
    EXPECT_EQ(viewer.value(u"mirrored"_s), true);
    EXPECT_EQ(screen->tiles()->get(1).value(u"accessibilityText"_s), u"Bo, video live, speaking"_s);
    const QVariantMap cy = screen->tiles()->get(2);
    EXPECT_EQ(cy.value(u"hasVideo"_s), false);
    EXPECT_EQ(cy.value(u"showsMuted"_s), true);
    // The number in the badge id is the tile's row, not the user: Cy is user 3 in row 2.
    EXPECT_EQ(cy.value(u"muteBadgeId"_s), u"party.remoteMutedBadge.2"_s);

    // The viewer's badge follows the intent even while the server still reports the viewer unmuted.
    screen->controls()->toggleMute();
    EXPECT_EQ(screen->tiles()->get(0).value(u"showsMuted"_s), true);
    // Muting shows in the badge but leaves the spoken text as it was.
    EXPECT_EQ(screen->tiles()->get(0).value(u"accessibilityText"_s), u"You, video live"_s);
}

// One friend and the viewer: the corner preview shows the viewer's own tile, and follows each change of the engine
// and the intent as it comes (the picture, the spoken text, the badge, the ring and the mirroring).
TEST_F(PartySessionModelTest, TheSelfTileFollowsTheEngineAndTheIntentLive)
{
    call.connectEngine();
    call.local = QColor(Qt::red);
    call.remotes.insert(user(2), QColor(Qt::blue));
    setInCall({2, 1});
    auto screen = makeScreen();
    QSignalSpy changes(screen.get(), &PartySessionModel::selfTileChanged);
    // Reads the tile anew at each use. The lambda returns by value, so a result kept in a variable
    // would go on showing the state from before the next change.
    const auto self = [&] {
        return screen->selfTile();
    };
    ASSERT_TRUE(screen->grid().showsSelfPiP);
    EXPECT_TRUE(self().shows);
    // The party was published as {2, 1}, so the viewer's own tile is in row 1.
    EXPECT_EQ(self().index, 1);
    EXPECT_EQ(self().video, QVariant(QColor(Qt::red)));
    EXPECT_EQ(self().accessibilityText, u"You, video live"_s);
    EXPECT_TRUE(self().mirrored);
    EXPECT_EQ(self().muteBadgeId, u"party.selfMutedBadge"_s);

    // Camera off: the engine drops the local stream; the tile shows the placeholder at once.
    call.local = QVariant();
    // The stream was cleared above without a publish, so the screen learns of the missing picture
    // and the camera change together; that is why the spy below counts exactly one notification.
    call.setCameraEnabled(false);
    EXPECT_FALSE(self().hasVideo);
    EXPECT_EQ(self().accessibilityText, u"You"_s);
    EXPECT_EQ(self().initials, u"AL"_s);
    EXPECT_EQ(changes.count(), 1);
    call.local = QColor(Qt::red);
    call.setCameraEnabled(true);
    EXPECT_EQ(self().video, QVariant(QColor(Qt::red)));

    screen->controls()->toggleMute();
    EXPECT_TRUE(self().showsMuted);
    call.engineState->cameraPosition = CameraPosition::Back;
    call.publish();
    EXPECT_FALSE(self().mirrored) << "the back camera is not seen as in a mirror";
    call.engineState->speakingUserIDs = {user(1)};
    call.publish();
    EXPECT_TRUE(self().isSpeaking);

    // A shared screen takes the tile, never mirrored.
    call.engineState->cameraPosition = CameraPosition::Front;
    call.engineState->isScreenSharing = true;
    call.screen = QColor(Qt::green);
    call.publish();
    EXPECT_EQ(self().video, QVariant(QColor(Qt::green)));
    EXPECT_FALSE(self().mirrored);

    const qsizetype before = changes.count();
    call.publish();
    EXPECT_EQ(changes.count(), before) << "nothing new, nothing notified";
    // The viewer is no longer in the call, so there is no own tile to preview.
    setInCall({2});
    EXPECT_FALSE(self().shows);
}

// Heat reaches the controls: from serious up they draw flat fills, and glass again once the machine is fair.
TEST_F(PartySessionModelTest, AHotMachineGivesTheFlatControls)
{
    // This screen has no governor and lasts only for this statement, so it is gone before the one
    // below is built.
    EXPECT_FALSE(makeScreen()->reduceGlass()) << "no governor, glass";
    // Source, governor and screen are declared in the order they depend on each other; locals are
    // destroyed in reverse, so none outlives what it points to.
    hv::test::FakeThermalSource source(SystemThermalState::Serious);
    ThermalGovernor thermal(source);
    // Built by hand because makeScreen takes no governor. The contacts and the media host are left
    // out, as heat does not involve them.
    auto screen = std::make_unique<PartySessionModel>(PartySessionModel::Dependencies{.parties = &parties,
                                                                                      .call = &call,
                                                                                      .viewer = user(1),
                                                                                      .clock = clock,
                                                                                      .thermal = &thermal});
    // The machine was already hot when the screen was built, so the flag must come from the
    // current state and not wait for a change.
    EXPECT_TRUE(screen->reduceGlass());
    QSignalSpy changes(screen.get(), &PartySessionModel::reduceGlassChanged);
    source.set(SystemThermalState::Critical);
    // Gives a notification time to arrive; without this turn the count of zero would prove
    // nothing. Serious and critical both mean flat controls, so going from one to the other
    // changes nothing for the screen.
    hv::test::spin(5ms);
    EXPECT_TRUE(screen->reduceGlass());
    EXPECT_EQ(changes.count(), 0);
    source.set(SystemThermalState::Fair);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return !screen->reduceGlass();
    }));
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(PartySessionModelTest, NotifiesOnlyOnChange)
{
    auto screen = makeScreen();
    // Every part's own change signal, of the screen and of its parts of their own.
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
    for (QObject *object :
         std::initializer_list<QObject *>{screen.get(), screen->controls(), screen->ringChips(), screen->invite()}) {
        const QMetaObject *meta = object->metaObject();
        // Starting at propertyOffset() leaves out inherited properties such as QObject's
        // objectName. Each property gets its own spy, so two properties sharing one signal would
        // be counted twice and fail the count of one below.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (property.hasNotifySignal()) {
                spies.emplace_back(QString::fromLatin1(property.name()),
                                   std::make_unique<QSignalSpy>(object, property.notifySignal()));
            }
        }
    }
    QStringList changedNames;
    // Adds up what all the spies have seen since they were made, not since the last call. The
    // names are collected afresh each time, so they match the total returned.
    const auto count = [&] {
        int notified = 0;
        changedNames.clear();
        for (const auto &[name, spy] : spies) {
            notified += static_cast<int>(spy->count());
            if (spy->count() > 0) {
                changedNames.append(name);
            }
        }
        return notified;
    };
    // Publishing unchanged data, and giving a stage that has had no size yet a size of 0 by 0,
    // must both pass without a signal.
    parties.publish();
    call.publish();
    screen->stage()->setSize(0, 0);
    EXPECT_EQ(count(), 0);
    screen->stage()->toggleChrome();
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(changedNames, QStringList{u"chrome"_s}) << "each part notifies its own change";
    EXPECT_FALSE(screen->chrome().isChromeShown);
}

TEST_F(PartySessionModelTest, ChromeComesBackWithANewActionError)
{
    auto screen = makeScreen();
    // The chrome is hidden first, so that the error is what brings it back.
    screen->stage()->toggleChrome();
    EXPECT_FALSE(screen->chrome().isChromeShown);
    parties.error = u"Can't reach the server"_s;
    parties.publish();
    EXPECT_TRUE(screen->chrome().isChromeShown);
    EXPECT_TRUE(screen->chrome().showsActionErrorBanner);
    screen->invite()->present();
    EXPECT_FALSE(screen->chrome().showsActionErrorBanner); // the sheet shows it instead
}

TEST_F(PartySessionModelTest, AloneNoticeAndTopRow)
{
    auto screen = makeScreen();
    EXPECT_EQ(screen->chrome().aloneNotice, PartySessionModel::AloneNotice::Member);
    EXPECT_TRUE(screen->chrome().showsAddPeopleButton);
    // A ring that is still going ends the notice: the viewer waits for someone and is no longer
    // simply alone. The chip's id counts from 0.
    parties.rings = {RingEntryDTO(user(2), u"Bo"_s, u"ringing"_s, QUuid::createUuid(), 1, Instant())};
    parties.publish();
    EXPECT_EQ(screen->chrome().aloneNotice, PartySessionModel::AloneNotice::None);
    EXPECT_TRUE(screen->ringChips()->row().shows);
    EXPECT_EQ(screen->ringChips()->chips()->get(0).value(u"identifier"_s), u"party.ring.chip.0"_s);

    // A guest sees the plain notice, no chips and no add button.
    parties.party->members.removeFirst();
    parties.publish();
    EXPECT_TRUE(screen->chrome().isViewerGuest);
    EXPECT_EQ(screen->chrome().aloneNotice, PartySessionModel::AloneNotice::Guest);
    EXPECT_FALSE(screen->ringChips()->row().shows);
    EXPECT_FALSE(screen->chrome().showsAddPeopleButton);
}

// Bo's declined ring is there from 0 s and Cy's joins at 15 s, which starts the wait again. At 30
// s both chips are still shown, though 20 s have passed since Bo's came; at 35 s, 20 s after the
// last change, Bo's goes and Cy's, still ringing, stays.
TEST_F(PartySessionModelTest, DeclinedChipsSettleTwentySecondsAfterTheListLastChanged)
{
    parties.rings = {RingEntryDTO(user(2), u"Bo"_s, u"declined"_s, QUuid::createUuid(), 1, Instant())};
    auto screen = makeScreen();
    ASSERT_EQ(screen->ringChips()->chips()->rowCount(), 1);
    advance(15s);
    parties.rings.append(RingEntryDTO(user(3), u"Cy"_s, u"ringing"_s, QUuid::createUuid(), 1, Instant()));
    parties.publish();
    advance(15s);
    EXPECT_EQ(screen->ringChips()->chips()->rowCount(), 2);
    advance(5s);
    ASSERT_EQ(screen->ringChips()->chips()->rowCount(), 1);
    EXPECT_EQ(screen->ringChips()->chips()->get(0).value(u"userId"_s), user(3).description());
    // Ringing again goes by user id and works for Bo although his chip is no longer listed.
    screen->ringChips()->ringAgain(user(2).description());
    EXPECT_EQ(parties.calls, QStringList{u"ring "_s + user(2).description()});
}

TEST_F(PartySessionModelTest, InviteOfferedOnceToAViewerAlone)
{
    auto screen = makeScreen();
    ASSERT_TRUE(screen->invite()->shouldAutoPresent());
    // The offer is held back for a moment: nothing at 600 ms, the sheet at 700 ms.
    advance(600ms);
    EXPECT_FALSE(screen->panels().showInvite);
    advance(100ms);
    EXPECT_TRUE(screen->panels().showInvite);
    EXPECT_TRUE(screen->invite()->didAutoPresent());
    screen->invite()->dismiss();
    // Someone joins and leaves again, so the viewer is alone a second time; the offer already made
    // must not come back, even well past the delay.
    setInCall({1, 2});
    setInCall({1});
    advance(1s);
    EXPECT_FALSE(screen->panels().showInvite);
}

TEST_F(PartySessionModelTest, InviteNotOfferedWhenSomeoneJoinsOrContactsMatched)
{
    auto screen = makeScreen();
    // Stops short of the moment the offer would come, so the friend's arrival has to cancel a wait
    // that is already running.
    advance(500ms);
    setInCall({1, 2});
    advance(1s);
    EXPECT_FALSE(screen->panels().showInvite);

    // The match is published while Bo is still in the call, so it is known before the viewer is
    // alone again. No offer has been made yet, so the once-only rule cannot be what holds it back
    // here.
    contacts.matches = 3;
    contacts.publish();
    setInCall({1});
    advance(1s);
    EXPECT_FALSE(screen->panels().showInvite);
    EXPECT_FALSE(screen->invite()->didAutoPresent());
}

TEST_F(PartySessionModelTest, InviteRequestFromTheStoreOpensTheSheet)
{
    // Matched contacts rule out the automatic offer, and the clock is not moved, so the request
    // alone must open the sheet. It is cleared once taken, so that it opens the sheet one time
    // only.
    contacts.matches = 2;
    parties.inviteRequest = QUuid::createUuid();
    auto screen = makeScreen();
    EXPECT_TRUE(screen->panels().showInvite);
    EXPECT_FALSE(parties.inviteRequest);
}

TEST_F(PartySessionModelTest, MediaLeaseHandsTheCallBetweenSurfaces)
{
    auto main = makeScreen(u"mac.main"_s);
    ASSERT_TRUE(leases.active);
    EXPECT_EQ(leases.active->surface, u"mac.main"_s);
    // The second screen takes the lease while the first still exists. When the first then goes,
    // its release must end only its own lease and leave the mini surface's in place.
    auto mini = makeScreen(u"mac.mini"_s);
    EXPECT_EQ(leases.active->surface, u"mac.mini"_s);
    main.reset();
    hv::test::spin(10ms);
    EXPECT_EQ(leases.releases, 1);
    ASSERT_TRUE(leases.active);
    EXPECT_EQ(leases.active->surface, u"mac.mini"_s);
    mini.reset();
    hv::test::spin(10ms);
    EXPECT_FALSE(leases.active);
}

TEST_F(PartySessionModelTest, HeartbeatRunsWhileTheScreenIsShown)
{
    auto screen = makeScreen();
    EXPECT_EQ(parties.heartbeats->running, 1);
    // Two steps rather than one of 4 s: the loop runs after each, so each of them gives one beat.
    advance(2s);
    advance(2s);
    EXPECT_EQ(parties.heartbeats->sent, 2);
    screen.reset();
    hv::test::spin(10ms);
    EXPECT_EQ(parties.heartbeats->running, 0);
}

TEST_F(PartySessionModelTest, StatusFollowsTheEngine)
{
    auto screen = makeScreen();
    // No engine is set yet. After that the title follows the transport state: a failed one shows
    // the retry attempt, a connected one hides the status.
    EXPECT_EQ(screen->status().title, u"Waiting"_s);
    call.engineState = CallEngineSnapshot{};
    call.engineState->transportState = TransportState::Failed;
    call.engineState->retryAttempt = 3;
    call.publish();
    EXPECT_EQ(screen->status().title, u"Retrying 3"_s);
    EXPECT_EQ(screen->status().tone, PartySessionModel::StatusTone::Retrying);
    call.engineState->transportState = TransportState::Connected;
    call.publish();
    EXPECT_FALSE(screen->status().visible);
    EXPECT_EQ(screen->status().audioNotice, QString());

    // Connected without a sound server: the call says so, and says it again when the sound is back.
    call.engineState->localAudio = {false, false};
    call.publish();
    EXPECT_TRUE(screen->status().visible);
    EXPECT_EQ(screen->status().title, u"Audio unavailable"_s);
    EXPECT_EQ(screen->status().tone, PartySessionModel::StatusTone::Retrying);
    EXPECT_TRUE(screen->status().audioNotice.startsWith(u"No sound: the sound server isn't running"_s));
    // The same text serves as the status detail and as the separate notice, and both flags being
    // true again clears it.
    EXPECT_EQ(screen->status().detail, screen->status().audioNotice);
    call.engineState->localAudio = {true, true};
    call.publish();
    EXPECT_FALSE(screen->status().visible);
    EXPECT_EQ(screen->status().audioNotice, QString());
}

} // namespace
} // namespace hv::partysession
