#include "Async/VirtualClock.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/ChatUI/FakeChatStoreRig.h"
#include "Features/PartySession/FakeSessionPorts.h"
#include "Features/PartySession/PartySessionModel.h"
#include "Features/PartySession/SyntheticPreview.h"
#include "Music/FakeMusicKitBackend.h"
#include "Music/FakeMusicSignaling.h"
#include "Music/MusicService.h"
#include "Music/MusicTestSupport.h"
#include "Performance/ThermalGovernor.h"
#include "support/FakeThermalSource.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlContext>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

using test::user;

// Each member's camera is a solid colour, so a tile shows whose stream it draws.
const QList<QColor> kStreamColours{QColor(0xE8, 0x5D, 0x4A),
                                   QColor(0x3D, 0x8B, 0xE8),
                                   QColor(0x4C, 0xB8, 0x6E),
                                   QColor(0xD9, 0xA4, 0x2C),
                                   QColor(0x9B, 0x6B, 0xD6)};

const QByteArray kScreen = R"(
import QtQuick
import Hv.PartySession
PartySessionView {
    session: testSession
    videoSurface: Component { Rectangle { property var handle; color: handle } }
}
)";

// The in-call screen rendered offscreen over fake ports, found by objectName.
class PartySessionViewsTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
    }

    //! A party of five with `inCall` live (user 1 is the viewer), every camera on and media connected.
    void call(const QList<int> &inCall)
    {
        parties.party = test::party(kNames, inCall);
        fakeCall.connectEngine();
        fakeCall.local = kStreamColours.at(0);
        for (int n = 2; n <= 5; ++n) {
            fakeCall.remotes.insert(user(n), kStreamColours.at(n - 1));
        }
        parties.publish();
    }
    void show(const QByteArray &qml = kScreen, QSize size = {900, 640})
    {
        screen = std::make_unique<PartySessionModel>(
            PartySessionModel::Dependencies{.parties = &parties,
                                            .call = &fakeCall,
                                            .contacts = &contacts,
                                            .hostSurface = u"mac.main"_s,
                                            .viewer = user(1),
                                            .clock = clock,
                                            .music = music.get(),
                                            .musicSignaling = music ? &musicSignaling : nullptr,
                                            .chat = chat,
                                            .joinedListening = joinedListening,
                                            .thermal = thermal.get()});
        ui.engine().rootContext()->setContextProperty(u"testSession"_s, screen.get());
        ASSERT_TRUE(ui.loadText(qml, size));
    }
    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR); the call screen is dark in both.
    void shoot(const QString &name)
    {
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            hv::test::spin(30ms); // canvases paint on a later frame
            const QImage image = ui.grab();
            if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(dir + u'/' + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }
    //! Gives the screen a chat over a fake store; call before show().
    void withChat()
    {
        chatRig = std::make_unique<hv::test::FakeChatStoreRig>();
        chatRig->start();
        chat = {chatRig->store.get(), &chatRig->clock, {}, {}};
    }
    //! A message of `kind` from Bo Park, as the server pushes it.
    ChatMessageDTO messageFromBo(const QString &kind, const QString &body = {})
    {
        ChatMessageDTO message;
        message.id = MessageID(QUuid::createUuid());
        message.partyID = chatRig->party;
        message.senderUserID = user(2);
        message.senderDisplayName = kNames.at(1);
        message.kind = kind;
        message.body = body;
        message.revision = 1;
        return message;
    }
    //! A video message of Bo's, played from its link.
    ChatMessageDTO videoFromBo()
    {
        ChatMessageDTO message = messageFromBo(u"video"_s);
        const AssetID asset(QUuid::createUuid());
        message.attachment = ChatAttachmentDTO{asset,
                                               u"video"_s,
                                               u"video/mp4"_s,
                                               4096,
                                               std::nullopt,
                                               160,
                                               120,
                                               u"/v1/assets/"_s + asset.description() + u"/blob"_s,
                                               u"token"_s};
        return message;
    }
    QColor centreColour(const QString &objectName)
    {
        const QRect r = ui.rectOf(ui.item(objectName));
        return hv::test::UiDriver::averageColor(ui.grab(), QRect(r.center() - QPoint(4, 4), QSize(8, 8)));
    }

    const QStringList kNames{u"Ann Lee"_s, u"Bo Park"_s, u"Cy Reyes"_s, u"Di Moss"_s, u"Ed Hart"_s};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    test::FakePartiesPort parties{clock};
    test::FakeCallPort fakeCall;
    test::FakeContactsPort contacts;
    std::unique_ptr<hv::test::FakeChatStoreRig> chatRig; // outlives the screen that shows its store
    ChatSurface::Dependencies chat; // none: the screen has no chat
    // Shared music, for the tests that give the screen one: Apple Music on a fake music service.
    QTemporaryDir musicSettings;
    std::shared_ptr<hv::test::FakeMusicKitBackend> musicBackend = std::make_shared<hv::test::FakeMusicKitBackend>();
    std::unique_ptr<MusicService> music;
    hv::test::FakeMusicSignaling musicSignaling;
    std::shared_ptr<JoinedListening> joinedListening = std::make_shared<JoinedListening>();
    // The machine's heat, for the tests that give the screen a governor.
    hv::test::FakeThermalSource heat;
    std::unique_ptr<ThermalGovernor> thermal;
    std::unique_ptr<PartySessionModel> screen; // outlives the views that read it
    hv::test::UiDriver ui;
};

// On a hot machine the controls over the call draw their flat fill, darker than the call behind them, in place of
// the light glass; as the machine cools the glass comes back.
TEST_F(PartySessionViewsTest, AHotMachineDrawsTheControlsFlat)
{
    heat.set(SystemThermalState::Serious);
    thermal = std::make_unique<ThermalGovernor>(heat);
    call({1, 2, 3});
    show();
    // Inside each control beside its symbol, and the call just outside it, at the same height.
    const auto fillAgainstCall = [&](const QString &name) {
        const QRect r = ui.rectOf(ui.item(name));
        const QImage image = ui.grab();
        const QColor fill = hv::test::UiDriver::averageColor(image, {r.left() + 6, r.center().y() - 2, 4, 4});
        const QColor call = hv::test::UiDriver::averageColor(image, {r.left() - 5, r.center().y() - 2, 3, 4});
        return fill.lightness() - call.lightness();
    };
    const QStringList controls{u"party.mute"_s, u"party.invite"_s};
    QList<int> hot;
    for (const QString &name : controls) {
        hot.append(fillAgainstCall(name));
        EXPECT_LT(hot.last(), -3) << name.toStdString() << ": flat, darker than the call";
    }
    shoot(u"party-hot"_s);
    heat.set(SystemThermalState::Fair);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return !screen->reduceGlass();
    }));
    hv::test::spin(30ms);
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const int cool = fillAgainstCall(controls[i]);
        EXPECT_GT(cool, 5) << controls[i].toStdString() << ": glass, lighter than the call";
        EXPECT_GE(cool - hot[i], 12) << controls[i].toStdString();
    }
    shoot(u"party-cool"_s);
}

