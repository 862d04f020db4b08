// The "Listen together" sheet and the now-playing strip rendered offscreen, found by objectName, over a music facade
// whose Apple Music provider runs on a fake music service and a session store fed by a fake channel.
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Features/Music/MusicSheetModel.h"
#include "Features/Music/NowPlayingStripModel.h"
#include "Music/FakeMusicKitBackend.h"
#include "Music/FakeMusicSignaling.h"
#include "Music/MusicActivityStore.h"
#include "Music/MusicService.h"
#include "Music/MusicTestSupport.h"
#include "Platform/MprisPlayer.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDir>
#include <QQmlContext>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::music {
namespace {

// The four ids differ only in their last digit. Payloads pushed by a test must name kViewParty and
// kViewSession, the pair the store is built with in SetUp.
const PartyID kViewParty(QUuid(u"00000000-0000-0000-0000-0000000000d1"_s));
const SessionID kViewSession(QUuid(u"00000000-0000-0000-0000-0000000000d2"_s));
const UserID kViewer(QUuid(u"00000000-0000-0000-0000-0000000000d3"_s));
const UserID kAda(QUuid(u"00000000-0000-0000-0000-0000000000d4"_s));

// testSheet is no QML id but a context property that show() sets on the engine's root context
// before it loads this text, so the binding finds the model at its first evaluation.
const QByteArray kSheet = R"(
import QtQuick
import Hv.DesignSystem
import Hv.Music
Rectangle {
    color: Theme.windowBackground
    MusicSheet { anchors.fill: parent; sheet: testSheet }
}
)";

// The strip takes the model from testStrip, set in show() like testSheet. With x 20 and width 340
// it ends at 360, which leaves an even margin of 20 in the 380 wide window its test asks for.
const QByteArray kStrip = R"(
import QtQuick
import Hv.Music
Rectangle {
    color: "#2a2f3a"
    NowPlayingStrip { x: 20; y: 20; width: 340; strip: testStrip }
}
)";

