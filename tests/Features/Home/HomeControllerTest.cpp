/*
 * Drives a real HomeController against fake ports and a virtual clock and checks what it
 * publishes: page values, list rows, signals and the calls it makes on the ports. A test usually
 * arranges the fakes, calls shown() to build and start the controller, then changes a fake or
 * calls an action and reads the result. Changes pushed through the fakes' setters are checked
 * straight away, while asynchronous answers need the event loop to spin and timed steps need the
 * clock to be advanced. Value types and date formatting are tested without the fixture.
 */
#include "Async/VirtualClock.h"
#include "FakeHomePorts.h"
#include "Features/Home/HomeController.h"
#include "Features/Home/HomeFormat.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/CallScenes/RoutedCallPresentation.h"
#include "Hovella/Windows/WindowRouter.h"
#include "support/ModelTesting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QSignalSpy>

#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::home {
namespace {

// Pads n in decimal to the twelve digits of the last group, which the UUID then reads as
// hexadecimal: userID(2) ends in the byte 0x02, but userID(10) ends in 0x10, which is 16. Equal
// numbers give equal ids, so tests can rebuild an id wherever they need it.
UserID userID(int n)
{
    return UserID(QUuid(u"00000000-0000-4000-8000-%1"_s.arg(n, 12, 10, QLatin1Char('0'))));
}

// Differs from userID() in the first digit, so user 3 and party 3 never share a UUID.
PartyID partyID(int n)
{
    return PartyID(QUuid(u"10000000-0000-4000-8000-%1"_s.arg(n, 12, 10, QLatin1Char('0'))));
}

const UserID kViewer = userID(1);
const UserID kAna = userID(2);
const UserID kBo = userID(3);
const UserID kCy = userID(4);
const UserID kDee = userID(5);
// The fixture's clock starts its wall time here and the DTO helpers count back from it, so
// relative texts come out the same on every run.
const Instant kNow = instantFromUnixSeconds(1'800'000'000);

PartyMemberDTO member(const UserID &id, const QString &name)
{
    return {id, name};
}

// The last byte of the id is appended to the phone number, which keeps the numbers of small ids
// apart: kAna's ends in 2, kBo's in 3. An empty contact name and zero mutual friends stand for
// none.
ContactMatchDTO person(const UserID &id, const QString &displayName, const QString &contactName = {}, qint64 mutual = 0)
{
    return {u"+15550100"_s + QString::number(id.rawValue().data4[7]), contactName, id, displayName, mutual};
}

// The viewer is set as creator even when not among the members. Last activity lies three hours
// before kNow, which is where the expected "3 hours ago" comes from; without a name the title is
// built from the members.
PartyDTO party(int n, QList<PartyMemberDTO> members, std::optional<QString> name = std::nullopt)
{
    PartyDTO party;
    party.id = partyID(n);
    party.name = std::move(name);
    party.creatorUserID = kViewer;
    party.createdAt = kNow - std::chrono::hours(24 * 30);
    party.members = std::move(members);
    party.lastActivityAt = kNow - std::chrono::hours(3);
    return party;
}

// Each participant is an id and a muted flag; the name is looked up among the party's members and
// stays empty for someone who is not one. The session id is new on each call, so two results for
// the same party hold different sessions.
PartyDTO live(PartyDTO party, QList<std::pair<UserID, bool>> participants = {})
{
    CallSessionDTO session;
    session.id = SessionID(QUuid::createUuid());
    session.partyID = party.id;
    session.startedAt = kNow;
    for (const auto &[id, muted] : participants) {
        QString name;
        for (const PartyMemberDTO &m : party.members) {
            if (m.userID == id) {
                name = m.displayName;
            }
        }
        session.participants.append({id, name, kNow, muted});
    }
    party.liveSession = session;
    return party;
}

QStringList keys(const KeyedListModel *model)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row) {
        out.append(model->value(row, u"key"_s).toString());
    }
    return out;
}

QStringList titles(const KeyedListModel *model)
{
    QStringList out;
    for (int row = 0; row < model->rowCount(); ++row) {
        out.append(model->value(row, u"title"_s).toString());
    }
    return out;
}

class HomeControllerTest : public ::testing::Test
{
protected:
    // Expected texts and dates are English, so the default locale is fixed rather than taken from
    // the machine. The destructor sets the C locale, not whichever one was active before.
    HomeControllerTest() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~HomeControllerTest() override
    {
        // The fakes' answers still in flight finish now, while the counters they write to exist.
        for (const auto &gate : {parties.gate, contacts.gate, account->gate}) {
            gate->open = true;
        }
        test::spin(20ms);
        QLocale::setDefault(QLocale::c());
    }