TEST_F(PartySessionViewsTest, MutedShowsOnTheControlAndTheViewersBadge)
{
    call({1, 2, 3});
    show();
    QQuickItem *mute = ui.item(u"party.mute"_s);
    EXPECT_EQ(mute->property("symbolName").toString(), u"mic.fill"_s);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(mute), u"Mute"_s);
    EXPECT_FALSE(ui.find(u"party.selfMutedBadge"_s)->isVisible());

    ui.click(mute);
    EXPECT_EQ(mute->property("symbolName").toString(), u"mic.slash.fill"_s);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(mute), u"Unmute"_s);
    EXPECT_TRUE(ui.item(u"party.selfMutedBadge"_s)->isVisible());
    EXPECT_EQ(fakeCall.reports.size(), 1);
}

TEST_F(PartySessionViewsTest, ControlsTakeTwoRowsBelow380Points)
{
    call({1, 2});
    show(R"(
import QtQuick
import Hv.PartySession
Item {
    CallControlsBar { objectName: "bar"; width: 379.5; session: testSession }
}
)");
    auto chatBelowMute = [&] {
        return ui.rectOf(ui.item(u"party.chat"_s)).top() > ui.rectOf(ui.item(u"party.mute"_s)).bottom();
    };
    EXPECT_TRUE(chatBelowMute());
    ui.item(u"bar"_s)->setWidth(380);
    hv::test::spin(5ms);
    EXPECT_FALSE(chatBelowMute());
    EXPECT_EQ(ui.rectOf(ui.item(u"party.chat"_s)).top(), ui.rectOf(ui.item(u"party.mute"_s)).top());
}

TEST_F(PartySessionViewsTest, LongPressOnTheRingLightOpensOptionsOnceThenATapToggles)
{
    call({1, 2});
    show();
    ui.click(ui.item(u"party.more"_s));
    QQuickItem *light = ui.item(u"party.ringLight"_s);
    ui.press(light);
    // Held until the long press is recognised (however slowly a loaded machine runs its timer), then released.
    ASSERT_TRUE(hv::test::runUntil(
        [&] {
            return screen->ringLight()->showsPanel();
        },
        5s));
    ui.release(light);
    EXPECT_TRUE(screen->ringLight()->showsPanel());
    EXPECT_FALSE(screen->ringLight()->isOn());
    EXPECT_TRUE(ui.item(u"party.ringLight.panel"_s)->isVisible());
    shoot(u"party-ring-light-options"_s);

    ui.click(light);
    EXPECT_TRUE(screen->ringLight()->isOn());
    EXPECT_FALSE(screen->ringLight()->showsPanel()); // switching the light closes its options
    EXPECT_EQ(hv::test::UiDriver::accessibleName(light), u"Ring light off"_s);
    shoot(u"party-ring-light"_s);
}

TEST_F(PartySessionViewsTest, AFastFlickMovesTheSelfTileToTheOtherCorner)
{
    call({1, 2});
    show();
    QQuickItem *pip = ui.item(u"party.selfPiP"_s);
    const QPoint start = ui.rectOf(pip).center();
    EXPECT_GT(start.x(), 900 / 2);
    EXPECT_GT(start.y(), 640 / 2);

    // A short, quick motion up and to the leading side: released well before the middle, carried past it.
    QTest::mousePress(ui.window(), Qt::LeftButton, {}, start);
    for (int step = 1; step <= 6; ++step) {
        QTest::mouseMove(ui.window(), start - QPoint(step * 15, step * 15), 5);
    }
    QTest::mouseRelease(ui.window(), Qt::LeftButton, {}, start - QPoint(90, 90), 5);
    hv::test::spin(5ms);
    const QPoint end = ui.rectOf(pip).center();
    EXPECT_LT(end.x(), 900 / 2);
    EXPECT_LT(end.y(), 640 / 2);
}

TEST_F(PartySessionViewsTest, ScreensForPeopleToLookAt)
{
    call({1});
    show();
    EXPECT_EQ(centreColour(u"party.participant.0"_s), kStreamColours.at(0));
    EXPECT_TRUE(ui.item(u"party.alone"_s)->isVisible());
    shoot(u"party-solo"_s);

    call({1, 2});
    EXPECT_TRUE(ui.item(u"party.selfPiP"_s)->isVisible());
    EXPECT_TRUE(hv::test::UiDriver::regionMatches(ui.grab(), {430, 300, 8, 8}, kStreamColours.at(1)));
    shoot(u"party-two"_s);

    call({1, 2, 3});
    parties.party->liveSession->participants[2].muted = true;
    fakeCall.engineState->speakingUserIDs = {user(2)};
    fakeCall.publish();
    parties.publish();
    EXPECT_EQ(centreColour(u"party.participant.2"_s), kStreamColours.at(2));
    EXPECT_TRUE(ui.item(u"party.remoteMutedBadge.2"_s)->isVisible());
    shoot(u"party-three"_s);

    call({1, 2, 3, 4, 5});
    parties.rings = {RingEntryDTO(user(6), u"Fay Wong"_s, u"declined"_s, QUuid::createUuid(), 1, Instant())};
    parties.publish();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(centreColour(u"party.participant."_s + QString::number(i)), kStreamColours.at(i)) << i;
    }
    EXPECT_TRUE(ui.item(u"party.ring.again.0"_s)->isVisible());
    shoot(u"party-five"_s);

    fakeCall.engineState->transportState = TransportState::Failed;
    fakeCall.engineState->retryAttempt = 2;
    fakeCall.publish();
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.status"_s)),
              u"Connection lost. Retrying, attempt 2"_s);
}

// A call connected without a sound server: the capsule names the loss and the controls bar says what it means.
TEST_F(PartySessionViewsTest, ACallWithoutSoundSaysSoInTheCapsuleAndUnderTheControls)
{
    call({1, 2});
    show();
    fakeCall.engineState->transportState = TransportState::Connected;
    fakeCall.engineState->localAudio = {false, false};
    fakeCall.publish();
    QQuickItem *capsule = ui.item(u"party.status"_s);
    EXPECT_TRUE(capsule->isVisible());
    EXPECT_EQ(capsule->property("text").toString(), u"Audio unavailable"_s);
    QQuickItem *notice = ui.item(u"party.audioNotice"_s);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->property("text").toString().startsWith(u"No sound: the sound server isn't running"_s));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(notice), notice->property("text").toString());
    shoot(u"party-no-sound"_s);

    fakeCall.engineState->localAudio = {true, true};
    fakeCall.publish();
    EXPECT_FALSE(ui.find(u"party.audioNotice"_s)->isVisible());
    EXPECT_FALSE(ui.find(u"party.status"_s)->isVisible());
}

