// The tray panel: its view-model's texts, change signals and actions, and the window found by objectName.
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "Hovella/Tray/MenuBarPanel.h"
#include "support/ModelTesting.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlContext>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

const UserID kViewer(QUuid::createUuid());

// Each call makes a fresh id, so two parties with the same name are still different. A negative
// count means no live session, while zero means a session without participants.
PartyDTO party(const QString &name, int participants = -1)
{
    PartyDTO p;
    p.id = PartyID(QUuid::createUuid());
    p.name = name;
    if (participants >= 0) {
        CallSessionDTO session;
        for (int i = 0; i < participants; ++i)
            session.participants.append(ParticipantDTO{UserID(QUuid::createUuid()), u"P"_s, {}, false});
        p.liveSession = session;
    }
    return p;
}

QList<PartyDTO> idleParties(int count)
{
    QList<PartyDTO> list;
    for (int i = 0; i < count; ++i)
        list.append(party(u"Idle %1"_s.arg(i)));
    return list;
}

// What the panel's actions leave behind: the names of those called, in order, and the id last
// passed to join.
struct Recorded
{
    QStringList calls;
    std::optional<PartyID> joined;
};

// The actions hold `r` by reference, so the Recorded has to outlive the panel that is given them.
MenuBarPanel::Actions recordingActions(Recorded &r, bool canDecline = true)
{
    MenuBarPanel::Actions a;
    a.openMain = [&r] {
        r.calls << u"openMain"_s;
    };
    a.newHang = [&r] {
        r.calls << u"newHang"_s;
    };
    a.acceptRing = [&r] {
        r.calls << u"acceptRing"_s;
    };
    // Left unset, declineRing stays an empty function, and the panel reports that as canDecline()
    // being false.
    if (canDecline)
        a.declineRing = [&r] {
            r.calls << u"declineRing"_s;
        };
    a.join = [&r](PartyID id) {
        r.calls << u"join"_s;
        r.joined = id;
    };
    a.toggleMute = [&r] {
        r.calls << u"toggleMute"_s;
    };
    a.leave = [&r] {
        r.calls << u"leave"_s;
    };
    a.openSettings = [&r] {
        r.calls << u"openSettings"_s;
    };
    a.quit = [&r] {
        r.calls << u"quit"_s;
    };
    return a;
}

// A signed-in, connected state with no ring and no mute state; tests set those fields on the
// result. The content is computed here, so changing the lists afterwards has no effect on the
// snapshot.
MenuBarPanel::Snapshot signedIn(QList<PartyDTO> live,
                                QList<PartyDTO> idle,
                                std::optional<PartyDTO> current = std::nullopt,
                                bool contactsFull = true)
{
    MenuBarPanel::Snapshot s;
    s.signedIn = true;
    s.realtime = true;
    s.content = MenuBarPanelContent::make(live, idle, current, kViewer, contactsFull);
    return s;
}

TEST(MenuBarPanelTest, TextsFollowTheSnapshotAndAnEqualSnapshotChangesNothing)
{
    Recorded r;
    MenuBarPanel panel(recordingActions(r));
    // The row models are put under the model checker before the first snapshot, so the changes
    // made by apply() are checked as well.
    test::checkModel(panel.liveRows());
    test::checkModel(panel.recentRows());
    QSignalSpy changed(&panel, &MenuBarPanel::changed);
    // The ring and the current hang have change signals of their own. Counting all three shows
    // which part a snapshot touched.
    QSignalSpy ringChanged(panel.ring(), &MenuBarPanelRing::changed);
    QSignalSpy currentChanged(panel.current(), &MenuBarPanelCurrent::changed);
    const PartyDTO current = party(u"Crew"_s, 2);
    auto snapshot = signedIn({current}, {}, current);
    // Signed in but without realtime gives the status "reconnecting"; the same state with realtime
    // gives "live".
    snapshot.realtime = false;
    snapshot.ringCaller = u"Ada"_s;
    snapshot.ringPartyName = u"Book club"_s;
    snapshot.engineMuted = true;
    panel.apply(snapshot);
    EXPECT_EQ(changed.count(), 1);
    // The same snapshot again: all three counts have to stay at 1.
    panel.apply(snapshot);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(ringChanged.count(), 1);
    EXPECT_EQ(currentChanged.count(), 1);

    EXPECT_EQ(panel.statusText(), u"reconnecting"_s);
    EXPECT_EQ(panel.ring()->title(), u"Ada is calling"_s);
    EXPECT_EQ(panel.current()->title(), u"In Crew"_s);
    EXPECT_EQ(panel.current()->presence(), u"2 people here"_s);
    EXPECT_TRUE(panel.current()->isMuteVisible());
    EXPECT_EQ(panel.current()->muteHelp(), u"Unmute"_s);
    // The only live hang is the current one: the list is empty beneath its row.
    EXPECT_TRUE(panel.showsEmpty());

    // Two parts change at once. The connection alters the panel's status text and the missing mute
    // state hides the mute button, so `changed` and `currentChanged` both go to 2 while the ring
    // stays at 1.
    snapshot.realtime = true;
    snapshot.engineMuted.reset();
    panel.apply(snapshot);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(currentChanged.count(), 2);
    EXPECT_EQ(ringChanged.count(), 1) << "the ring did not change";
    EXPECT_EQ(panel.statusText(), u"live"_s);
    EXPECT_FALSE(panel.current()->isMuteVisible());

    // A section's own change leaves the panel's signal alone.
    snapshot.ringCaller.reset();
    // The caller alone decides whether a ring is waiting: ringPartyName is still set here, yet
    // isWaiting() turns false.
    panel.apply(snapshot);
    EXPECT_EQ(ringChanged.count(), 2);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(panel.ring()->isWaiting());
}

