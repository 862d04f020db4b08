#include "Async/VirtualClock.h"
#include "DesignSystem/DesktopAppearance.h"
#include "DesignSystem/Theme.h"
#include "FakeHomePorts.h"
#include "Features/Home/HomeController.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/CallScenes/RoutedCallPresentation.h"
#include "Hovella/Windows/WindowRouter.h"
#include "support/TestSupport.h"
#include "support/UiDriver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QQmlContext>

#include <algorithm>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::home {
namespace {

UserID userID(int n)
{
    return UserID(QUuid(u"00000000-0000-4000-8000-%1"_s.arg(n, 12, 10, QLatin1Char('0'))));
}

const Instant kNow = instantFromUnixSeconds(1'800'000'000);
const UserID kViewer = userID(1);

PartyDTO party(int n, QList<PartyMemberDTO> members, std::optional<QString> name, bool live, int inRoom = 0)
{
    PartyDTO party;
    party.id = PartyID(QUuid(u"10000000-0000-4000-8000-%1"_s.arg(n, 12, 10, QLatin1Char('0'))));
    party.name = std::move(name);
    party.creatorUserID = kViewer;
    party.createdAt = kNow - std::chrono::hours(24 * 40);
    party.members = std::move(members);
    party.lastActivityAt = kNow - std::chrono::hours(26 * n);
    if (live) {
        CallSessionDTO session{SessionID(QUuid::createUuid()), party.id, kNow, {}};
        for (int i = 0; i < inRoom && i < party.members.size(); ++i) {
            session.participants.append({party.members[i].userID, party.members[i].displayName, kNow, i == 1});
        }
        party.liveSession = session;
    }
    return party;
}

// The home rendered offscreen on the software renderer, found by objectName, with fake stores.
class HomeViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        HomeController::Dependencies deps;
        deps.user = UserDTO{kViewer, u"Mia Lopez"_s, u"+15550100001"_s, u"full"_s, kNow};
        deps.parties = &parties;
        deps.contacts = &contacts;
        deps.createRequests = &requests;
        deps.presentation = &routedPresentation;
        deps.account = account;
        deps.clock = clock;
        home = std::make_unique<HomeController>(std::move(deps));
        ui.engine().rootContext()->setContextProperty(u"testHome"_s, home.get());
    }
    void TearDown() override
    {
        EXPECT_TRUE(ui.missingSymbols().isEmpty()) << ui.missingSymbols().join(u", "_s).toStdString();
        EXPECT_TRUE(ui.warnings().isEmpty()) << ui.warnings().join(u"\n"_s).toStdString();
        for (const auto &gate : {parties.gate, contacts.gate, account->gate}) {
            gate->open = true;
        }
        test::spin(20ms);
        QLocale::setDefault(QLocale::c());
    }
    bool load(QSize size)
    {
        return ui.loadText(R"(
import QtQuick
import Hv.Home
HomeView {
    home: testHome
    callSurfaceID: "mac.main"
    callSurface: Rectangle { objectName: "test.callSurface"; color: "black" }
}
)",
                           size)
               != nullptr;
    }
    void populate()
    {
        const PartyMemberDTO me{kViewer, u"Mia"_s};
        const PartyMemberDTO ana{userID(2), u"Ana Ruiz"_s};
        const PartyMemberDTO bo{userID(3), u"Bo Chen"_s};
        const PartyMemberDTO cy{userID(4), u"Cy Okafor"_s};
        const PartyMemberDTO dee{userID(5), u"Dee Park"_s};
        parties.setParties({party(1, {ana, me, bo}, u"Friday Crew"_s, true, 3),
                            party(2, {me, cy}, std::nullopt, true, 1),
                            party(3, {me, ana, dee, bo, cy}, std::nullopt, false),
                            party(4, {dee, me}, u"Board games"_s, false)});
        contacts.setFriends({{u"+15550100002"_s, QString(), ana.userID, ana.displayName, 2},
                             {u"+15550100003"_s, u"Bobby"_s, bo.userID, bo.displayName, 0},
                             {u"+15550100004"_s, QString(), cy.userID, cy.displayName, 1}});
        parties.setRealtime(true);
    }
    //! Both appearances to PNG for people to look at (HV_SCREENSHOT_DIR).
    void shoot(const QString &screen)
    {
        for (const bool dark : {false, true}) {
            ui.theme()->appearance()->setDesktopDark(dark);
            const QImage image = ui.grab();
            EXPECT_FALSE(image.isNull());
            if (const QString dir = qEnvironmentVariable("HV_SCREENSHOT_DIR"); !dir.isEmpty()) {
                QDir().mkpath(dir);
                image.save(dir + u'/' + screen + (dark ? u"-dark.png"_s : u"-light.png"_s));
            }
        }
        ui.theme()->appearance()->setDesktopDark(std::nullopt);
    }

    test::FakeHomeParties parties;
    test::FakeHomeContacts contacts;
    test::FakeCreateRequests requests;
    std::shared_ptr<test::FakeHomeAccount> account = std::make_shared<test::FakeHomeAccount>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(Clock::TimePoint(std::chrono::hours(1)),
                                                                         Clock::WallTime(kNow.time_since_epoch()));
    WindowRouter router{clock};
    CallPresentationCoordinator presentation;
    RoutedCallPresentation routedPresentation{&presentation, &router};
    std::unique_ptr<HomeController> home;
    test::UiDriver ui;
};