// WCAG's contrast ratio of two opaque colours.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // By value: std::minmax of two temporaries returns references to them, gone by the next line.
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

TEST_F(PartySessionViewsTest, AShareTheSystemEndedSaysWhyUnderTheControls)
{
    call({1, 2});
    // The other's picture as bright as a picture gets: the sentences' plates must hold their colours over it.
    show(R"(
import QtQuick
import Hv.PartySession
PartySessionView {
    session: testSession
    videoSurface: Component { Rectangle { property var handle; color: "white" } }
}
)");
    fakeCall.engineState->screenShareError = u"Screen sharing stopped because the window was closed."_s;
    fakeCall.cameraError = u"Couldn't start your camera."_s;
    fakeCall.engineState->transportState = TransportState::Connected;
    fakeCall.engineState->localAudio = {false, false};
    fakeCall.publish();
    QQuickItem *sentence = ui.item(u"party.screenShareError"_s);
    EXPECT_TRUE(hv::test::UiDriver::shown(sentence));
    EXPECT_EQ(sentence->property("text").toString(), u"Screen sharing stopped because the window was closed."_s);
    EXPECT_TRUE(QRectF(0, 0, 900, 640).contains(ui.rectOf(sentence)));
    const QImage image = ui.grab();
    for (const QString &name : {u"party.screenShareError"_s, u"party.cameraError"_s, u"party.audioNotice"_s}) {
        QQuickItem *notice = ui.item(name);
        ASSERT_TRUE(hv::test::UiDriver::shown(notice)) << name.toStdString();
        // Inside the plate's left padding, clear of its rounded corners and of the text.
        const QRect box = ui.rectOf(notice);
        const QColor plate = hv::test::UiDriver::averageColor(image, QRect(box.left() + 3, box.center().y() - 2, 3, 4));
        EXPECT_GE(contrast(notice->property("color").value<QColor>(), plate), 4.5)
            << name.toStdString() << " on " << plate.name().toStdString();
    }
    shoot(u"party-share-ended"_s);
}

TEST_F(PartySessionViewsTest, ACameraTurnedOffShowsThePlaceholderAndABotItsFace)
{
    call({1, 2, 3});
    parties.party->liveSession->participants[2].displayName = u"Maya "_s + QString::fromUcs4(U"\U0001F916");
    parties.publish();
    // A surface that tolerates its stream going away under it, as the app's own does.
    show(R"(
import QtQuick
import Hv.PartySession
PartySessionView {
    session: testSession
    videoSurface: Component { Rectangle { property var handle; color: handle ?? "black" } }
}
)");
    EXPECT_EQ(centreColour(u"party.participant.1"_s), kStreamColours.at(1));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.participant.1"_s)), u"Bo Park, video live"_s);
    EXPECT_FALSE(ui.find(u"party.botFace.2"_s)->isVisible()) << "video replaces a bot's face";

    // Both remote cameras go off: Bo's tile shows his initials on his colour, the bot its face.
    fakeCall.remotes.remove(user(2));
    fakeCall.remotes.remove(user(3));
    fakeCall.publish();
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.participant.1"_s)), u"Bo Park"_s);
    EXPECT_NE(centreColour(u"party.participant.1"_s), kStreamColours.at(1));
    EXPECT_TRUE(ui.item(u"party.botFace.2"_s)->isVisible());
    EXPECT_EQ(ui.item(u"party.botFace.2"_s)->property("source").toUrl(),
              QUrl(u"qrc:/Hv/PartySession/BotFaces/bot-maya.jpg"_s));
    // The face is drawn: the robot's light head at the tile's centre, not the tile's gradient.
    EXPECT_GT(qGray(centreColour(u"party.participant.2"_s).rgb()), 200);
    shoot(u"party-camera-off"_s);
}

// A stream's surface takes each of its frames and has the window drawn again: one surface per stream on screen.
// In a one-to-one call the viewer's own tile stays in the grid, hidden behind the corner preview, and holds none.
TEST_F(PartySessionViewsTest, OnlyTilesOnScreenHoldAVideoSurface)
{
    call({1, 2});
    show(R"(
import QtQuick
import Hv.PartySession
PartySessionView {
    session: testSession
    videoSurface: Component { Rectangle { objectName: "stream"; property var handle; color: handle ?? "black" } }
}
)");
    // The surfaces in the visual tree, by the colour of the stream each draws.
    const auto surfaces = [this] {
        QStringList drawn;
        QList<QQuickItem *> pending{ui.window()->contentItem()};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeLast();
            if (item->objectName() == u"stream"_s) {
                drawn.append(item->property("handle").value<QColor>().name());
            }
            pending.append(item->childItems());
        }
        drawn.sort();
        return drawn;
    };
    ASSERT_TRUE(ui.find(u"party.selfPiP"_s)->isVisible());
    QStringList expected{kStreamColours.at(0).name(), kStreamColours.at(1).name()};
    expected.sort();
    EXPECT_EQ(surfaces(), expected) << "the viewer's camera once, in the corner, and Bo's";

    // A third member brings the grid, where the viewer's tile shows its own surface and the corner preview goes.
    parties.party = test::party(kNames, {1, 2, 3});
    parties.publish();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return surfaces().size() == 3;
    }));
    expected.append(kStreamColours.at(2).name());
    expected.sort();
    EXPECT_EQ(surfaces(), expected);
}

// A picture fills its tile: the tile's tint beneath it and, where one picture covers the whole stage, the call's
// backdrop leave the scene instead of being drawn again under every new frame of the video; each returns once no
// picture covers it.
TEST_F(PartySessionViewsTest, WhatAPictureCoversIsNotDrawnBeneathIt)
{
    call({1, 2});
    ui.engine().rootContext()->setContextProperty(u"testPictures"_s, false);
    show(R"(
import QtQuick
import Hv.PartySession
PartySessionView {
    session: testSession
    videoSurface: Component {
        Rectangle { property var handle; readonly property bool showsPicture: testPictures; color: handle ?? "black" }
    }
}
)");
    // The corner preview's own tint: the grid keeps the viewer's tile, hidden, under the same names.
    const auto previewTint = [this] {
        QList<QQuickItem *> pending{ui.item(u"party.selfPiP"_s)};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeLast();
            if (item->objectName() == u"party.tint.0"_s) {
                return hv::test::UiDriver::shown(item);
            }
            pending.append(item->childItems());
        }
        ADD_FAILURE() << "the corner preview has no tint";
        return false;
    };
    const auto shown = [this](const QString &name) {
        return hv::test::UiDriver::shown(ui.item(name));
    };
    // The streams have no picture yet: every tint shows. Bo's, over the whole stage, is drawn as it looks over the
    // backdrop, which leaves the scene beneath it.
    EXPECT_FALSE(shown(u"party.backdrop"_s)) << "Bo's tint covers the whole stage";
    EXPECT_TRUE(shown(u"party.tint.1"_s));
    EXPECT_TRUE(previewTint());

    ui.engine().rootContext()->setContextProperty(u"testPictures"_s, true);
    hv::test::spin(5ms);
    EXPECT_FALSE(shown(u"party.backdrop"_s)) << "Bo's picture covers the whole stage";
    EXPECT_FALSE(shown(u"party.tint.1"_s));
    EXPECT_FALSE(previewTint());
    EXPECT_EQ(centreColour(u"party.participant.1"_s), kStreamColours.at(1));

    // In the grid of three no tile covers the stage: the backdrop shows between the tiles, the tints stay hidden.
    call({1, 2, 3});
    ASSERT_TRUE(hv::test::runUntil([&] {
        return shown(u"party.backdrop"_s);
    }));
    EXPECT_FALSE(shown(u"party.tint.1"_s));
    EXPECT_FALSE(shown(u"party.tint.2"_s));

    // Bo's camera goes off: his tile shows its tint again.
    fakeCall.remotes.remove(user(2));
    fakeCall.publish();
    EXPECT_TRUE(shown(u"party.tint.1"_s));
    EXPECT_FALSE(shown(u"party.tint.2"_s));
}