// Builds the whole chain from the fake player and fake channel up to the models that the QML binds
// to. Members are destroyed in reverse order of declaration, so ui and its scene go before the
// models, and the models before the store and the facade they point to. Keep that order when
// adding a member.
class MusicSheetViewTest : public ::testing::Test
{
protected:
    // Runs before each test body and reads `member`, so a fixture that wants a guest has to set
    // the flag in its constructor.
    void SetUp() override
    {
        ASSERT_TRUE(settingsDir.isValid());
        musicService = hv::test::makeAppleMusicFacade(clock, backend, settingsDir.filePath(u"hovella.conf"_s));
        // Spotify is chosen at the start, so the sheet opens on an unconnected Spotify. Tests that
        // need a working player switch with connectAppleMusic().
        musicService->setSelectedProvider(MusicProviderID::Spotify);
        // This song is what the preview card and the strip are later checked for: it goes from the
        // backend to the facade's playback, from there into the payload made in session(), and
        // back through the store.
        backend->current =
            MusicKitSong{u"7"_s, u"Golden Hour"_s, u"Juniper Lane"_s, u"Sunsets"_s, u"ISRC7"_s, 214, QUrl()};
        backend->status = MusicKitPlaybackStatus::Playing;
        backend->time = 83;
        MusicSheetModel::Inputs inputs;
        inputs.music = musicService.get();
        inputs.viewer = kViewer;
        // Only Ada has a name of her own here, so "Following Ada" on screen shows that the
        // leader's id went through this callback.
        inputs.startedByName = [](const UserID &user) {
            return user == kAda ? u"Ada"_s : u"Someone"_s;
        };
        // Reader and writer share the fixture's balance, so a choice made in the sheet is what the
        // next read returns.
        inputs.audioBalance = [this] {
            return balance;
        };
        inputs.setAudioBalance = [this](CallAudioBalance chosen) {
            balance = chosen;
        };
        sheet = std::make_unique<MusicSheetModel>(std::move(inputs));
        // The sheet and the store get the same flag, so what the sheet offers and what the store
        // is told about the viewer agree.
        sheet->setCanManage(member);
        store = std::make_unique<MusicActivityStore>(kViewParty,
                                                     kViewSession,
                                                     kViewer,
                                                     signaling,
                                                     *musicService,
                                                     member,
                                                     clock,
                                                     joinedListening);
        // The task uses the store through a plain pointer, which does not keep it alive. It starts
        // here, ahead of any payload, because session() waits for the store to take up what it
        // pushes.
        running.start([s = store.get()](std::stop_token token) {
            return s->run(std::move(token));
        });
        sheet->setRoom(store.get());
    }
    // Adds a check to every test: a symbol the UI could not find or a warning it gathered fails
    // the test even when all its own expectations held.
    void TearDown() override
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
    }

    // Needed before session(), which copies the playback this call waits for. A failed ASSERT in a
    // helper leaves only the helper, and the calling test goes on.
    void connectAppleMusic()
    {
        musicService->setSelectedProvider(MusicProviderID::AppleMusic);
        musicService->connect();
        // Being connected is not enough, as the playback may come later than the connection, so
        // both are waited for.
        ASSERT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
            return musicService->isConnected() && musicService->playback().has_value();
        }));
    }
    // Plays the server's part: pushes a state in which `leader` started the session. Passing
    // kViewer makes the viewer the leader, passing kAda makes the viewer someone who can follow.
    void session(const UserID &leader)
    {
        MusicActivityDTO activity;
        activity.sessionID = kViewSession;
        activity.provider = MusicProviderID::AppleMusic;
        activity.startedByUserID = leader;
        activity.startedAt = instantFromUnixSeconds(1);
        // Dereferenced without a test, so a shared playback has to exist by now;
        // connectAppleMusic() sees to that.
        activity.playback = *musicService->sharedPlayback();
        // The counter goes up before use, so the first state has revision 1 and a later push in
        // the same test always carries a higher one.
        signaling.push(MusicStatePayload{kViewParty, activity, ++revision, std::nullopt});
        ASSERT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
            return store->hasActivity();
        }));
    }
    // Call it after the models are made and in the state to be looked at, since the pointers are
    // read here. In the sheet tests strip is still null, which does no harm because kSheet never
    // names testStrip.
    void show(const QByteArray &qml = kSheet, QSize size = {460, 620})
    {
        ui.engine().rootContext()->setContextProperty(u"testSheet"_s, sheet.get());
        ui.engine().rootContext()->setContextProperty(u"testStrip"_s, strip.get());
        ASSERT_TRUE(ui.loadText(qml, size));
    }
    // False for an item that does not exist as well as for a hidden one, so an EXPECT_FALSE on it
    // also passes when the object name is misspelt.
    bool shown(const QString &name) const
    {
        QQuickItem *item = ui.find(name);
        return item && hv::test::UiDriver::shown(item);
    }
    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR).
    void shoot(const QString &name)
    {
        // Light comes first, then dark, with a short spin after each switch so the scene can
        // follow before it is grabbed. The grab happens with or without HV_SCREENSHOT_DIR, so both
        // appearances are rendered in every run.
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            hv::test::spin(30ms);
            const QImage image = ui.grab();
            if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(dir + u'/' + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        // Without this the loop's last value, dark, would stay set for the rest of the test.
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }
    //! Every control shown has a name a screen reader reads.
    void expectNamedControls()
    {
        // One list serves every state of the sheet: names that are absent or hidden are passed
        // over. It therefore proves nothing about which controls are on show, and the tests assert
        // that on their own.
        for (const QString &name : {u"party.music.done"_s,
                                    u"party.music.provider.spotify"_s,
                                    u"party.music.provider.apple_music"_s,
                                    u"party.music.start"_s,
                                    u"party.music.stop"_s,
                                    u"party.music.leave"_s,
                                    u"party.music.join"_s,
                                    u"party.music.previous"_s,
                                    u"party.music.playPause"_s,
                                    u"party.music.next"_s,
                                    u"party.music.seek"_s,
                                    u"party.music.openProvider"_s,
                                    u"party.music.disconnect"_s,
                                    u"party.music.connect"_s,
                                    u"party.music.audioBalance"_s}) {
            if (shown(name)) {
                EXPECT_FALSE(hv::test::UiDriver::accessibleName(ui.find(name)).isEmpty()) << name.toStdString();
            }
        }
    }

    QTemporaryDir settingsDir;
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<JoinedListening> joinedListening = std::make_shared<JoinedListening>();
    std::shared_ptr<hv::test::FakeMusicKitBackend> backend = std::make_shared<hv::test::FakeMusicKitBackend>();
    std::unique_ptr<MusicService> musicService;
    hv::test::FakeMusicSignaling signaling;
    std::unique_ptr<MusicActivityStore> store;
    TaskHandle running;
    std::unique_ptr<MusicSheetModel> sheet;
    std::unique_ptr<NowPlayingStripModel> strip;
    CallAudioBalance balance = CallAudioBalance::Balanced;
    quint64 revision = 0;
    hv::test::UiDriver ui;
    //! Whether the viewer is a member of the party; a guest may only look.
    bool member = true;
};