TEST_F(HomeViewTest, AHangTheServerEndedIsExplainedWhereItsJoinButtonShows)
{
    populate();
    ASSERT_TRUE(load({1280, 800}));
    ui.click(ui.item(u"mac.home.live.0"_s));
    ASSERT_EQ(home->navigation()->selectionKind(), HomeKinds::Selection::PartySelected);
    EXPECT_FALSE(ui.item(u"mac.party.actionError"_s)->isVisible());
    parties.setActionError(u"You were disconnected too long and dropped out of the hang."_s);
    QQuickItem *notice = ui.item(u"mac.party.actionError"_s);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(test::UiDriver::accessibleName(notice), u"You were disconnected too long and dropped out of the hang."_s);
    shoot(u"home-party-hang-ended"_s);
}

TEST_F(HomeViewTest, PopulatedHomeShowsSectionsAndFollowsTheSelection)
{
    populate();
    ASSERT_TRUE(load({1280, 800}));
    EXPECT_EQ(ui.item(u"mac.home.greeting"_s)->property("text").toString(), u"Good to see you, Mia."_s);
    EXPECT_EQ(ui.item(u"mac.home.live.1"_s)->property("text").toString(), u"Cy Okafor"_s);
    EXPECT_EQ(ui.item(u"mac.home.friend.1"_s)->property("text").toString(), u"Bobby"_s);
    EXPECT_EQ(ui.item(u"mac.home.recent.1"_s)->property("text").toString(), u"Board games"_s);
    EXPECT_FALSE(ui.item(u"mac.home.hint"_s)->isVisible());
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"mac.home.connection"_s)), u"Connected"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"mac.home.toggleInspector"_s)), u"Hide inspector"_s);
    EXPECT_TRUE(ui.item(u"mac.home.liveCard.0"_s)->isVisible());
    shoot(u"home-overview"_s);

    ui.click(ui.item(u"mac.home.recent.0"_s));
    EXPECT_EQ(home->navigation()->selectionKind(), HomeKinds::Selection::PartySelected);
    EXPECT_TRUE(ui.item(u"mac.party.title"_s)->isVisible());
    EXPECT_EQ(ui.item(u"mac.party.primaryAction"_s)->property("text").toString(), u"Start Hang Again"_s);
    ui.click(ui.item(u"mac.home.inspector.tab.details"_s));
    EXPECT_EQ(home->navigation()->inspectorTab(), InspectorTab::Details);
    shoot(u"home-party"_s);

    // Keyboard: a focused row is chosen with Return.
    ui.focus(ui.item(u"mac.home.live.0"_s));
    ui.keyClick(Qt::Key_Return);
    EXPECT_EQ(home->navigation()->selectionKey(), parties.parties().at(0).id.description());
    ui.click(ui.item(u"mac.home.inspector.tab.people"_s));
    shoot(u"home-live-party"_s);

    ui.click(ui.item(u"mac.home.friend.1"_s));
    EXPECT_EQ(ui.item(u"mac.friend.name"_s)->property("text").toString(), u"Bobby"_s);
    shoot(u"home-friend"_s);

    // The selected friend leaves the list: the placeholder, and back.
    const QList<ContactMatchDTO> friends = contacts.friends();
    contacts.setFriends({friends.at(0)});
    EXPECT_TRUE(ui.item(u"mac.home.unavailable"_s)->isVisible());
    contacts.setFriends(friends);
    EXPECT_FALSE(ui.item(u"mac.home.unavailable"_s)->isVisible());
}