// A square tile without a picture over the whole stage draws its tint as it looks over the call's backdrop, so that
// the backdrop need not be filled beneath it at every frame: down the tile, it matches the translucent tint laid over
// the backdrop, for the viewer's own tile and another's, within the two steps by which rounding the backdrop first
// moves the tint laid over it.
TEST_F(PartySessionViewsTest, ATintDrawnOverTheBackdropLooksAsTheTintLaidOverIt)
{
    // Side by side, each pair laid over the backdrop and drawn over it: the viewer's own tile, then another's; the
    // bare backdrop beyond them.
    show(R"(
import QtQuick
import Hv.DesignSystem
import Hv.PartySession
Item {
    component Tile: VideoTile {
        width: 100; height: parent.height
        displayName: "Bo Park"; index: 0; video: null; hasVideo: false; showsMuted: false; isSpeaking: false
        mirrored: false; rounded: false; initials: ""; botFaceSource: ""; accessibilityText: ""; muteBadgeId: ""
    }
    CallAmbientBackground { anchors.fill: parent }
    Tile { x: 0; isViewer: true }
    Tile { x: 100; isViewer: true; tintOverBackdrop: true; stageHeight: parent.height }
    Tile { x: 200; isViewer: false }
    Tile { x: 300; isViewer: false; tintOverBackdrop: true; stageHeight: parent.height }
}
)",
         {500, 600});
    const QImage image = ui.grab();
    const qreal scale = qreal(image.height()) / 600;
    for (const int x : {50, 250}) {
        for (const int y : {1, 60, 150, 300, 450, 540, 598}) {
            const QColor laid = image.pixelColor(int(x * scale), int(y * scale));
            const QColor drawn = image.pixelColor(int((x + 100) * scale), int(y * scale));
            EXPECT_LE(std::abs(laid.red() - drawn.red()), 2) << x << ", " << y;
            EXPECT_LE(std::abs(laid.green() - drawn.green()), 2) << x << ", " << y;
            EXPECT_LE(std::abs(laid.blue() - drawn.blue()), 2) << x << ", " << y;
        }
        // The tint shows: the tile stands apart from the bare backdrop beside the tiles.
        const QColor tile = image.pixelColor(int(x * scale), int(300 * scale));
        const QColor bare = image.pixelColor(int(450 * scale), int(300 * scale));
        EXPECT_GT(std::abs(tile.red() - bare.red()) + std::abs(tile.green() - bare.green())
                      + std::abs(tile.blue() - bare.blue()),
                  30);
    }
}

TEST_F(PartySessionViewsTest, ATilesCornerMaskPaintsOutsideTheRoundedOutlineWithCornerSizedCanvases)
{
    // A 300×200 tile at (20, 10) with corners of 28 over white, masked in black.
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.PartySession
Rectangle {
    color: "white"
    CornerMask { objectName: "mask"; x: 20; y: 10; width: 300; height: 200; radius: 28; color: "black" }
}
)",
                            {340, 220}));
    const auto at = [](const QImage &image, int x, int y) {
        return image.pixelColor(x, y).lightness();
    };
    QImage image;
    ASSERT_TRUE(hv::test::runUntil([&] {
        image = ui.grab();
        return at(image, 21, 11) < 40 && at(image, 318, 208) < 40;
    })) << "the corners were not painted";
    // Each corner, as the offsets inward from its own corner point (dx, dy grow towards the tile's centre).
    const QRect tile(20, 10, 300, 200);
    for (const QPoint &corner : {tile.topLeft(), tile.topRight(), tile.bottomLeft(), tile.bottomRight()}) {
        const int sx = corner.x() == tile.left() ? 1 : -1;
        const int sy = corner.y() == tile.top() ? 1 : -1;
        const auto inward = [&](int dx, int dy) {
            return at(image, corner.x() + sx * dx, corner.y() + sy * dy);
        };
        SCOPED_TRACE(::testing::Message() << "corner at " << corner.x() << "," << corner.y());
        EXPECT_LT(inward(1, 1), 40) << "the corner point itself lies outside the outline";
        EXPECT_LT(inward(5, 5), 40) << "31.8 from the arc's centre, outside its radius";
        EXPECT_GT(inward(10, 10), 215) << "24.7 from the arc's centre, inside the outline";
        EXPECT_GT(inward(30, 1), 215) << "along the straight edge, past the corner";
        EXPECT_GT(inward(1, 30), 215);
    }
    EXPECT_GT(at(image, 170, 110), 215) << "the tile's middle shows through";
    EXPECT_GT(at(image, 10, 5), 215) << "nothing is painted outside the tile";
    // Four corners of 28 less their quarter discs: 4 × 28² × (1 − π/4) ≈ 673 pixels, the edges antialiased.
    double covered = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            covered += 1.0 - at(image, x, y) / 255.0;
        }
    }
    EXPECT_NEAR(covered, 4 * 28 * 28 * (1 - M_PI / 4), 40);
    // What it paints with holds no more than the corners: a canvas keeps an image and a texture of its own size.
    QList<QQuickItem *> pending{ui.item(u"mask"_s)};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeLast();
        if (item->inherits("QQuickCanvasItem")) {
            EXPECT_LE(std::max(item->width(), item->height()), 28) << qPrintable(item->objectName());
        }
        pending.append(item->childItems());
    }
}

TEST_F(PartySessionViewsTest, TheSingleTilesBadgeKeepsClearOfTheHostsCornerButton)
{
    call({1, 2});
    parties.party->liveSession->participants[1].muted = true;
    parties.publish();
    show(R"(
import QtQuick
import Hv.PartySession
PartySessionView {
    session: testSession
    leadingChromeInset: 52
    videoSurface: Component { Rectangle { property var handle; color: handle } }
}
)");
    QQuickItem *badge = ui.item(u"party.remoteMutedBadge.1"_s);
    ASSERT_TRUE(badge->isVisible());
    // The host's button covers 12 to 40 from the top leading corner.
    EXPECT_FALSE(ui.rectOf(badge).intersects(QRect(12, 12, 28, 28))) << "badge at " << ui.rectOf(badge).y();
    EXPECT_EQ(ui.rectOf(badge).left(), 12);
    shoot(u"party-two-remote-muted"_s);
}