TEST(MenuBarPanelTest, ActionsCloseThePanelOnlyWhenTheyMoveTheUserElsewhere)
{
    Recorded r;
    MenuBarPanel panel(recordingActions(r));
    test::checkModel(panel.liveRows());
    test::checkModel(panel.recentRows());
    const PartyDTO live = party(u"Live"_s, 1);
    const PartyDTO current = party(u"Current"_s, 3);
    // The snapshot has a ring, a current hang and another live hang, so every action in the table
    // has something to act on.
    auto snapshot = signedIn({live, current}, {}, current);
    snapshot.ringCaller = u"Ada"_s;
    snapshot.engineMuted = false;
    panel.apply(snapshot);
    QSignalSpy dismissed(&panel, &MenuBarPanel::dismissRequested);

    struct Case
    {
        std::function<void()> act;
        QString call;
        bool dismisses;
    };
    // No snapshot is applied between the cases, so later ones rely on the ring and the current
    // hang outlasting earlier ones: accept() runs after decline(), on the same ring.
    const Case cases[] = {
        {[&] {
             panel.ring()->decline();
         },
         u"declineRing"_s,
         false},
        {[&] {
             panel.current()->toggleMute();
         },
         u"toggleMute"_s,
         false},
        {[&] {
             panel.current()->leave();
         },
         u"leave"_s,
         false},
        {[&] {
             panel.openSettings();
         },
         u"openSettings"_s,
         false},
        {[&] {
             panel.openApp();
         },
         u"openMain"_s,
         true},
        {[&] {
             panel.startNewHang();
         },
         u"newHang"_s,
         true},
        {[&] {
             panel.ring()->accept();
         },
         u"acceptRing"_s,
         true},
        {[&] {
             panel.joinParty(0);
         },
         u"join"_s,
         true},
        {[&] {
             panel.quit();
         },
         u"quit"_s,
         true},
    };
    for (const Case &c : cases) {
        // Clearing both records makes the counts belong to one case: exactly one action, and one
        // dismissal or none.
        r.calls.clear();
        dismissed.clear();
        c.act();
        EXPECT_EQ(r.calls, QStringList{c.call}) << c.call.toStdString();
        EXPECT_EQ(dismissed.count(), c.dismisses ? 1 : 0) << c.call.toStdString();
    }
    // Row 0 of the other live hangs is the live party, not the current one.
    EXPECT_EQ(r.joined, live.id);
}

TEST(MenuBarPanelTest, WithoutFullContactsAccessNewHangDoesNothingAndBadRowsAreIgnored)
{
    Recorded r;
    MenuBarPanel panel(recordingActions(r, false));
    test::checkModel(panel.liveRows());
    test::checkModel(panel.recentRows());
    // The decline action is unset and contacts access is not full, so startNewHang() must not
    // reach its action.
    panel.apply(signedIn({party(u"Live"_s, 1)}, {}, std::nullopt, false));
    panel.startNewHang();
    // There is one live row, so 1 is just past the end and -1 just before the start; both must be
    // ignored without a call.
    panel.joinParty(1);
    panel.joinParty(-1);
    panel.current()->leave(); // no current hang
    EXPECT_TRUE(r.calls.isEmpty());
    EXPECT_FALSE(panel.ring()->canDecline());
}

// Loads the real panel window in QML over a panel with recording actions. Tests call load() once
// with a snapshot, then look items up by objectName.
class MenuBarPanelViewTest : public ::testing::Test
{
protected:
    void load(const MenuBarPanel::Snapshot &snapshot)
    {
        // The snapshot goes in before the window is created, so its first layout and its first
        // focused control already match the state under test.
        panel.apply(snapshot);
        ui.engine().rootContext()->setContextProperty(u"testPanel"_s, &panel);
        ASSERT_TRUE(ui.loadText(R"(
import QtQuick
import Hv.AppViews
MenuBarPanelWindow { panel: testPanel; visible: true }
)"));
    }
    // Runs after each test in the fixture, so a missing icon or a QML warning fails a test whose
    // own checks passed.
    void TearDown() override
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
    }
    // False both for an item that does not exist and for one that is hidden, itself or through a
    // parent. That lets tests ask about rows that were never created, such as menubar.recent.3.
    bool shown(const QString &objectName) const
    {
        QQuickItem *item = ui.find(objectName);
        return item && item->isVisible();
    }
    // Does nothing unless HV_SCREENSHOT_DIR is set. Otherwise it saves two pictures, for example
    // menubar-signed-out-light.png and menubar-signed-out-dark.png, and leaves the theme dark.
    void shoot(const QString &name)
    {
        const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            ui.grab().save(dir + u'/' + name + (dark ? u"-dark.png"_s : u"-light.png"_s));
        }
    }

    // The order of these three matters. Members are destroyed in reverse, so the QML goes before
    // the panel it is bound to, and the panel before the record its actions write to.
    Recorded recorded;
    MenuBarPanel panel{recordingActions(recorded)};
    test::UiDriver ui;
};