// Names are what other users typed: one that looks like markup shows as typed wherever the home draws it (its row,
// the hang's page, the inspector, the friend's page), never restyled or naming an image for the viewer to fetch.
TEST_F(HomeViewTest, ANameThatLooksLikeMarkupShowsAsTyped)
{
    const QString name = u"<b>Ana</b>&amp;<i>Bo</i>"_s;
    const PartyMemberDTO me{kViewer, u"Mia"_s};
    const PartyMemberDTO ana{userID(2), name};
    const PartyMemberDTO cy{userID(4), u"Cy Okafor"_s};
    parties.setParties({party(1, {ana, me, cy}, name, true, 3), party(2, {me, ana}, std::nullopt, false)});
    contacts.setFriends({{u"+15550100002"_s, QString(), ana.userID, ana.displayName, 2}});
    parties.setRealtime(true);
    ASSERT_TRUE(load({1280, 800}));
    EXPECT_EQ(ui.item(u"mac.home.live.0"_s)->property("text").toString(), name);
    EXPECT_EQ(ui.item(u"mac.home.friend.0"_s)->property("text").toString(), name);

    ui.click(ui.item(u"mac.home.live.0"_s));
    QQuickItem *title = ui.item(u"mac.party.title"_s);
    EXPECT_TRUE(test::UiDriver::shown(title));
    EXPECT_EQ(title->property("text").toString(), name);
    EXPECT_EQ(title->property("textFormat").toInt(), Qt::PlainText);
    EXPECT_EQ(ui.textsReadingMarkup(name), QStringList());
    shoot(u"home-markup-name"_s);

    ui.click(ui.item(u"mac.home.friend.0"_s));
    EXPECT_EQ(ui.item(u"mac.friend.name"_s)->property("text").toString(), name);
    const QList<QQuickItem *> drawn = ui.textItemsHolding(name);
    EXPECT_GE(std::count_if(drawn.begin(), drawn.end(), test::UiDriver::shown), 2) << "the row and the page";
    EXPECT_EQ(ui.textsReadingMarkup(name), QStringList());
}

// A launch builds only what the home's first frame shows: the other pages, the inspector's Details tab, the states
// the overview is not in, the sheets and the account popover are made the first time they show, then kept.
TEST_F(HomeViewTest, WhatTheFirstFrameDoesNotShowIsMadeWhenFirstShownAndThenKept)
{
    populate();
    ASSERT_TRUE(load({1280, 800}));
    ASSERT_TRUE(ui.item(u"mac.home.detail"_s)->isVisible());
    for (const QString &name : {u"mac.party.detail"_s,
                                u"mac.friend.detail"_s,
                                u"mac.home.unavailable"_s,
                                u"mac.home.empty"_s,
                                u"mac.home.error"_s,
                                u"mac.inspector.details"_s,
                                u"mac.home.miniCall"_s,
                                u"mac.home.createHangSheet"_s,
                                u"mac.home.profileSheet"_s,
                                u"mac.home.friendInviteSheet"_s,
                                u"mac.account.popover"_s}) {
        EXPECT_EQ(ui.findObject(name), nullptr) << name.toStdString() << " is made before it shows";
    }

    // A hang's page is made as it is chosen; back at the overview it stays, hidden, as it was left.
    ui.click(ui.item(u"mac.home.recent.0"_s));
    QQuickItem *party = ui.item(u"mac.party.detail"_s);
    ASSERT_NE(party, nullptr);
    EXPECT_TRUE(party->isVisible());
    ui.click(ui.item(u"mac.home.inspector.tab.details"_s));
    EXPECT_TRUE(ui.item(u"mac.inspector.details"_s)->isVisible());
    ui.click(ui.item(u"mac.home.overview"_s));
    EXPECT_TRUE(ui.item(u"mac.home.detail"_s)->isVisible());
    EXPECT_EQ(ui.find(u"mac.party.detail"_s), party);
    EXPECT_FALSE(party->isVisible());

    // The account popover opens the first time it is asked for, and closing it keeps it.
    home->sheets()->toggleAccount();
    QQuickItem *popover = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        popover = ui.popupItem(u"mac.account.popover"_s);
        return popover && popover->isVisible();
    }));
    home->sheets()->toggleAccount();
    ASSERT_TRUE(test::runUntil([&] {
        return !popover->isVisible();
    }));
    EXPECT_EQ(ui.popupItem(u"mac.account.popover"_s), popover);
}