TEST_F(PartySessionViewsTest, ARingAgainChipIsGreyedNotFaded)
{
    call({1, 2});
    parties.rings = {RingEntryDTO(user(6), u"Fay Wong"_s, u"missed"_s, QUuid::createUuid(), 1, Instant())};
    parties.publish();
    show();
    QQuickItem *chip = ui.item(u"party.ring.again.0"_s);
    auto *circle = chip->findChild<QQuickItem *>(u"avatar.circle"_s);
    ASSERT_NE(circle, nullptr);
    const QColor full = ui.theme()->avatarColor(u"Fay Wong"_s);
    const QColor shown = circle->property("color").value<QColor>();
    EXPECT_LT(shown.hsvSaturationF(), full.hsvSaturationF() * 0.6);
    for (QQuickItem *item = circle; item && item != chip->parentItem(); item = item->parentItem()) {
        EXPECT_EQ(item->opacity(), 1.0) << item->objectName().toStdString();
    }
}

// A ringing chip wiggles while it shows, drawing frames, as far to each side as its keyframes; under the open chat,
// which lies over the top chrome's trailing row, it rests and draws nothing for it, and it wiggles again once the
// chat closes; so too while the chrome is tapped away.
TEST_F(PartySessionViewsTest, ARingingChipWigglesOnlyWhereItShows)
{
    withChat();
    call({1, 2});
    parties.rings = {RingEntryDTO(user(3), u"Cy Reyes"_s, u"ringing"_s, QUuid::createUuid(), 1, Instant()),
                     RingEntryDTO(user(6), u"Fay Wong"_s, u"missed"_s, QUuid::createUuid(), 1, Instant())};
    parties.publish();
    show();
    shoot(u"party-ringing-chip"_s);
    ui.theme()->setAnimationsEnabled(true);
    QQuickItem *chip = ui.item(u"party.ring.chip.0"_s);
    auto *avatar = chip->findChild<QQuickItem *>(u"avatar.circle"_s)->parentItem();
    QObject *wiggle = chip->findChild<QObject *>(u"party.ring.chip.0.wiggle"_s);
    ASSERT_NE(wiggle, nullptr);
    const auto wiggling = [&] {
        return wiggle->property("running").toBool();
    };
    EXPECT_TRUE(wiggling());
    EXPECT_GT(ui.framesDrawnOver(1200ms), 10);
    // What is drawn of the chip turns: the animator moves the picture, not the item's property.
    const QImage before = ui.grab().copy(ui.rectOf(chip));
    EXPECT_TRUE(hv::test::runUntil(
        [&] {
            return ui.grab().copy(ui.rectOf(chip)) != before;
        },
        5s));

    screen->setShowChat(true);
    hv::test::spin(50ms);
    ASSERT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.chat.input"_s)));
    QQuickItem *panel = ui.item(u"party.chat.list"_s)->parentItem()->parentItem();
    EXPECT_TRUE(ui.rectOf(panel).contains(ui.rectOf(chip))) << "the chip is not under the chat";
    EXPECT_FALSE(wiggling());
    EXPECT_EQ(avatar->rotation(), 0.0);

    screen->setShowChat(false);
    hv::test::spin(50ms);
    EXPECT_TRUE(wiggling());

    // With the chrome tapped away the chip is hidden, and rests too.
    screen->stage()->toggleChrome();
    EXPECT_TRUE(hv::test::runUntil(
        [&] {
            return !chip->isVisible();
        },
        5s));
    EXPECT_FALSE(wiggling());
    EXPECT_EQ(avatar->rotation(), 0.0);
    EXPECT_TRUE(ui.settles()) << ui.runningObjects().join(u", "_s).toStdString();
    screen->stage()->toggleChrome();
    EXPECT_TRUE(hv::test::runUntil(
        [&] {
            return chip->isVisible() && wiggling();
        },
        5s));
}

TEST_F(PartySessionViewsTest, MiniWindowScreen)
{
    call({1, 2});
    show(kScreen, {360, 520});
    EXPECT_TRUE(ui.item(u"party.selfPiP"_s)->isVisible());
    // The bar is narrower than 380 here: chat and leave go to a second row.
    EXPECT_GT(ui.rectOf(ui.item(u"party.chat"_s)).top(), ui.rectOf(ui.item(u"party.mute"_s)).bottom());
    EXPECT_LT(ui.rectOf(ui.item(u"party.chat"_s)).right(), ui.rectOf(ui.item(u"party.leave"_s)).left());
    shoot(u"party-mini"_s);
}

// A control on clear glass, as "Add people" is, stays in sight over a bright picture: the white symbol and the
// glass's edge are drawn with a dark rim.
TEST_F(PartySessionViewsTest, ACallControlShowsOverABrightPicture)
{
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.PartySession
Rectangle {
    color: "white"
    CallControlButton {
        objectName: "test.control"
        anchors.centerIn: parent
        diameter: 44
        symbolSize: 18
        symbolName: "person.badge.plus"
    }
}
)",
                            {120, 120}));
    const QImage image = ui.grab();
    const QRect r = ui.rectOf(ui.item(u"test.control"_s));
    int darkest = 255;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x)
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
    }
    EXPECT_LT(darkest, 190) << "nothing of the control stands out from white";
    shoot(u"party-control-over-white"_s);
}

TEST_F(PartySessionViewsTest, AddMemberSheet)
{
    call({1, 2});
    parties.rings = {RingEntryDTO(user(3), u"Cy Reyes"_s, u"ringing"_s, QUuid::createUuid(), 1, Instant()),
                     RingEntryDTO(user(4), u"Di Moss"_s, u"declined"_s, QUuid::createUuid(), 1, Instant())};
    parties.invite = InviteDTO{QUuid::createUuid(), u"t"_s, u"https://hovella.example/i/t"_s, {}, {}, Instant()};
    contacts.matches = 2;
    for (const auto &[n, contactName, name] :
         {std::tuple{7, u"Gran"_s, u"Greta Holm"_s}, std::tuple{8, QString(), u"Hal Ng"_s}}) {
        ContactMatchDTO match;
        match.contactName = contactName;
        match.userId = user(n);
        match.displayName = name;
        contacts.matched.append(match);
    }
    show();
    ui.click(ui.item(u"party.invite"_s));
    ASSERT_TRUE(screen->panels().showInvite);
    ASSERT_TRUE(hv::test::runUntil([&] {
        return screen->invite()->sheet() && screen->invite()->sheet()->hasInvite();
    }));
    EXPECT_TRUE(ui.item(u"party.invite.sheet"_s)->isVisible());
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.invite.member.0"_s)), u"Bo Park, in the call"_s);
    ui.click(ui.item(u"party.invite.row.1"_s));
    EXPECT_TRUE(parties.calls.contains(u"add "_s + user(8).description()));
    shoot(u"party-add-member"_s);
}