// Nothing is connected and no state is pushed, so the sheet has only the connection section to
// show, headed with the provider chosen in SetUp.
TEST_F(MusicSheetViewTest, UnconnectedShowsTheConnectionSection)
{
    show();
    EXPECT_TRUE(shown(u"party.music.connection"_s));
    EXPECT_EQ(ui.item(u"party.music.connectionHeading"_s)->property("text").toString(), u"Control Spotify"_s);
    EXPECT_TRUE(shown(u"party.music.connect"_s));
    EXPECT_FALSE(shown(u"party.music.session"_s));
    EXPECT_TRUE(ui.item(u"party.music.provider"_s)->isEnabled());
    expectNamedControls();
    shoot(u"music-sheet-unconnected"_s);

    // Choosing Apple Music from the picker, by the keyboard as by the pointer.
    ui.click(ui.item(u"party.music.provider.apple_music"_s));
    // The facade has taken the choice and the picker's index has followed it: Spotify sits at 0
    // and Apple Music at 1.
    EXPECT_EQ(musicService->selectedProvider(), MusicProviderID::AppleMusic);
    EXPECT_EQ(sheet->picker().index, 1);
}

// A member who is not connected while a session runs gets the session and the connection sections both: on a
// short window Connect lies below the fold. The scroll bar says there is more, and Tab onto Connect scrolls it
// into sight.
TEST_F(MusicSheetViewTest, AShortSheetShowsItScrollsAndTabRevealsConnect)
{
    // Built by a helper and pushed by hand, because session() copies the playback of a connected
    // player and here there must be none.
    const MusicActivityDTO activity =
        hv::test::playingSession(kViewSession, MusicProviderID::Spotify, kAda, u"spotify:track:7"_s);
    signaling.push(MusicStatePayload{kViewParty, activity, ++revision, std::nullopt});
    ASSERT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return store->hasActivity();
    }));
    show(kSheet, {460, 420});
    ASSERT_TRUE(shown(u"party.music.session"_s));
    ASSERT_TRUE(shown(u"party.music.connection"_s));
    QQuickItem *sheetView = ui.item(u"party.music.content"_s);
    QQuickItem *connect = ui.item(u"party.music.connect"_s);
    // In sight means wholly in sight. The button's rectangle is mapped into the view's
    // coordinates, so in a view 420 high a button 40 high whose top is at 400 ends at 440 and does
    // not count.
    const auto inSight = [&] {
        const QRectF area = connect->mapRectToItem(sheetView, QRectF(0, 0, connect->width(), connect->height()));
        return area.top() >= 0 && area.bottom() <= sheetView->height();
    };
    // Guards the check after the focus: were Connect visible from the start, that check would pass
    // without any scrolling.
    ASSERT_FALSE(inSight()) << "the window is short enough to hide Connect";
    QQuickItem *bar = ui.item(u"party.music.scrollBar"_s);
    EXPECT_TRUE(hv::test::UiDriver::shown(bar));
    // The bar can count as shown while its thumb is fully transparent, so the opacity of the thumb
    // is tested as well.
    auto *thumb = bar->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(thumb, nullptr);
    EXPECT_GT(thumb->opacity(), 0.0) << "shown at rest, not only while the sheet moves";

    // Focus alone has to move the view; nothing here scrolls it.
    ui.focus(connect);
    EXPECT_TRUE(inSight());
    shoot(u"music-sheet-short"_s);
    ui.click(connect);
    // Any sign that the attempt began will do: busy, connected or an error. How it ends is not the
    // point here.
    EXPECT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return musicService->busy() || musicService->isConnected() || musicService->lastError().has_value();
    }));
}