TEST_F(HomeViewTest, CallSurfaceCoversTheColumnsAfterTheDelay)
{
    populate();
    ASSERT_TRUE(load({1280, 800}));
    // With motion on, as a user has it: nothing may fade the surface in and hide the other's picture meanwhile.
    ui.theme()->setAnimationsEnabled(true);
    parties.setCurrent(parties.parties().at(0));
    clock->advance(199ms);
    EXPECT_FALSE(ui.find(u"test.callSurface"_s)) << "nothing is built while the call's own setup runs";
    clock->advance(1ms);
    // Made ahead of its presentation, so that its first frame is ready when it shows, and not seen before then.
    ASSERT_TRUE(ui.find(u"test.callSurface"_s));
    QQuickItem *surface = ui.item(u"test.callSurface"_s);
    EXPECT_FALSE(test::UiDriver::shown(surface));
    EXPECT_FALSE(ui.item(u"mac.home.call"_s)->isEnabled()) << "a surface not yet shown takes no input";
    EXPECT_TRUE(ui.item(u"mac.home.columns"_s)->isVisible());
    clock->advance(149ms);
    EXPECT_FALSE(test::UiDriver::shown(surface));
    clock->advance(1ms);
    // Whole from the turn it is presented: the frame that lays it shows it fully opaque.
    const auto seenOpacity = [](const QQuickItem *item) {
        qreal opacity = 1;
        for (; item; item = item->parentItem()) {
            opacity *= item->isVisible() ? item->opacity() : 0;
        }
        return opacity;
    };
    EXPECT_EQ(ui.item(u"test.callSurface"_s), surface) << "the surface made ahead is the one shown";
    EXPECT_EQ(seenOpacity(surface), 1.0);
    EXPECT_TRUE(ui.item(u"mac.home.call"_s)->isEnabled());
    EXPECT_TRUE(ui.item(u"mac.home.refresh"_s)->isVisible()) << "the toolbar stays";
    // The columns under the call are hidden, so that Tab and screen readers skip them.
    EXPECT_FALSE(ui.item(u"mac.home.columns"_s)->isVisible());
    EXPECT_FALSE(ui.item(u"mac.home.newHang"_s)->isVisible());
    // The mini call button is made the first time the call moves to the mini window.
    const QQuickItem *notYet = ui.find(u"mac.home.miniCall"_s);
    EXPECT_TRUE(!notYet || !notYet->isVisible());

    // The call moves to the mini window: the home comes back with the button that brings it forward.
    home->bringMiniCallForward();
    ASSERT_TRUE(router.currentRequest());
    const QUuid id = router.currentRequest()->id;
    router.markHostOpened(id);
    router.confirmPresented(id);
    ASSERT_TRUE(test::runUntil([&] {
        clock->advance(0s);
        return presentation.isMiniCallActive();
    }));
    EXPECT_TRUE(test::runUntil([&] {
        return !ui.find(u"test.callSurface"_s);
    })); // unloaded on a later turn
    EXPECT_TRUE(ui.item(u"mac.home.miniCall"_s)->isVisible());
    EXPECT_TRUE(ui.item(u"mac.home.columns"_s)->isVisible());
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"mac.home.miniCall"_s)), u"Open Mini Call"_s);
    shoot(u"home-mini-call"_s);
}