TEST_F(PartySessionViewsTest, AFollowersMusicSheetShowsLeaveAndStaysAboveTheControls)
{
    ASSERT_TRUE(musicSettings.isValid());
    music = hv::test::makeAppleMusicFacade(clock, musicBackend, musicSettings.filePath(u"hovella.conf"_s));
    musicBackend->current =
        MusicKitSong{u"7"_s, u"Golden Hour"_s, u"Juniper Lane"_s, u"Sunsets"_s, u"ISRC7"_s, 214, {}};
    musicBackend->status = MusicKitPlaybackStatus::Playing;
    music->connect();
    ASSERT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return music->isConnected() && music->playback().has_value();
    }));
    call({1, 2});
    show();
    // Bo leads the party's session and the viewer follows it.
    const MusicActivityDTO activity =
        hv::test::playingSession(parties.party->liveSession->id, MusicProviderID::AppleMusic, user(2), u"7"_s);
    musicSignaling.push(MusicStatePayload{parties.party->id, activity, 1, std::nullopt});
    MusicActivityStore *store = screen->musicSurface()->store();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return store->hasActivity();
    }));
    ASSERT_TRUE(hv::test::driveMusic(*clock, store->join()));
    screen->openMusicPanel();
    ASSERT_TRUE(hv::test::runUntil(
        [&] {
            QQuickItem *leave = ui.find(u"party.music.leave"_s);
            return leave && hv::test::UiDriver::shown(leave);
        },
        5s));

    // Leave is a bordered control of its own, as tall as the other controls of the sheet.
    QQuickItem *leave = ui.item(u"party.music.leave"_s);
    EXPECT_TRUE(leave->property("bordered").toBool());
    EXPECT_GE(leave->height(), 30);
    // The sheet ends above the call's controls row.
    const QRect sheet = ui.rectOf(ui.item(u"party.music.sheet"_s));
    const QRect controls = ui.rectOf(ui.item(u"party.controls.row0"_s));
    EXPECT_LE(sheet.bottom(), controls.top()) << "sheet " << sheet.bottom() << ", controls " << controls.top();
    shoot(u"party-music-follower"_s);
    screen->dismissMusicSheet();
}

// A person being added shows a spinner on the badge. It turns while animations are on; under reduced motion it
// holds still, and the screen then draws nothing, as any still screen must.
TEST_F(PartySessionViewsTest, ABusyBadgeTurnsOnlyWhileAnimationsAreOn)
{
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.PartySession
Rectangle {
    color: "white"
    InviteCircle {
        anchors.centerIn: parent
        name: "Cy Reyes"; firstName: "Cy"; status: "Adding…"; isDeclined: false
        identifier: "circle"; actionable: false
        badge: AddMemberSheetModel.Busy
    }
}
)",
                            {160, 140}));
    QQuickItem *spinner = ui.item(u"circle.busy"_s);
    ASSERT_TRUE(spinner->isVisible());
    auto *still = spinner->findChild<QQuickItem *>(u"spinner.still"_s);
    ASSERT_NE(still, nullptr);

    ui.theme()->setAnimationsEnabled(true);
    EXPECT_TRUE(spinner->property("turning").toBool());
    EXPECT_FALSE(still->isVisible());
    EXPECT_GT(ui.framesDrawnOver(1s), 10);
    shoot(u"party-invite-busy"_s);

    ui.theme()->setAnimationsEnabled(false);
    EXPECT_FALSE(spinner->property("turning").toBool());
    EXPECT_TRUE(still->isVisible());
    EXPECT_TRUE(ui.settles()) << ui.runningObjects().join(u", "_s).toStdString();
    shoot(u"party-invite-busy-still"_s);
}

// The screen as both windows host it, with the host's round pop button in the top-leading corner, at the
// sizes the windows take: the chrome stays on screen and nothing overlaps.
struct WindowCase
{
    const char *name;
    QSize size;
    QList<int> inCall;
};

class PartySessionWindowSizeTest : public PartySessionViewsTest, public ::testing::WithParamInterface<WindowCase>
{ };

TEST_P(PartySessionWindowSizeTest, KeepsTheChromeOnScreenAndClear)
{
    const WindowCase &c = GetParam();
    call(c.inCall);
    // A friend rung and one who missed it: their chips share the top trailing row with the add button.
    parties.rings = {RingEntryDTO(user(6), u"Cy Reyes"_s, u"ringing"_s, QUuid::createUuid(), 1, Instant()),
                     RingEntryDTO(user(7), u"Fay Wong"_s, u"missed"_s, QUuid::createUuid(), 1, Instant())};
    parties.publish();
    fakeCall.engineState->transportState = TransportState::Connecting;
    show(R"(
import QtQuick
import Hv.PartySession
Item {
    PartySessionView {
        anchors.fill: parent
        session: testSession
        leadingChromeInset: 52
        videoSurface: Component { Rectangle { property var handle; color: handle } }
    }
    Rectangle { objectName: "host.pop"; x: 12; y: 12; width: 28; height: 28; radius: 14; color: "#40ffffff" }
}
)",
         c.size);
    hv::test::spin(5ms);
    const QRect window({0, 0}, c.size);
    const QRect pop = ui.rectOf(ui.item(u"host.pop"_s));
    const QRect status = ui.rectOf(ui.item(u"party.status"_s));
    EXPECT_FALSE(pop.intersects(status)) << "pop button over the status";
    EXPECT_TRUE(window.contains(status));
    QList<QRect> controls;
    for (const auto &name : {u"party.more"_s, u"party.camera"_s, u"party.mute"_s, u"party.chat"_s, u"party.leave"_s}) {
        const QRect r = ui.rectOf(ui.item(name));
        EXPECT_TRUE(window.contains(r)) << name.toStdString() << " off screen";
        EXPECT_FALSE(r.intersects(status)) << name.toStdString() << " under the status";
        controls.append(r);
    }
    const QRect invite = ui.rectOf(ui.item(u"party.invite"_s));
    for (const auto &name : {u"party.ring.chip.0"_s, u"party.ring.again.0"_s}) {
        const QRect chip = ui.rectOf(ui.item(name));
        EXPECT_TRUE(window.contains(chip)) << name.toStdString() << " off screen";
        EXPECT_FALSE(chip.intersects(status)) << name.toStdString() << " over the status";
        EXPECT_FALSE(chip.intersects(pop)) << name.toStdString() << " under the pop button";
        EXPECT_FALSE(chip.intersects(invite)) << name.toStdString() << " under the add button";
    }
    // Even the smallest mini window keeps the controls in one row.
    EXPECT_EQ(controls.first().top(), controls.last().top());
    EXPECT_LT(controls.first().left(), controls.last().left());
    if (QQuickItem *pip = ui.find(u"party.selfPiP"_s); pip && pip->isVisible()) {
        const QRect tile = ui.rectOf(pip);
        EXPECT_TRUE(window.contains(tile));
        EXPECT_FALSE(tile.intersects(pop));
        for (const QRect &r : controls) {
            EXPECT_FALSE(tile.intersects(r)) << "self tile over a control";
        }
    }
    shoot(u"party-window-"_s + QString::fromLatin1(c.name));
}