    // Built on first use, so a test can fill the fakes before the controller exists. Later calls
    // return the same object. Building does not start it; that is left to shown().
    HomeController &home()
    {
        if (!m_home) {
            HomeController::Dependencies deps;
            deps.user = UserDTO{kViewer, u"Mia Lopez"_s, u"+15550100001"_s, u"full"_s, kNow};
            // The ports are handed over as plain pointers to fixture members, while account and
            // clock are shared; those members therefore have to outlive the controller.
            deps.parties = &parties;
            deps.contacts = &contacts;
            deps.createRequests = &requests;
            deps.presentation = &routedPresentation;
            deps.account = account;
            deps.clock = clock;
            m_home = std::make_unique<HomeController>(std::move(deps));
            for (KeyedListModel *list : {m_home->lists()->liveRows(),
                                         m_home->lists()->friendRows(),
                                         m_home->lists()->recentRows(),
                                         m_home->lists()->liveCards(),
                                         m_home->lists()->friendCards(),
                                         m_home->lists()->partyMembers(),
                                         m_home->lists()->partyRoom(),
                                         m_home->lists()->inspectorMembers(),
                                         m_home->lists()->detailsRows()}) {
                test::checkModel(list);
            }
        }
        return *m_home;
    }
    HomeController &shown()
    {
        home().start();
        return home();
    }
    //! The fixture of two live hangs, three friends and two earlier hangs (and one solo hang that shows nowhere).
    void populate()
    {
        // party(n) sits at index n - 1, which the tests rely on when they pick entries by index.
        // Party 1 has Ana in the room, party 2 is live with an empty room, party 3 has two people
        // besides the viewer, party 4 none, and party 5 lacks the viewer altogether.
        parties.setParties({live(party(1, {member(kViewer, u"Mia"_s), member(kAna, u"Ana"_s)}), {{kAna, false}}),
                            live(party(2, {member(kViewer, u"Mia"_s), member(kBo, u"Bo"_s)}, u"Crew"_s)),
                            party(3, {member(kAna, u"Ana"_s), member(kViewer, u"Mia"_s), member(kCy, u"Cy"_s)}),
                            party(4, {member(kViewer, u"Mia"_s)}),
                            party(5, {member(kCy, u"Cy"_s)})});
        contacts.setFriends({person(kAna, u"Ana"_s), person(kBo, u"Bo"_s, u"Bobby B"_s), person(kCy, u"Cy"_s)});
    }
    // Plays the window's part by hand: after the request reaches the router, the host is marked
    // opened and the window confirmed presented, in that order, and the loop then spins until the
    // coordinator reports the mini call. It builds the controller if there is none yet. A failed
    // assertion leaves only this helper, not the calling test.
    void moveToMini()
    {
        home().bringMiniCallForward();
        ASSERT_TRUE(router.currentRequest());
        const QUuid id = router.currentRequest()->id;
        router.markHostOpened(id);
        router.confirmPresented(id);
        ASSERT_TRUE(test::runUntil([&] {
            // Adds no time, so waits measured in the calling test are not shortened.
            clock->advance(0s);
            return presentation.isMiniCallActive();
        }));
    }

    test::FakeHomeParties parties;
    test::FakeHomeContacts contacts;
    test::FakeCreateRequests requests;
    std::shared_ptr<test::FakeHomeAccount> account = std::make_shared<test::FakeHomeAccount>();
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>(Clock::TimePoint(std::chrono::hours(1)),
                                                                         Clock::WallTime(kNow.time_since_epoch()));
    // Order matters here: the router takes the clock declared above it, and the routed
    // presentation below takes the addresses of the router and the coordinator.
    WindowRouter router{clock};
    CallPresentationCoordinator presentation;
    RoutedCallPresentation routedPresentation{&presentation, &router};

private:
    // Declared last and so destroyed first, while the fakes and the router it depends on still
    // exist.
    std::unique_ptr<HomeController> m_home;
};

// ---- value types ----

TEST(HomeSelectionTest, FriendAndPartyFromOneUuidAreTwoSelections)
{
    const QUuid uuid = QUuid::createUuid();
    const auto asFriend = HomeSelection::friendUser(UserID(uuid));
    const auto asParty = HomeSelection::party(PartyID(uuid));
    EXPECT_NE(asFriend, asParty);
    // Three entries go in and two remain, since the repeated party collapses with its equal.
    const QSet<HomeSelection> set{asFriend, asParty, HomeSelection::party(PartyID(uuid))};
    EXPECT_EQ(set.size(), 2);
    EXPECT_NE(qHash(asFriend), qHash(asParty));
    EXPECT_NE(std::optional<HomeSelection>(), std::optional(HomeSelection::overview()));
}

TEST(HomeSelectionTest, InspectorTabMatchesOnlyTheExactRawValues)
{
    // A change of case or one space on either side is enough to give no tab: nothing is trimmed or
    // folded before the match.
    const std::vector<std::pair<QString, std::optional<InspectorTab>>> cases{{u"people"_s, InspectorTab::People},
                                                                             {u"details"_s, InspectorTab::Details},
                                                                             {u"Details"_s, std::nullopt},
                                                                             {u" details"_s, std::nullopt},
                                                                             {u"details "_s, std::nullopt},
                                                                             {QString(), std::nullopt}};
    for (const auto &[raw, tab] : cases) {
        EXPECT_EQ(inspectorTabFromRaw(raw), tab) << raw.toStdString();
    }
    EXPECT_EQ(rawValue(InspectorTab::Details), u"details"_s);
}

TEST(HomeSelectionTest, RequestsAreEqualOnlyAsCopies)
{
    // The same arguments give two requests that differ, so opening the picker twice for the same
    // people counts as two requests. Equality otherwise covers the id, the party and the members,
    // as the copies below show.
    const auto first = HangPickerRequest::make(partyID(1), {kAna, kBo});
    const auto second = HangPickerRequest::make(partyID(1), {kAna, kBo});
    EXPECT_NE(first, second);
    const HangPickerRequest copy = first;
    EXPECT_EQ(copy, first);
    HangPickerRequest reordered{first.id, first.partyID, {}};
    // Filled one by one in the other order; the members are a set, so this must not matter.
    reordered.memberUserIDs.insert(kBo);
    reordered.memberUserIDs.insert(kAna);
    EXPECT_EQ(reordered, first);
    HangPickerRequest noParty = first;
    noParty.partyID.reset();
    EXPECT_NE(noParty, first);
}

// ---- sidebar ----

TEST_F(HomeControllerTest, SidebarListsLiveFriendsAndRecentWithPositionIdentifiers)
{
    populate();
    HomeController &h = shown();
    EXPECT_EQ(keys(h.lists()->liveRows()), (QStringList{partyID(1).description(), partyID(2).description()}));
    EXPECT_EQ(titles(h.lists()->liveRows()), (QStringList{u"Ana"_s, u"Crew"_s}));
    // The identifier counts positions within its section from 0, so it names a place and not a
    // hang.
    EXPECT_EQ(h.lists()->liveRows()->value(1, u"identifier"_s), u"mac.home.live.1"_s);
    EXPECT_EQ(titles(h.lists()->friendRows()), (QStringList{u"Ana"_s, u"Bobby B"_s, u"Cy"_s})) << "contact name wins";
    EXPECT_EQ(h.lists()->friendRows()->value(2, u"identifier"_s), u"mac.home.friend.2"_s);
    // Party 3 holds Ana, the viewer and Cy; the title leaves the viewer out and keeps the others
    // in order.
    EXPECT_EQ(titles(h.lists()->recentRows()), (QStringList{u"Ana, Cy"_s, u"Cy"_s}))
        << "the solo hang is in no section";
    EXPECT_EQ(h.lists()->recentRows()->value(0, u"identifier"_s), u"mac.home.recent.0"_s);
    EXPECT_FALSE(h.sidebar().showHint);
    EXPECT_EQ(h.navigation()->selectionKind(), HomeKinds::Selection::OverviewSelected);
}