// What a screen reader finds: sidebar rows are buttons, a friend and a hang with the same title have names of their
// own, the inspector's tabs say which is selected, and the account popover's rows are buttons too.
TEST_F(HomeViewTest, AScreenReaderTellsRowsTabsAndMenuItemsApart)
{
    populate();
    ASSERT_TRUE(load({1280, 800}));
    for (const auto &name : {u"mac.home.newHang"_s,
                             u"mac.home.overview"_s,
                             u"mac.home.inviteFriend"_s,
                             u"mac.home.live.0"_s,
                             u"mac.home.friend.0"_s,
                             u"mac.home.recent.0"_s}) {
        EXPECT_EQ(test::UiDriver::accessibleRole(ui.item(name)), QAccessible::Button) << name.toStdString();
    }
    // Cy is a friend, and the live hang with Cy is titled after Cy.
    QQuickItem *cyHang = ui.item(u"mac.home.live.1"_s);
    QQuickItem *cyFriend = nullptr;
    for (int i = 0; QQuickItem *row = ui.find(u"mac.home.friend."_s + QString::number(i)); ++i) {
        if (row->property("text").toString() == u"Cy Okafor"_s)
            cyFriend = row;
    }
    ASSERT_NE(cyFriend, nullptr);
    ASSERT_EQ(cyHang->property("text").toString(), u"Cy Okafor"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(cyHang), u"Cy Okafor, live hang"_s);
    EXPECT_EQ(test::UiDriver::accessibleName(cyFriend), u"Cy Okafor, friend"_s);
    EXPECT_TRUE(test::UiDriver::accessibleName(ui.item(u"mac.home.recent.0"_s)).endsWith(u", recent hang"_s));

    // The inspector's tabs.
    ui.click(ui.item(u"mac.home.live.0"_s));
    QQuickItem *people = ui.item(u"mac.home.inspector.tab.people"_s);
    QQuickItem *details = ui.item(u"mac.home.inspector.tab.details"_s);
    EXPECT_EQ(test::UiDriver::accessibleRole(people), QAccessible::PageTab);
    EXPECT_TRUE(test::UiDriver::accessibleState(people).selected);
    EXPECT_FALSE(test::UiDriver::accessibleState(details).selected);
    ui.click(details);
    EXPECT_FALSE(test::UiDriver::accessibleState(people).selected);
    EXPECT_TRUE(test::UiDriver::accessibleState(details).selected);

    // The account popover takes the focus on its first item; Escape gives it back to the account button.
    QQuickItem *account = ui.item(u"mac.home.account"_s);
    ui.focus(account);
    ui.keyClick(Qt::Key_Space);
    ASSERT_TRUE(test::runUntil([&] {
        QQuickItem *first = ui.find(u"mac.account.editProfile"_s);
        return first && first->hasActiveFocus();
    }));
    EXPECT_EQ(test::UiDriver::accessibleRole(ui.item(u"mac.account.editProfile"_s)), QAccessible::Button);
    EXPECT_EQ(test::UiDriver::accessibleRole(ui.item(u"mac.account.signOut"_s)), QAccessible::Button);
    QQuickItem *popover = ui.popupItem(u"mac.account.popover"_s);
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(test::UiDriver::accessibleName(popover), u"Account"_s);
    EXPECT_EQ(test::UiDriver::accessibleRole(popover), QAccessible::Dialog);
    EXPECT_TRUE(ui.unnamedControls(popover).isEmpty()) << ui.unnamedControls(popover).join(u"; "_s).toStdString();
    ui.keyClick(Qt::Key_Escape);
    ASSERT_TRUE(test::runUntil([&] {
        return !home->sheets()->isAccountPresented();
    }));
    EXPECT_TRUE(account->hasActiveFocus());
}

// A toolbar button's help shows under it after a pause, never over the window's menu bar above the toolbar.
TEST_F(HomeViewTest, ToolbarHelpShowsUnderItsButton)
{
    ASSERT_TRUE(load({900, 560}));
    QQuickItem *refresh = ui.item(u"mac.home.refresh"_s);
    ui.hover(refresh);
    QQuickItem *help = nullptr;
    ASSERT_TRUE(test::runUntil([&] {
        help = ui.popupItem(u"mac.home.refresh.help"_s);
        return help && help->isVisible();
    }));
    const QRectF button = refresh->mapRectToScene(QRectF(0, 0, refresh->width(), refresh->height()));
    const QRectF tip = help->mapRectToScene(QRectF(0, 0, help->width(), help->height()));
    EXPECT_GE(tip.top(), button.bottom());
    EXPECT_EQ(ui.findObject(u"mac.home.refresh.help"_s)->property("text").toString(), u"Refresh hangs and friends"_s);
    ui.leave();
}

// An unnamed hang of the viewer alone is titled "Just you" and shows the viewer's own face, not a person "JY".
TEST_F(HomeViewTest, AHangOfTheViewerAloneShowsTheViewer)
{
    parties.setParties({party(1, {PartyMemberDTO{kViewer, u"Mia"_s}}, std::nullopt, true, 1)});
    parties.setRealtime(true);
    ASSERT_TRUE(load({1280, 800}));
    QQuickItem *row = ui.item(u"mac.home.live.0"_s);
    EXPECT_EQ(row->property("text").toString(), u"Just you"_s);
    EXPECT_EQ(row->property("avatarName").toString(), u"Mia Lopez"_s);
    EXPECT_EQ(ui.item(u"mac.home.liveCard.0"_s)->property("avatarName").toString(), u"Mia Lopez"_s);
    ui.click(row);
    EXPECT_EQ(ui.item(u"mac.party.titleAvatar"_s)->property("name").toString(), u"Mia Lopez"_s);
    shoot(u"home-just-you"_s);
}