INSTANTIATE_TEST_SUITE_P(Windows,
                         PartySessionWindowSizeTest,
                         ::testing::Values(WindowCase{"main-large-one", {1180, 760}, {1, 2}},
                                           WindowCase{"main-large-two", {1180, 760}, {1, 2, 3}},
                                           WindowCase{"main-min-one", {900, 560}, {1, 2}},
                                           WindowCase{"main-min-two", {900, 560}, {1, 2, 3}},
                                           WindowCase{"mini-min-one", {320, 240}, {1, 2}},
                                           WindowCase{"mini-min-two", {320, 240}, {1, 2, 3}},
                                           WindowCase{"mini-mid-one", {480, 360}, {1, 2}},
                                           WindowCase{"mini-mid-two", {480, 360}, {1, 2, 3}}),
                         [](const auto &info) {
                             QString name = QString::fromLatin1(info.param.name);
                             return name.remove(u'-').toStdString();
                         });

TEST_F(PartySessionViewsTest, TheSyntheticCameraPreviewIsADimFillUntilItsThirdFrame)
{
    ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.DesignSystem
import Hv.PartySession
Rectangle {
    color: Theme.windowBackground
    SyntheticPreview { objectName: "test.preview"; x: 16; y: 16; width: 288; height: 162 }
}
)",
                            {320, 194}));
    auto *preview = qobject_cast<SyntheticPreview *>(ui.item(u"test.preview"_s));
    ASSERT_TRUE(preview);
    if (!preview->hasImage()) {
        // 40 % black over the window's background.
        const QColor bg = ui.theme()->windowBackground();
        const QColor dim(qRound(bg.red() * 0.6), qRound(bg.green() * 0.6), qRound(bg.blue() * 0.6));
        EXPECT_TRUE(hv::test::UiDriver::regionMatches(ui.grab(), {40, 40, 20, 20}, dim, 3));
    }
    ASSERT_TRUE(hv::test::runUntil([preview] {
        return preview->hasImage();
    }));
    EXPECT_GE(preview->feed()->framesSeen(), SyntheticPreviewFeed::kFrameStride);
    // The synthetic camera's colour, not the dim fill, fills the preview.
    const QImage shot = ui.grab();
    const QColor centre = shot.pixelColor(160, 97);
    EXPECT_GT(centre.red() + centre.green() + centre.blue(), 60) << centre.name().toStdString();
    shoot(u"synthetic-preview"_s);
}

TEST_F(PartySessionViewsTest, TheChatInTheMiniWindowEndsAboveBothRowsOfControls)
{
    withChat();
    call({1, 2});
    show(kScreen, {360, 520});
    ui.click(ui.item(u"party.chat"_s));
    ASSERT_TRUE(hv::test::runUntil(
        [&] {
            return hv::test::UiDriver::shown(ui.find(u"party.chat.input"_s));
        },
        3s));
    hv::test::spin(50ms);
    // The controls sit in two rows here; the panel leaves the upper one uncovered too.
    EXPECT_LT(ui.rectOf(ui.item(u"party.chat.input"_s)).bottom(), ui.rectOf(ui.item(u"party.mute"_s)).top());
    // No room beside the panel for the self tile: it is hidden, not left peeking out from under it.
    EXPECT_FALSE(hv::test::UiDriver::shown(ui.item(u"party.selfPiP"_s)));
    shoot(u"party-mini-chat"_s);
    ui.click(ui.item(u"party.chat"_s));
    EXPECT_TRUE(hv::test::runUntil(
        [&] {
            return hv::test::UiDriver::shown(ui.item(u"party.selfPiP"_s));
        },
        3s));
}

// The compact row that stands for the bar over a game names its chat control with the unread count as the bar does:
// the badge tells only those who see it.
TEST_F(PartySessionViewsTest, TheCompactRowsChatControlSaysHowManyAreUnread)
{
    withChat();
    call({1, 2});
    show(R"(
import QtQuick
import Hv.PartySession
CompactCallControls { session: testSession }
)",
         {300, 60});
    QQuickItem *chatControl = ui.item(u"party.chat"_s);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(chatControl), u"Chat"_s);
    chatRig->signaling.push({messageFromBo(u"text"_s, u"Your turn!"_s)});
    hv::test::handleWaitingEvents();
    EXPECT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.chat.badge"_s)));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(chatControl), u"Chat, 1 unread"_s);
    screen->toggleChat();
    EXPECT_EQ(hv::test::UiDriver::accessibleName(chatControl), u"Close chat"_s);
}

TEST_F(PartySessionViewsTest, TheChatOpensBesideTheCallAndItsControlCountsUnread)
{
    withChat();
    call({1, 2});
    show();
    chatRig->signaling.push({messageFromBo(u"text"_s, u"Can you hear me?"_s)});
    hv::test::handleWaitingEvents();

    EXPECT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.chat.toast"_s)));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.chat.toast"_s)), u"Bo Park: Can you hear me?"_s);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.chat"_s)), u"Chat, 1 unread"_s);
    shoot(u"party-chat-toast"_s);

    ui.click(ui.item(u"party.chat"_s));
    hv::test::spin(50ms);
    EXPECT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.chat.input"_s)));
    EXPECT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.chat.row.0"_s)));
    EXPECT_FALSE(hv::test::UiDriver::shown(ui.find(u"party.chat.toast"_s)));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.chat"_s)), u"Close chat"_s);
    // The self preview tile moves beside the panel rather than under it, and back once the chat closes.
    QQuickItem *pip = ui.item(u"party.selfPiP"_s);
    const double panelLeft = 900 - ChatSurface::panelWidth(900) - 12;
    EXPECT_TRUE(hv::test::runUntil(
        [&] {
            return ui.rectOf(pip).right() < panelLeft;
        },
        3s))
        << ui.rectOf(pip).right() << " against the panel's left edge " << panelLeft;
    shoot(u"party-chat-open"_s);

    ui.click(ui.item(u"party.chat"_s)); // the control stays in reach beside the open chat
    hv::test::spin(50ms);
    EXPECT_FALSE(screen->panels().isChatOpen);
    EXPECT_TRUE(hv::test::runUntil(
        [&] {
            return ui.rectOf(pip).right() > panelLeft;
        },
        3s));
}