// The viewer's own id is the leader's, which is what makes the sheet offer Stop.
TEST_F(MusicSheetViewTest, TheLeaderStopsTheSession)
{
    connectAppleMusic();
    session(kViewer);
    show();
    EXPECT_EQ(ui.item(u"party.music.sessionTitle"_s)->property("text").toString(), u"You're leading the music"_s);
    EXPECT_TRUE(shown(u"party.music.stop"_s));
    EXPECT_TRUE(shown(u"party.music.playPause"_s));
    // The button is named for what it will do: the backend is playing, so it reads Pause.
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.music.playPause"_s)), u"Pause shared music"_s);
    EXPECT_TRUE(shown(u"party.music.seek"_s));
    // The connection section is gone because the player is connected. In the short sheet test the
    // same kind of session shows it, as nothing is connected there.
    EXPECT_FALSE(shown(u"party.music.connection"_s));
    EXPECT_FALSE(ui.item(u"party.music.provider"_s)->isEnabled()) << "locked while listening together";
    expectNamedControls();
    shoot(u"music-sheet-leader"_s);

    ui.click(ui.item(u"party.music.stop"_s));
    // The click only sets the request going, so the fake channel is watched until the "end" call
    // turns up.
    EXPECT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return signaling.calls.contains(u"end"_s);
    }));
}

TEST_F(MusicSheetViewTest, AFollowerLeavesAndTheRoomGetsThePause)
{
    connectAppleMusic();
    session(kAda);
    // Without joining, the viewer would be a member beside a running session and not yet a
    // follower. The join is driven to its end before the sheet is loaded.
    ASSERT_TRUE(hv::test::driveMusic(*clock, store->join()));
    show();
    EXPECT_EQ(ui.item(u"party.music.sessionTitle"_s)->property("text").toString(), u"Following Ada"_s);
    EXPECT_TRUE(shown(u"party.music.leave"_s));
    EXPECT_FALSE(shown(u"party.music.openProvider"_s));
    expectNamedControls();
    shoot(u"music-sheet-follower"_s);

    ui.click(ui.item(u"party.music.playPause"_s));
    // The pause has to reach the room through the channel; pausing only the local player would
    // leave this call out and fail the test.
    EXPECT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return signaling.calls.contains(u"command pause"_s);
    }));
}

class MusicSheetGuestViewTest : public MusicSheetViewTest
{
public:
    // The constructor is the place for this, because SetUp reads the flag before the test body
    // starts.
    MusicSheetGuestViewTest() { member = false; }
};

TEST_F(MusicSheetGuestViewTest, AGuestSeesTheRoomsSongInThePreviewCard)
{
    // The room's song reached the store while this machine's player was connected; a guest's sheet shows the room's
    // song, not a player of its own.
    connectAppleMusic();
    session(kAda);
    // Must come after session(), which needs the connected player's playback to fill the payload.
    musicService->disconnect();
    show();
    ASSERT_TRUE(shown(u"party.music.nowPlaying"_s));
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.music.nowPlaying"_s)), u"Ada is listening"_s);
    EXPECT_EQ(ui.item(u"party.music.preview.title"_s)->property("text").toString(), u"Golden Hour"_s);
    EXPECT_EQ(ui.item(u"party.music.preview.artist"_s)->property("text").toString(), u"Juniper Lane"_s);
    EXPECT_TRUE(shown(u"party.music.preview.artwork"_s));
    expectNamedControls();
    shoot(u"music-sheet-guest"_s);
}

TEST_F(MusicSheetViewTest, TheStripShowsTheRoomsSong)
{
    connectAppleMusic();
    session(kAda);
    // Made before show(), which hands the pointer to QML; the model is otherwise null and the
    // strip would have nothing to bind to.
    strip = std::make_unique<NowPlayingStripModel>(*musicService);
    strip->setRoom(store.get());
    show(kStrip, {380, 96});
    EXPECT_EQ(ui.item(u"party.music.active.title"_s)->property("text").toString(), u"Golden Hour"_s);
    EXPECT_EQ(hv::test::UiDriver::accessibleName(ui.item(u"party.music.manage"_s)), u"Manage shared music"_s);
    EXPECT_TRUE(ui.item(u"party.music.active.next"_s)->isEnabled());
    shoot(u"music-strip"_s);
    ui.click(ui.item(u"party.music.active.next"_s));
    // The viewer has not joined here, yet skipping still goes to the room as a command.
    EXPECT_TRUE(hv::test::settleMusicWithin(*clock, [&] {
        return signaling.calls.contains(u"command next"_s);
    }));
}

} // namespace
} // namespace hv::music