TEST_F(MenuBarPanelViewTest, SignedOutShowsOnlyTheSignInHintOpenAndSettings)
{
    // A default snapshot is the signed-out state.
    load({});
    EXPECT_TRUE(shown(u"menubar.open"_s));
    EXPECT_TRUE(shown(u"menubar.settings"_s));
    for (const auto &name : {u"menubar.status"_s, u"menubar.new"_s, u"menubar.empty"_s, u"menubar.leave"_s})
        EXPECT_FALSE(shown(name)) << name.toStdString();
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"menubar.settings"_s)), u"Settings"_s);
    // It opens with its first control focused.
    ASSERT_TRUE(test::runUntil([&] {
        return ui.focusedItem() == ui.item(u"menubar.open"_s);
    }));
    shoot(u"menubar-signed-out"_s);
}

TEST_F(MenuBarPanelViewTest, FiveIdleHangsShowThreeRecentRowsAndJoinFromALiveRow)
{
    const PartyDTO live = party(u"Movie night"_s, 2);
    const PartyDTO current = party(u"Crew"_s, 1);
    // Two live hangs, one of them current, leave a single live row; five idle ones are cut to
    // three recent rows. So live.0 exists and live.1 does not.
    auto snapshot = signedIn({current, live}, idleParties(5), current);
    snapshot.ringCaller = u"Ada"_s;
    snapshot.ringPartyName = u"Book club"_s;
    snapshot.engineMuted = false;
    load(snapshot);

    EXPECT_TRUE(shown(u"menubar.status"_s));
    EXPECT_TRUE(shown(u"menubar.ring.accept"_s));
    EXPECT_TRUE(shown(u"menubar.ring.decline"_s));
    EXPECT_TRUE(shown(u"menubar.mute"_s));
    EXPECT_TRUE(shown(u"menubar.leave"_s));
    EXPECT_TRUE(shown(u"menubar.live.0"_s));
    EXPECT_FALSE(shown(u"menubar.live.1"_s));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(shown(u"menubar.recent.%1"_s.arg(i))) << i;
    EXPECT_FALSE(shown(u"menubar.recent.3"_s));
    EXPECT_FALSE(shown(u"menubar.empty"_s));
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"menubar.mute"_s)), u"Mute"_s);
    EXPECT_EQ(ui.item(u"menubar.status"_s)->property("text").toString(), u"live"_s);
    // With a ring waiting, focus starts on its accept button instead of the Open button. Focus may
    // settle after loading, hence the wait.
    ASSERT_TRUE(test::runUntil([&] {
        return ui.focusedItem() == ui.item(u"menubar.ring.accept"_s);
    })) << (ui.focusedItem() ? ui.focusedItem()->objectName().toStdString() : "nothing");
    // Every control needs an accessible name under both themes.
    for (const bool dark : {false, true}) {
        ui.theme()->appearance()->setDesktopDark(dark);
        EXPECT_TRUE(ui.unnamedControls().isEmpty()) << ui.unnamedControls().join(u"; "_s).toStdString();
    }
    shoot(u"menubar-signed-in"_s);

    // Row 0 is "Movie night", since the current "Crew" is left out, so its id is the one join must
    // receive.
    ui.click(ui.item(u"menubar.join.0"_s));
    EXPECT_EQ(recorded.joined, live.id);
    EXPECT_FALSE(ui.window()->isVisible()); // Join closes the panel
}

TEST_F(MenuBarPanelViewTest, WithoutFullContactsAccessJoinAndNewHangAreDisabled)
{
    auto snapshot = signedIn({party(u"Live"_s, 1)}, {}, std::nullopt, false);
    // The ring is there to bring up its two buttons: accepting needs full contacts access,
    // declining does not.
    snapshot.ringCaller = u"Ada"_s;
    load(snapshot);
    EXPECT_FALSE(ui.item(u"menubar.join.0"_s)->isEnabled());
    EXPECT_FALSE(ui.item(u"menubar.new"_s)->isEnabled());
    EXPECT_FALSE(ui.item(u"menubar.ring.accept"_s)->isEnabled());
    EXPECT_TRUE(ui.item(u"menubar.ring.decline"_s)->isEnabled());
    EXPECT_TRUE(ui.item(u"menubar.open"_s)->isEnabled());
}

} // namespace
} // namespace hv