// A member's name and what they write are theirs: markup in them shows as typed on the call screen, in the toast of
// their message as everywhere else it draws them.
TEST_F(PartySessionViewsTest, ANameAndAMessageThatLookLikeMarkupShowAsTyped)
{
    const QString name = u"<b>Bo</b>&amp;<i>co</i>"_s;
    const QString body = u"<img src=\"http://127.0.0.1:9/a.png\"> <u>hi</u>"_s;
    withChat();
    call({1, 2});
    parties.party->liveSession->participants[1].displayName = name;
    parties.publish();
    show();
    ChatMessageDTO message = messageFromBo(u"text"_s, body);
    message.senderDisplayName = name;
    chatRig->signaling.push({message});
    hv::test::handleWaitingEvents();
    ASSERT_TRUE(hv::test::UiDriver::shown(ui.item(u"party.chat.toast"_s)));

    for (const QString &typed : {name, body}) {
        int onScreen = 0;
        for (QQuickItem *text : ui.textItemsHolding(typed)) {
            onScreen += hv::test::UiDriver::shown(text) && text->property("text").toString() == typed;
        }
        EXPECT_EQ(onScreen, 1) << typed.toStdString() << " is not on the toast as typed";
        EXPECT_EQ(ui.textsReadingMarkup(typed), QStringList()) << typed.toStdString();
    }
    shoot(u"party-markup-name"_s);
}

// A video opened from the chat covers the chat only: Leave beside it takes one press, which also puts the viewer away.
TEST_F(PartySessionViewsTest, AVideoOpenInTheChatLeavesLeaveInReach)
{
    withChat();
    call({1, 2});
    show();
    const ChatMessageDTO message = videoFromBo();
    chatRig->signaling.push({message});
    hv::test::handleWaitingEvents();
    ui.click(ui.item(u"party.chat"_s));
    hv::test::spin(50ms);

    chatui::ChatPanelModel *panel = screen->chat()->panel();
    ASSERT_NE(panel, nullptr);
    ASSERT_EQ(chatRig->store->timeline().messages().size(), 1);
    EXPECT_FALSE(chatRig->store->attachments().errors().contains(message.id));
    panel->attachments()->tap(message.id.description());
    ASSERT_NE(panel->attachments()->viewer(), nullptr);
    EXPECT_TRUE(hv::test::runUntil(
        [&] {
            return hv::test::UiDriver::shown(ui.find(u"party.chat.viewer.close"_s));
        },
        3s));
    shoot(u"party-chat-viewer"_s);

    ui.click(ui.item(u"party.leave"_s));
    EXPECT_TRUE(hv::test::runUntil(
        [&] {
            return parties.calls.contains(u"leave"_s);
        },
        3s))
        << "Leave is not held back by the open viewer";
    EXPECT_EQ(panel->attachments()->viewer(), nullptr);
}

TEST_F(PartySessionViewsTest, TheChatOpensByKeyboardReadyToTypeAndTabLeavesTheFieldForItsButtons)
{
    withChat();
    call({1, 2});
    show();
    ui.focus(ui.item(u"party.chat"_s));
    ui.keyClick(Qt::Key_Space);
    const auto focusedName = [&] {
        QQuickItem *focused = ui.focusedItem();
        return focused ? focused->objectName() : QString();
    };
    ASSERT_TRUE(hv::test::runUntil(
        [&] {
            return focusedName() == u"party.chat.input"_s;
        },
        3s))
        << focusedName().toStdString();
    QQuickItem *sheet = ui.popupItem(u"party.chat.sheet"_s);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(sheet), u"Chat"_s);

    ui.typeText(u"hi"_s);
    EXPECT_EQ(chatRig->store->outbox().draft(), u"hi"_s) << "typed at once, nothing lost";
    ui.keyClick(Qt::Key_Tab);
    EXPECT_EQ(focusedName(), u"party.chat.send"_s);
    EXPECT_EQ(chatRig->store->outbox().draft(), u"hi"_s) << "Tab types no tab";
    ui.keyClick(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), u"party.chat.input"_s);
    ui.keyClick(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), u"party.chat.attach"_s);
    EXPECT_EQ(chatRig->store->outbox().draft(), u"hi"_s);
    shoot(u"party-chat-keyboard"_s);
}

// The chat lies beside the call, not over it: while it is open, typing in it, the call's own keys still mute, turn
// the camera off and close the chat, and Escape closes it (a viewer over it first).
TEST_F(PartySessionViewsTest, WithTheChatOpenTheCallsKeysStillWorkAndEscapeClosesIt)
{
    withChat();
    call({1, 2});
    show();
    ui.click(ui.item(u"party.chat"_s));
    ASSERT_TRUE(hv::test::runUntil(
        [&] {
            QQuickItem *focused = ui.focusedItem();
            return focused && focused->objectName() == u"party.chat.input"_s;
        },
        3s));
    ui.keyClick(Qt::Key_D, Qt::ControlModifier);
    ui.keyClick(Qt::Key_E, Qt::ControlModifier);
    hv::test::handleWaitingEvents();
    EXPECT_TRUE(fakeCall.calls.contains(u"engine.setMuted(true)"_s)) << fakeCall.calls.join(u", "_s).toStdString();
    EXPECT_TRUE(fakeCall.calls.contains(u"engine.setCameraEnabled(false)"_s))
        << fakeCall.calls.join(u", "_s).toStdString();
    EXPECT_TRUE(screen->panels().isChatOpen) << "the call's keys do not close the chat";

    ui.keyClick(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    hv::test::handleWaitingEvents();
    EXPECT_FALSE(screen->panels().isChatOpen) << "Ctrl+Shift+C closes the chat it opens";

    ui.click(ui.item(u"party.chat"_s));
    ASSERT_TRUE(hv::test::runUntil(
        [&] {
            return screen->panels().isChatOpen && hv::test::UiDriver::shown(ui.find(u"party.chat.input"_s));
        },
        3s));
    // A viewer opened over the chat takes the first Escape; the second closes the chat.
    const ChatMessageDTO message = videoFromBo();
    chatRig->signaling.push({message});
    hv::test::handleWaitingEvents();
    chatui::ChatPanelModel *panel = screen->chat()->panel();
    ASSERT_NE(panel, nullptr);
    panel->attachments()->tap(message.id.description());
    ASSERT_TRUE(hv::test::runUntil(
        [&] {
            return hv::test::UiDriver::shown(ui.find(u"party.chat.viewer.close"_s));
        },
        3s));
    ui.keyClick(Qt::Key_Escape);
    hv::test::handleWaitingEvents();
    EXPECT_EQ(panel->attachments()->viewer(), nullptr) << "Escape closes the viewer";
    EXPECT_TRUE(screen->panels().isChatOpen) << "and leaves the chat open";
    ui.keyClick(Qt::Key_Escape);
    hv::test::handleWaitingEvents();
    EXPECT_FALSE(screen->panels().isChatOpen) << "Escape closes the chat";
}

} // namespace
} // namespace hv::partysession