TEST_F(HomeControllerTest, AHangGoingLiveMovesToLiveNowAndRenumbersWithoutRebuildingRows)
{
    populate();
    HomeController &h = shown();
    QSignalSpy liveInserted(h.lists()->liveRows(), &QAbstractItemModel::rowsInserted);
    QSignalSpy recentRemoved(h.lists()->recentRows(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(h.lists()->recentRows(), &QAbstractItemModel::modelReset);
    QList<PartyDTO> list = parties.parties();
    // Index 2 is party 3. It goes live and moves to the front of the list, so it heads the three
    // live rows and only party 5 stays among the recent ones.
    list[2] = live(list[2], {{kCy, false}});
    list.move(2, 0);
    parties.setParties(list);
    EXPECT_EQ(keys(h.lists()->liveRows()).first(), partyID(3).description());
    EXPECT_EQ(h.lists()->liveRows()->rowCount(), 3);
    EXPECT_EQ(keys(h.lists()->recentRows()), QStringList{partyID(5).description()});
    // Party 5 was recent.1 before and takes over position 0; its identifier changes while its row
    // stays.
    EXPECT_EQ(h.lists()->recentRows()->value(0, u"identifier"_s), u"mac.home.recent.0"_s);
    EXPECT_EQ(liveInserted.count(), 1);
    EXPECT_EQ(recentRemoved.count(), 1);
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(HomeControllerTest, EmptyHomeShowsTheHintAndTheConnectionFollowsRealtime)
{
    // A hang with nobody but the viewer counts as nothing to show, so the hint appears although
    // the party list is not empty.
    parties.setParties({party(4, {member(kViewer, u"Mia"_s)})});
    HomeController &h = shown();
    EXPECT_TRUE(h.sidebar().showHint);
    EXPECT_EQ(h.sidebar().connectionText, u"Reconnecting"_s);
    EXPECT_FALSE(h.sidebar().realtime);
    parties.setRealtime(true);
    EXPECT_EQ(h.sidebar().connectionText, u"Connected"_s);
    contacts.setFriends({person(kAna, u"Ana"_s)});
    EXPECT_FALSE(h.sidebar().showHint);
}

TEST_F(HomeControllerTest, EqualInputNotifiesNothing)
{
    populate();
    HomeController &h = shown();
    std::vector<std::unique_ptr<QSignalSpy>> parts;
    // The fakes emit on every setter call, even for equal values, so silence on these signals has
    // to come from the controller comparing old and new.
    for (const auto signal : {&HomeController::chromeChanged,
                              &HomeController::sidebarChanged,
                              &HomeController::overviewChanged,
                              &HomeController::partyPageChanged,
                              &HomeController::friendPageChanged,
                              &HomeController::inspectorChanged}) {
        parts.push_back(std::make_unique<QSignalSpy>(&h, signal));
    }
    QSignalSpy rows(h.lists()->liveRows(), &QAbstractItemModel::dataChanged);
    parties.setParties(parties.parties());
    contacts.setFriends(contacts.friends());
    h.navigation()->selectOverview();
    for (const auto &part : parts) {
        EXPECT_EQ(part->count(), 0);
    }
    EXPECT_EQ(rows.count(), 0);
}

TEST_F(HomeControllerTest, EachPartNotifiesOnlyWhenItsOwnValuesChange)
{
    populate();
    HomeController &h = shown();
    // The counts below are running totals that are never reset, so later sums include the
    // notifications of earlier steps.
    QSignalSpy chrome(&h, &HomeController::chromeChanged);
    QSignalSpy sidebar(&h, &HomeController::sidebarChanged);
    QSignalSpy overview(&h, &HomeController::overviewChanged);
    QSignalSpy partyPage(&h, &HomeController::partyPageChanged);
    QSignalSpy friendPage(&h, &HomeController::friendPageChanged);
    QSignalSpy inspector(&h, &HomeController::inspectorChanged);

    // The fake starts without realtime, so this is the first connection and only the sidebar's
    // text follows. Losing the connection afterwards would also change the chrome, through its
    // offline banner.
    parties.setRealtime(!parties.isRealtime());
    EXPECT_EQ(sidebar.count(), 1) << "the connection text";
    EXPECT_EQ(chrome.count() + overview.count() + partyPage.count() + friendPage.count() + inspector.count(), 0);

    h.navigation()->selectFriend(kBo.description());
    EXPECT_EQ(chrome.count(), 1) << "the detail column's heading";
    EXPECT_EQ(friendPage.count(), 1);
    EXPECT_EQ(inspector.count(), 1);
    EXPECT_EQ(sidebar.count(), 1);
    EXPECT_EQ(overview.count() + partyPage.count(), 0);

    h.navigation()->toggleInspector();
    EXPECT_EQ(chrome.count(), 2) << "the toggle's name";
    // Still one each from selecting the friend: the toggle added nothing to either part.
    EXPECT_EQ(friendPage.count() + inspector.count(), 2);
}

// ---- selection and detail ----

TEST_F(HomeControllerTest, SelectedHangRemovedByRefreshShowsUnavailableAndComesBack)
{
    populate();
    HomeController &h = shown();
    h.navigation()->selectParty(partyID(3).description());
    EXPECT_EQ(h.chrome().detailKind, HomeKinds::Detail::PartyShown);
    EXPECT_EQ(h.chrome().detailTitle, u"Ana, Cy"_s);
    // A copy, since parties() returns a reference to the list that setParties() is about to
    // replace.
    const QList<PartyDTO> before = parties.parties();
    QList<PartyDTO> without = before;
    without.removeAt(2);
    parties.setParties(without);
    EXPECT_EQ(h.chrome().detailKind, HomeKinds::Detail::SelectionGone);
    EXPECT_EQ(h.navigation()->selectionKey(), partyID(3).description()) << "the selection is kept";
    EXPECT_EQ(h.inspector().peopleKind, HomeKinds::PeopleKind::NoPeople);
    EXPECT_EQ(h.inspector().detailsHeader, u"Hovella"_s);
    parties.setParties(before);
    EXPECT_EQ(h.chrome().detailKind, HomeKinds::Detail::PartyShown);

    h.navigation()->selectFriend(kCy.description());
    EXPECT_EQ(h.chrome().detailKind, HomeKinds::Detail::FriendShown);
    contacts.setFriends({person(kAna, u"Ana"_s)});
    EXPECT_EQ(h.chrome().detailKind, HomeKinds::Detail::SelectionGone);
}

TEST_F(HomeControllerTest, PartyPageFollowsTheActionTable)
{
    populate();
    HomeController &h = shown();
    // One row for each mix of current and live. Being current decides the text and symbol first,
    // as in the two Open Call rows; green follows whether the hang is live, which party 1 is and
    // party 3 is not.
    struct Case
    {
        int party;
        bool current;
        QString text;
        QString symbol;
        bool green;
    };
    const std::vector<Case> cases{{1, true, u"Open Call"_s, u"arrow.up.forward.app"_s, true},
                                  {3, true, u"Open Call"_s, u"arrow.up.forward.app"_s, false},
                                  {1, false, u"Join Hang"_s, u"video.fill"_s, true},
                                  {3, false, u"Start Hang Again"_s, u"phone.arrow.up.right.fill"_s, false}};
    for (const Case &c : cases) {
        // The result is dereferenced unchecked, so a case may only name a party that populate()
        // adds.
        const PartyDTO &p = *std::find_if(parties.parties().begin(), parties.parties().end(), [&](const PartyDTO &x) {
            return x.id == partyID(c.party);
        });
        parties.setCurrent(c.current ? std::optional(p) : std::nullopt);
        h.navigation()->selectParty(partyID(c.party).description());
        EXPECT_EQ(h.partyPage().partyActionText, c.text) << c.party << c.current;
        EXPECT_EQ(h.partyPage().partyActionSymbol, c.symbol);
        EXPECT_EQ(h.partyPage().partyActionGreen, c.green);
    }
    parties.setCurrent(std::nullopt);
    h.navigation()->selectParty(partyID(1).description());
    EXPECT_EQ(h.partyPage().partyStatusText, u"Live now"_s);
    EXPECT_EQ(h.partyPage().partyActionHelp, u"Join this live hang"_s);
    h.navigation()->selectParty(partyID(3).description());
    // party() puts the last activity three hours before kNow, and the clock has not moved in this
    // test.
    EXPECT_EQ(h.partyPage().partyStatusText, u"Last active 3 hours ago"_s);
}

TEST_F(HomeControllerTest, PartyPageShowsFourFacesWithoutTheViewerAndWhoIsInTheRoom)
{
    // Seven members in all: Ana, the viewer and P10 to P14. Without the viewer six are left, of
    // whom the page shows the first four in member order.
    QList<PartyMemberDTO> members{member(kAna, u"A"_s), member(kViewer, u"Mia"_s)};
    for (int i = 10; i < 15; ++i) {
        members.append(member(userID(i), u"P%1"_s.arg(i)));
    }
    parties.setParties(
        {live(party(7, members), {{kViewer, false}, {kAna, true}}), party(8, {member(kViewer, u"Mia"_s)})});
    HomeController &h = shown();
    h.navigation()->selectParty(partyID(7).description());
    EXPECT_EQ(titles(h.lists()->partyMembers()), (QStringList{u"A"_s, u"P10"_s, u"P11"_s, u"P12"_s}));
    EXPECT_FALSE(h.partyPage().partyTitleAvatar);
    EXPECT_EQ(titles(h.lists()->partyRoom()), (QStringList{u"Mia"_s, u"A"_s})) << "the viewer is listed in the room";
    EXPECT_TRUE(h.lists()->partyRoom()->value(1, u"flag"_s).toBool()) << "muted";
    h.navigation()->selectParty(partyID(8).description());
    EXPECT_TRUE(h.partyPage().partyTitleAvatar);
    EXPECT_EQ(h.partyPage().partyTitle, u"Just you"_s);
    EXPECT_EQ(h.lists()->partyRoom()->rowCount(), 0);
}

TEST_F(HomeControllerTest, FriendPageNamesAndExplains)
{
    contacts.setFriends({person(kBo, u"Bo"_s, u"Bobby Brown"_s), person(kAna, u"Ana"_s, u"Ana"_s)});
    HomeController &h = shown();
    h.navigation()->selectFriend(kBo.description());
    EXPECT_EQ(h.chrome().detailTitle, u"Bobby Brown"_s);
    // The friend's own display name is published next to the title only when it differs from the
    // contact name.
    EXPECT_EQ(h.friendPage().friendDisplayName, u"Bo"_s);
    EXPECT_EQ(h.friendPage().friendStartHelp, u"Start a hang with Bobby Brown"_s);
    // The explanation uses the first name alone, Bobby out of Bobby Brown, whereas the help text
    // above uses the full one.
    EXPECT_EQ(h.friendPage().friendExplanation,
              u"Starting a hang rings Bobby and opens the call here on this computer."_s);
    EXPECT_EQ(h.friendPage().friendStartText, u"Start a Hang"_s);
    parties.setStarting(true);
    EXPECT_EQ(h.friendPage().friendStartText, u"Starting…"_s);
    h.navigation()->selectFriend(kAna.description());
    EXPECT_EQ(h.friendPage().friendDisplayName, QString()) << "equal names show once";
}

// ---- overview ----

TEST_F(HomeControllerTest, OverviewGreetsByFirstNameAndCountsPeopleInTheRoom)
{
    // Leading spaces are skipped before the first word is taken, but a name of nothing but spaces
    // is returned unchanged, not cut to an empty string.
    const std::vector<std::pair<QString, QString>> names{{u"Ana Maria"_s, u"Ana"_s},
                                                         {u"  Ana Maria"_s, u"Ana"_s},
                                                         {u"Bo"_s, u"Bo"_s},
                                                         {QString(), QString()},
                                                         {u"   "_s, u"   "_s}};
    for (const auto &[name, first] : names) {
        EXPECT_EQ(firstName(name), first) << name.toStdString();
    }
    // The count comes from the session's participants and not from the members: party 1 has two
    // members but one participant, party 3 one member and none in the room. Muted people count, as
    // Cy in party 2 does, and zero takes the plural.
    parties.setParties({live(party(1, {member(kViewer, u"Mia"_s), member(kAna, u"Ana"_s)}), {{kAna, false}}),
                        live(party(2, {member(kAna, u"Ana"_s), member(kBo, u"Bo"_s), member(kCy, u"Cy"_s)}),
                             {{kAna, false}, {kBo, false}, {kCy, true}}),
                        live(party(3, {member(kDee, u"Dee"_s)}))});
    HomeController &h = shown();
    EXPECT_EQ(h.overview().greeting, u"Good to see you, Mia."_s);
    EXPECT_EQ(h.lists()->liveCards()->value(0, u"subtitle"_s), u"1 person in the room"_s);
    EXPECT_EQ(h.lists()->liveCards()->value(1, u"subtitle"_s), u"3 people in the room"_s);
    EXPECT_EQ(h.lists()->liveCards()->value(2, u"subtitle"_s), u"0 people in the room"_s);
    EXPECT_FALSE(h.overview().showEmpty);
}

TEST_F(HomeControllerTest, OverviewStatesAndTheActionError)
{
    parties.setListState(PartiesStore::ListState::loading());
    parties.setParties({party(3, {member(kViewer, u"Mia"_s), member(kAna, u"Ana"_s)})});
    HomeController &h = shown();
    EXPECT_EQ(h.overview().listState, HomeKinds::ListState::Loading);
    parties.setListState(PartiesStore::ListState::failed(u"Can't reach the server."_s));
    EXPECT_EQ(h.overview().listState, HomeKinds::ListState::Failed);
    EXPECT_EQ(h.overview().listFailure, u"Can't reach the server."_s);
    parties.setListState(PartiesStore::ListState::loaded());
    EXPECT_TRUE(h.overview().showEmpty) << "earlier hangs alone leave the overview quiet";
    parties.setActionError(u"Another party is already opening"_s);
    EXPECT_TRUE(h.overview().hasActionError);
    EXPECT_EQ(h.overview().actionError, u"Another party is already opening"_s);
    parties.setActionError(std::nullopt);
    EXPECT_FALSE(h.overview().hasActionError);
}

// ---- inspector ----

TEST_F(HomeControllerTest, InspectorDescribesTheSelection)
{
    parties.setParties({live(party(1, {member(kViewer, u"Mia"_s), member(kAna, u"Ana"_s), member(kBo, u"Bo"_s)}),
                             {{kViewer, false}, {kAna, false}}),
                        party(2, {member(kViewer, u"Mia"_s)})});
    contacts.setFriends({person(kAna, u"Ana"_s, u"Ana"_s, 0)});
    // Cy is added as a suggestion, so people() includes Cy and friends() does not.
    contacts.setSuggested({person(kCy, u"Cy"_s, u"Cyrus"_s, 3)});
    HomeController &h = shown();
    EXPECT_EQ(h.inspector().peopleKind, HomeKinds::PeopleKind::NoPeople);
    EXPECT_EQ(keys(h.lists()->detailsRows()), QStringList{u"connection"_s});

    h.navigation()->selectParty(partyID(1).description());
    EXPECT_EQ(h.inspector().peopleHeading, u"In this hang"_s);
    EXPECT_EQ(titles(h.lists()->inspectorMembers()), (QStringList{u"Ana"_s, u"Bo"_s})) << "never the viewer";
    EXPECT_EQ(h.lists()->inspectorMembers()->value(0, u"subtitle"_s), u"In the room"_s);
    // The flag role depends on the list: true goes with being in the room here, and with being
    // muted in the party page's room list.
    EXPECT_TRUE(h.lists()->inspectorMembers()->value(0, u"flag"_s).toBool());
    EXPECT_EQ(h.lists()->inspectorMembers()->value(1, u"subtitle"_s), u"Not in the room"_s);
    h.navigation()->setInspectorTab(InspectorTab::Details);
    EXPECT_EQ(h.navigation()->selectionKind(), HomeKinds::Selection::PartySelected)
        << "switching tabs keeps the selection";
    EXPECT_EQ(h.lists()->detailsRows()->value(0, u"subtitle"_s), u"Live"_s);
    // The count includes the viewer, so it says 3 where the member rows above are two.
    EXPECT_EQ(h.lists()->detailsRows()->value(1, u"subtitle"_s), u"3"_s);

    h.navigation()->selectParty(partyID(2).description());
    EXPECT_TRUE(h.inspector().justYou);
    EXPECT_EQ(h.inspector().peopleHeading, u"People"_s);
    EXPECT_EQ(h.lists()->detailsRows()->value(0, u"subtitle"_s), u"Ended"_s);
    EXPECT_EQ(h.lists()->detailsRows()->value(1, u"subtitle"_s), u"1"_s);

    h.navigation()->selectFriend(kAna.description());
    EXPECT_EQ(keys(h.lists()->detailsRows()), QStringList{u"hovellaName"_s}) << "no contact name, no mutual friends";
    h.navigation()->selectFriend(kCy.description());
    EXPECT_EQ(h.inspector().peopleKind, HomeKinds::PeopleKind::SelectedFriend)
        << "a suggested user shows like a friend";
    EXPECT_EQ(h.inspector().inspectorFriendName, u"Cyrus"_s);
    EXPECT_EQ(keys(h.lists()->detailsRows()), (QStringList{u"hovellaName"_s, u"contactName"_s, u"mutual"_s}));
    EXPECT_EQ(h.lists()->detailsRows()->value(2, u"subtitle"_s), u"3"_s);
}

// ---- the live call surface ----

TEST_F(HomeControllerTest, CallSurfaceAppearsExactly350msAfterEnteringAHang)
{
    populate();
    HomeController &h = shown();
    // Starts the wait. With the steps below the clock stands at 199, 200, 349 and 350 ms after it,
    // just before and on each of the two thresholds: the surface is made at 200 and shown at 350.
    parties.setCurrent(parties.parties().at(0));
    EXPECT_EQ(h.navigation()->selectionKey(), partyID(1).description()) << "the current party is selected at once";
    EXPECT_FALSE(h.chrome().showCallSurface);
    EXPECT_FALSE(h.chrome().prepareCallSurface) << "nothing is built while the call's own setup runs";
    EXPECT_FALSE(h.chrome().showRingOverlay);
    clock->advance(199ms);
    EXPECT_FALSE(h.chrome().prepareCallSurface);
    clock->advance(1ms);
    EXPECT_TRUE(h.chrome().prepareCallSurface) << "made, hidden, for the last part of the wait";
    EXPECT_FALSE(h.chrome().showCallSurface);
    clock->advance(149ms);
    EXPECT_FALSE(h.chrome().showCallSurface);
    clock->advance(1ms);
    EXPECT_TRUE(h.chrome().showCallSurface);
    EXPECT_TRUE(h.chrome().prepareCallSurface);

    moveToMini();
    EXPECT_FALSE(h.chrome().showCallSurface) << "hidden at once";
    EXPECT_FALSE(h.chrome().prepareCallSurface) << "the mini window has the call";
    EXPECT_TRUE(h.chrome().showMiniCallButton);
    // Returns the call from the mini window, after which both waits run from zero again: 200 ms to
    // make the surface and 150 more to show it.
    presentation.reset(&router);
    EXPECT_FALSE(h.chrome().showCallSurface);
    EXPECT_FALSE(h.chrome().prepareCallSurface) << "made again only for the last part of the wait";
    clock->advance(200ms);
    EXPECT_TRUE(h.chrome().prepareCallSurface);
    clock->advance(150ms);
    EXPECT_TRUE(h.chrome().showCallSurface);

    parties.setCurrent(std::nullopt);
    EXPECT_FALSE(h.isSessionPresented());
    EXPECT_FALSE(h.chrome().showMiniCallButton);
    EXPECT_TRUE(h.chrome().showRingOverlay);
}

TEST_F(HomeControllerTest, AnOpenCreateSheetHoldsTheCallBackUntilItCloses)
{
    populate();
    HomeController &h = shown();
    h.hangPicker()->open();
    parties.setCurrent(parties.parties().at(0));
    // Far longer than the 350 ms needed, yet no time counts while the sheet is open.
    clock->advance(1s);
    EXPECT_FALSE(h.chrome().showCallSurface);
    EXPECT_FALSE(h.chrome().prepareCallSurface) << "nothing is made under the open sheet";
    h.hangPicker()->dismiss();
    // One jump crosses the 200 ms mark and stops 1 ms short of showing, counted from the
    // dismissal.
    clock->advance(349ms);
    EXPECT_FALSE(h.chrome().showCallSurface);
    EXPECT_TRUE(h.chrome().prepareCallSurface);
    clock->advance(1ms);
    EXPECT_TRUE(h.chrome().showCallSurface);
}

TEST_F(HomeControllerTest, ACreateSheetOpenedBeforeTheCallShowsDropsItsHiddenSurface)
{
    populate();
    HomeController &h = shown();
    parties.setCurrent(parties.parties().at(0));
    clock->advance(250ms);
    ASSERT_TRUE(h.chrome().prepareCallSurface);
    h.hangPicker()->open();
    EXPECT_FALSE(h.chrome().prepareCallSurface) << "the hidden surface is not kept under the sheet";
    clock->advance(1s);
    EXPECT_FALSE(h.chrome().showCallSurface);
    EXPECT_FALSE(h.chrome().prepareCallSurface);
    h.hangPicker()->dismiss();
    // Grants the full 350 ms again and not the 100 that were left when the sheet opened.
    clock->advance(350ms);
    EXPECT_TRUE(h.chrome().showCallSurface);
}

TEST_F(HomeControllerTest, LeavingResetsThePresentationCoordinator)
{
    populate();
    HomeController &h = shown();
    parties.setCurrent(parties.parties().at(0));
    moveToMini();
    // Nothing in the test resets the coordinator here, so the mini call can only end through the
    // controller's reaction to losing its current party.
    parties.setCurrent(std::nullopt);
    EXPECT_FALSE(presentation.isMiniCallActive());
    EXPECT_FALSE(h.chrome().showMiniCallButton);
    // Lets a wait that was left over run out; it must not present a session that is gone.
    clock->advance(1s);
    EXPECT_FALSE(h.isSessionPresented());
}

TEST_F(HomeControllerTest, HomeMadeDuringAHangTakesItUp)
{
    populate();
    // Set while no controller exists, so its change signal reaches nobody and the party has to be
    // read when the controller is built or started.
    parties.setCurrent(parties.parties().at(1));
    HomeController &h = shown();
    EXPECT_EQ(h.navigation()->selectionKey(), partyID(2).description());
    clock->advance(350ms);
    EXPECT_TRUE(h.chrome().showCallSurface);
}

TEST_F(HomeControllerTest, HomeMadeWhileTheCallIsInTheMiniWindowShowsTheButton)
{
    populate();
    parties.setCurrent(parties.parties().at(1));
    // This call builds the controller, since moveToMini() goes through home(), but start() runs
    // only in shown() below. So what is checked is starting while the mini window already has the
    // call.
    moveToMini();
    HomeController &h = shown();
    clock->advance(1s);
    EXPECT_FALSE(h.chrome().showCallSurface);
    EXPECT_TRUE(h.chrome().showMiniCallButton);
}

// ---- actions ----

TEST_F(HomeControllerTest, PartyActionCases)
{
    populate();
    // Copied so that entries can be passed by index after the fake's own list has been replaced;
    // party 6 becomes list[5].
    QList<PartyDTO> list = parties.parties();
    list.append(
        party(6, {member(kViewer, u"Mia"_s), member(kAna, u"Ana"_s), member(kBo, u"Bo"_s), member(kCy, u"Cy"_s)}));
    parties.setParties(list);
    HomeController &h = shown();

    h.performPartyAction(list[5]); // not live, three others: pick whom to ring
    ASSERT_TRUE(h.hangPicker()->request());
    EXPECT_EQ(h.hangPicker()->request()->partyID, partyID(6));
    EXPECT_EQ(h.hangPicker()->request()->memberUserIDs, (QSet<UserID>{kAna, kBo, kCy}));
    h.hangPicker()->dismiss();

    h.performPartyAction(list[4]); // not live, one other: start at once, preferring it
    h.performPartyAction(list[3]); // not live, nobody else: an empty member list
    ASSERT_EQ(parties.startCalls.size(), 2);
    EXPECT_EQ(parties.startCalls[0].members, QSet<UserID>{kCy});
    EXPECT_EQ(parties.startCalls[0].preferred, partyID(5));
    EXPECT_TRUE(parties.startCalls[1].members.isEmpty());
    EXPECT_EQ(parties.startCalls[1].preferred, partyID(4));

    h.performPartyAction(list[1]); // live, not current: join without a ring
    EXPECT_EQ(parties.joinCalls, QList<PartyID>{partyID(2)});

    parties.setCurrent(list[0]);
    // Presents without the 350 ms wait that follows setCurrent(): the clock is not advanced
    // between the two calls.
    h.performPartyAction(list[0]); // current: present at once
    EXPECT_TRUE(h.chrome().showCallSurface);
    moveToMini();
    h.performPartyAction(list[0]); // current in the mini window: bring it forward, the home stays
    EXPECT_FALSE(h.chrome().showCallSurface);
    // The request may be the current one or wait in the queue; either shows that the window was
    // asked for.
    EXPECT_TRUE(router.currentRequest() || !router.queued().empty());
    EXPECT_EQ(parties.startCalls.size(), 2);
    EXPECT_EQ(parties.joinCalls.size(), 1);
}

TEST_F(HomeControllerTest, NewHangAndFriendStart)
{
    contacts.setFriends({person(kAna, u"Ana"_s)});
    HomeController &h = shown();
    h.hangPicker()->open();
    ASSERT_TRUE(h.hangPicker()->request());
    EXPECT_FALSE(h.hangPicker()->request()->partyID);
    EXPECT_TRUE(h.hangPicker()->request()->memberUserIDs.isEmpty());
    h.navigation()->selectFriend(kAna.description());
    h.startHangWithSelectedFriend();
    ASSERT_EQ(parties.startCalls.size(), 1);
    EXPECT_EQ(parties.startCalls[0].members, QSet<UserID>{kAna});
    EXPECT_FALSE(parties.startCalls[0].preferred);
}

// The server out of reach once the home was connected: the banner says so and, after a Refresh, what it did; starting
// or joining a hang is not offered until the connection is back, going back to the call is.
TEST_F(HomeControllerTest, TheServerOutOfReachIsSaidOverTheDetailAndHangsAreNotStartedMeanwhile)
{
    populate();
    HomeController &h = shown();
    EXPECT_FALSE(h.chrome().offline) << "a home still connecting is not out of reach";
    // The connection has to come up once before its loss counts as out of reach; a home that has
    // never connected merely reports that it is reconnecting.
    parties.setRealtime(true);
    parties.setRealtime(false);
    EXPECT_TRUE(h.chrome().offline);
    EXPECT_EQ(h.chrome().offlineText, u"Can't reach the server. Check your connection; Hovella keeps trying."_s);

    h.navigation()->selectParty(partyID(3).description()); // not live: "Start Hang Again"
    EXPECT_FALSE(h.partyPage().partyActionEnabled);
    // Called directly, past the disabled button, because the action itself has to refuse while the
    // server is out of reach.
    h.performSelectedPartyAction();
    h.navigation()->selectFriend(kAna.description());
    EXPECT_FALSE(h.friendPage().friendStartEnabled);
    h.startHangWithSelectedFriend();
    // Gives a start that was put off to a later turn the chance to show up before the calls are
    // checked.
    test::spin();
    EXPECT_TRUE(parties.startCalls.isEmpty());
    EXPECT_TRUE(parties.joinCalls.isEmpty());

    // Read through lastRefreshFailed(); it changes the banner's wording, while offline was already
    // set by the lost connection.
    parties.refreshFails = true;
    h.refresh()->start();
    ASSERT_TRUE(test::runUntil([&] {
        return !h.refresh()->isRunning();
    }));
    EXPECT_EQ(h.chrome().offlineText,
              u"Refresh couldn't reach the server. Check your connection; Hovella keeps trying."_s);

    parties.setRealtime(true);
    EXPECT_FALSE(h.chrome().offline);
    EXPECT_TRUE(h.friendPage().friendStartEnabled);
    h.startHangWithSelectedFriend();
    test::spin();
    EXPECT_EQ(parties.startCalls.size(), 1);
}

TEST_F(HomeControllerTest, RefreshRunsListAndContactsTogetherAndGuardsItself)
{
    HomeController &h = shown();
    ASSERT_TRUE(test::runUntil([&] {
        return contacts.syncsFinished == 1;
    })); // the appearance sync
    // Closed only now, after the sync made on appearance has finished; otherwise that one would be
    // held as well and the counts below would mix.
    parties.gate->open = false;
    contacts.gate->open = false;
    h.refresh()->start();
    h.refresh()->start();
    EXPECT_TRUE(h.refresh()->isRunning());
    EXPECT_EQ(parties.refreshCalls, 1);
    EXPECT_EQ(contacts.syncCalls, 2) << "the appearance sync and one refresh";
    parties.gate->open = true;
    ASSERT_TRUE(test::runUntil([&] {
        return parties.refreshesFinished == 1;
    }));
    test::spin();
    EXPECT_TRUE(h.refresh()->isRunning()) << "still waiting for the contacts";
    contacts.gate->open = true;
    ASSERT_TRUE(test::runUntil([&] {
        return !h.refresh()->isRunning();
    }));
    EXPECT_EQ(contacts.syncsFinished, 2);
}

TEST_F(HomeControllerTest, InviteFriendIsGuardedAndAFailureOpensNothing)
{
    HomeController &h = shown();
    // Holds the answer so that the second invite call falls while the first is running. nextInvite
    // is still empty, so once the gate opens the call throws the 500 status.
    account->gate->open = false;
    h.sheets()->inviteFriend();
    h.sheets()->inviteFriend();
    EXPECT_TRUE(h.sheets()->isFriendInviteLoading());
    EXPECT_EQ(h.sidebar().inviteText, u"Preparing Invite…"_s);
    EXPECT_EQ(h.sidebar().inviteAccessibleName, u"Preparing friend invite"_s);
    account->gate->open = true;
    ASSERT_TRUE(test::runUntil([&] {
        return !h.sheets()->isFriendInviteLoading();
    }));
    EXPECT_EQ(account->createCalls, 1);
    EXPECT_FALSE(h.sheets()->isFriendInvitePresented());
    EXPECT_EQ(h.sidebar().inviteText, u"Invite a Friend"_s);

    // A second try has to work after the failed one, which also shows that the loading guard was
    // released.
    account->nextInvite = FriendInviteDTO{QUuid::createUuid(), u"tok"_s, QUrl(u"https://hovella.test/f/tok"_s), kNow};
    h.sheets()->inviteFriend();
    ASSERT_TRUE(test::runUntil([&] {
        return h.sheets()->isFriendInvitePresented();
    }));
    EXPECT_EQ(h.sheets()->friendInviteURL(), u"https://hovella.test/f/tok"_s);
    h.sheets()->dismissFriendInvite();
    EXPECT_FALSE(h.sheets()->friendInvite());
}

TEST_F(HomeControllerTest, CreateRequestsOpenTheSheetWithTheirPicks)
{
    requests.request({kAna});
    HomeController &h = shown();
    ASSERT_TRUE(h.hangPicker()->request()) << "a request made before the home existed";
    EXPECT_EQ(h.hangPicker()->request()->memberUserIDs, QSet<UserID>{kAna});
    EXPECT_FALSE(requests.pendingID()) << "consumed";
    h.hangPicker()->dismiss();
    requests.request({kBo, kCy});
    ASSERT_TRUE(h.hangPicker()->request());
    // The picks are a QSet, which keeps no order, so this comparison relies on memberIDs() giving
    // them in a fixed one.
    EXPECT_EQ(h.hangPicker()->memberIDs(), (QStringList{kBo.description(), kCy.description()}));
}

TEST_F(HomeControllerTest, AppearanceAndActivationRunTheirTasks)
{
    HomeController &h = shown();
    EXPECT_EQ(contacts.startObservingCalls, 1);
    EXPECT_EQ(contacts.syncCalls, 1);
    // The deferred invite check may begin on a later turn than start(), unlike the two counters
    // above, which are already set when it returns.
    ASSERT_TRUE(test::runUntil([&] {
        return !account->deferredChecks.isEmpty();
    }));
    EXPECT_EQ(account->deferredChecks.first(), u"token-1"_s);
    h.setSceneActive(false);
    EXPECT_EQ(contacts.syncIfStaleCalls, 0);
    h.setSceneActive(true);
    EXPECT_EQ(contacts.syncIfStaleCalls, 1);
}

TEST_F(HomeControllerTest, AccountPopoverEditsProfileAfterClosingAndSignsOutOnce)
{
    HomeController &h = shown();
    h.sheets()->toggleAccount();
    EXPECT_TRUE(h.sheets()->isAccountPresented());
    // Two steps: the popover closes within the call and the profile opens on a later turn, so the
    // two are not up together.
    h.sheets()->editProfile();
    EXPECT_FALSE(h.sheets()->isAccountPresented());
    EXPECT_FALSE(h.sheets()->isProfilePresented()) << "on a later turn";
    ASSERT_TRUE(test::runUntil([&] {
        return h.sheets()->isProfilePresented();
    }));
    QSignalSpy version(h.sheets(), &HomeSheets::avatarVersionChanged);
    // The version goes up on dismissal although nothing was edited here, so closing the profile is
    // enough to renew the avatar's version.
    h.sheets()->dismissProfile();
    EXPECT_EQ(h.sheets()->avatarVersion(), 1);
    EXPECT_EQ(version.count(), 1);

    h.sheets()->toggleAccount();
    account->gate->open = false;
    h.sheets()->signOut();
    h.sheets()->signOut();
    EXPECT_TRUE(h.sheets()->isSigningOut());
    EXPECT_EQ(account->signOutCalls, 1);
    account->gate->open = true;
    test::spin(20ms);
    EXPECT_TRUE(h.sheets()->isSigningOut()) << "the home goes away; the flag is never cleared";
}

TEST_F(HomeControllerTest, InspectorToggleTexts)
{
    HomeController &h = shown();
    // Help and name are two strings that differ in capitals, and both tell what the next press
    // does, not the present state.
    EXPECT_EQ(h.chrome().inspectorToggleHelp, u"Hide Inspector"_s);
    EXPECT_EQ(h.chrome().inspectorToggleName, u"Hide inspector"_s);
    h.navigation()->toggleInspector();
    EXPECT_FALSE(h.navigation()->isInspectorPresented());
    EXPECT_EQ(h.chrome().inspectorToggleHelp, u"Show Inspector"_s);
    EXPECT_EQ(h.chrome().inspectorToggleName, u"Show inspector"_s);
}

TEST(HomeFormatTest, RelativeAndAbbreviatedDates)
{
    // Passed explicitly, as these tests run without the fixture that sets the default locale.
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(relativeDatePhrase(kNow - 3h, kNow, en), u"3 hours ago"_s);
    // A full 24 hours switches from hours to the day word, and 400 days below to the year word.
    EXPECT_EQ(relativeDatePhrase(kNow - 24h, kNow, en), u"yesterday"_s);
    EXPECT_EQ(relativeDatePhrase(kNow - 5min, kNow, en), u"5 minutes ago"_s);
    EXPECT_EQ(relativeDatePhrase(kNow - std::chrono::hours(24 * 400), kNow, en), u"last year"_s);
    EXPECT_FALSE(abbreviatedDate(kNow, en).isEmpty());
    EXPECT_TRUE(abbreviatedDateTime(kNow, en).startsWith(abbreviatedDate(kNow, en)));
}

} // namespace
} // namespace hv::home