// Someone leaves the room of the hang shown while the window narrows, as when the user quits a call: the room's
// rows are placed again without the one that left, and nothing of it is drawn or touched after it went.
TEST_F(HomeViewTest, ARoomRowThatGoesWhileTheWindowNarrowsIsLetGo)
{
    const PartyMemberDTO me{kViewer, u"Mia"_s};
    const PartyMemberDTO ana{userID(2), u"Ana Ruiz"_s};
    const PartyMemberDTO bo{userID(3), u"Bo Chen"_s};
    parties.setParties({party(1, {ana, me, bo}, u"Friday Crew"_s, true, 3)});
    parties.setRealtime(true);
    ASSERT_TRUE(load({1280, 800}));
    ui.click(ui.item(u"mac.home.live.0"_s));
    ASSERT_TRUE(ui.item(u"mac.party.room.2"_s)->isVisible());
    QQuickItem *view = ui.window()->contentItem()->childItems().constFirst();

    // Before the window polishes again: the row goes, is deleted, and the detail column narrows.
    parties.setParties({party(1, {ana, me, bo}, u"Friday Crew"_s, true, 2)});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view->setWidth(900);
    ui.window()->resize(900, 800);
    EXPECT_FALSE(ui.grab().isNull());

    EXPECT_FALSE(ui.find(u"mac.party.room.2"_s));
    QQuickItem *last = ui.item(u"mac.party.room.1"_s);
    EXPECT_TRUE(last->isVisible());
    const QRect room = ui.rectOf(ui.item(u"mac.party.room"_s));
    EXPECT_TRUE(room.contains(ui.rectOf(last))) << "the room's last row lies outside it";
    EXPECT_LE(room.right(), 900);
}

// The server out of reach: the banner over the detail column says so, and after a Refresh what it did; the hang's
// action that needs the server is not offered meanwhile. At the smallest window, both schemes.
TEST_F(HomeViewTest, TheServerOutOfReachShowsOverTheDetailAndDisablesStartingAHang)
{
    populate();
    ASSERT_TRUE(load({900, 560}));
    EXPECT_FALSE(ui.item(u"mac.home.offline"_s)->isVisible());
    parties.setRealtime(false);
    QQuickItem *banner = ui.item(u"mac.home.offline"_s);
    ASSERT_TRUE(banner->isVisible());
    EXPECT_EQ(test::UiDriver::accessibleName(banner),
              u"Can't reach the server. Check your connection; Hovella keeps trying."_s);
    shoot(u"home-offline"_s);
    parties.refreshFails = true;
    ui.click(ui.item(u"mac.home.refresh"_s));
    ASSERT_TRUE(test::runUntil([&] {
        return !home->refresh()->isRunning();
    }));
    EXPECT_EQ(test::UiDriver::accessibleName(banner),
              u"Refresh couldn't reach the server. Check your connection; Hovella keeps trying."_s);
    ui.click(ui.item(u"mac.home.recent.0"_s));
    QQuickItem *action = ui.item(u"mac.party.primaryAction"_s);
    EXPECT_EQ(action->property("text").toString(), u"Start Hang Again"_s);
    EXPECT_FALSE(action->isEnabled());
    // Why it is not offered, in the words every failure uses for a server out of reach.
    EXPECT_EQ(action->property("help").toString(), u"Can't reach the server. Check your connection."_s);
    EXPECT_TRUE(banner->isVisible());
    shoot(u"home-offline-refreshed"_s);
    parties.setRealtime(true);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(action->isEnabled());
}

TEST_F(HomeViewTest, EmptyHomeAndTheSmallestWindow)
{
    parties.setListState(PartiesStore::ListState::loaded());
    ASSERT_TRUE(load({900, 560}));
    EXPECT_TRUE(ui.item(u"mac.home.hint"_s)->isVisible());
    EXPECT_TRUE(ui.item(u"mac.home.empty"_s)->isVisible());
    EXPECT_EQ(test::UiDriver::accessibleName(ui.item(u"mac.home.connection"_s)), u"Reconnecting"_s);
    shoot(u"home-empty-minimum"_s);
    populate();
    shoot(u"home-minimum"_s);
}

} // namespace
} // namespace hv::home
