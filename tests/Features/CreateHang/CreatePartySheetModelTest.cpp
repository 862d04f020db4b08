/*
 * Checks the create-hang sheet's model without a view: picking people, the crew row, the button
 * texts, and the start, copy and cancel flows. A test first offers people to the contacts engine,
 * then opens a sheet, which seeds its picks from the request. Flows that reach the server need
 * their answers scripted on the fake REST client before the start, and the test then turns the
 * event loop until the result shows. Start and dismissal calls land in one list and copied texts
 * in another, so both order and absence can be checked.
 */
#include "../Parties/FakedHomeStores.h"
#include "Async/Detach.h"
#include "Async/VirtualClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/CreateHang/CreatePartySheetModel.h"
#include "Features/CreateHang/PersonName.h"
#include "Features/Parties/PartiesStore.h"
#include "Networking/Rest/APIFailure.h"
#include "support/FakeAddressBook.h"
#include "support/FakeContactsSyncAPI.h"
#include "support/ModelTesting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::createhang {
namespace {

using test::runTask;
using test::runUntil;
using test::spin;

// Every call makes a new user id, so two people with the same name are still different people, and
// tests must keep the returned value to refer to someone again. An empty contact name stands for a
// person with only a display name.
ContactMatchDTO person(const QString &displayName, const QString &contactName = {})
{
    return {u"+1555010"_s + QString::number(qHash(displayName) % 10000),
            contactName,
            UserID(QUuid::createUuid()),
            displayName,
            0};
}

// The sheet over a real parties store (REST faked, no channel) and a real contacts engine (its people faked).
class CreatePartySheetModelTest : public ::testing::Test, protected test::FakedHomeStores
{
protected:
    // The sheet holds a plain pointer to the store and goes first. The short spin lets work that
    // is already queued run while the store is still there.
    void TearDown() override
    {
        sheet.reset();
        spin(10ms);
        store.reset();
    }

    // Opening again replaces the sheet, so a reference from an earlier call must not be used
    // afterwards. The new sheet is built before the old one is destroyed, and the two logs are not
    // cleared between them.
    CreatePartySheetModel &open(QSet<UserID> initialPicks = {}, std::optional<PartyID> preferred = std::nullopt)
    {
        CreatePartySheetModel::Inputs inputs;
        inputs.store = store.get();
        inputs.contacts = contacts.get();
        inputs.preferredPartyID = preferred;
        inputs.initialPicks = std::move(initialPicks);
        // The start callback and the dismissal below write to the same list, which is what lets a
        // test check their order.
        inputs.onStart = [this] {
            events << u"onStart"_s;
        };
        inputs.copyToPasteboard = [this](const QString &text) {
            copied << text;
        };
        sheet = std::make_unique<CreatePartySheetModel>(std::move(inputs));
        // The checks are set up before the seeding below, so they begin with the lists in their
        // unseeded state.
        for (KeyedListModel *list : {sheet->picks()->people(), sheet->picks()->crew(), sheet->startPreview()}) {
            test::checkModel(list);
        }
        QObject::connect(sheet.get(), &CreatePartySheetModel::dismissRequested, sheet.get(), [this] {
            events << u"dismiss"_s;
        });
        sheet->picks()->seedPicks();
        return *sheet;
    }
    // Builds a party that is already live with the viewer as its creator and only participant. The
    // others are members who have not joined the call. The session must carry the party's own id,
    // so the id is made first.
    PartyDTO party(QList<PartyMemberDTO> others) const
    {
        PartyDTO p;
        p.id = PartyID(QUuid::createUuid());
        p.creatorUserID = viewer;
        p.members = {{viewer, u"Me"_s}};
        p.members += others;
        CallSessionDTO s;
        s.id = SessionID(QUuid::createUuid());
        s.partyID = p.id;
        s.participants = {ParticipantDTO{viewer, u"Me"_s, instantFromUnixSeconds(1), false}};
        p.liveSession = s;
        p.lastActivityAt = instantFromUnixSeconds(100);
        return p;
    }
    InviteDTO invite() const
    {
        // The address has a query part that could not be worked out from the token, so finding it
        // in the copied text shows that the server's address was used unchanged.
        return {QUuid::createUuid(), u"tok3n"_s, u"https://hovella.example/i/tok3n?x=1"_s, {}, {}, {}};
    }
    // Takes the first people in list order. There is no bounds check, so the count must not exceed
    // the list's size.
    static QSet<UserID> ids(const QList<ContactMatchDTO> &people, int count)
    {
        QSet<UserID> out;
        for (int i = 0; i < count; ++i) {
            out.insert(people[i].userId);
        }
        return out;
    }
    static QList<ContactMatchDTO> crowd(int count)
    {
        QList<ContactMatchDTO> out;
        for (int i = 0; i < count; ++i) {
            out << person(u"Friend "_s + QString::number(i));
        }
        return out;
    }

    std::unique_ptr<CreatePartySheetModel> sheet;
    QStringList events;
    QStringList copied;
};

// The limit of nine applies to taps that add someone. Picks that come with the request are taken
// whole even above it, and taking someone out works at any count.
TEST_F(CreatePartySheetModelTest, TappingPicksAtMostNineWhileRequestsAreTakenWhole)
{
    const auto people = crowd(14);
    offer(people);
    struct Case
    {
        const char *what;
        int initial; // the first `initial` people are the request's picks
        int tapped; // index of the person tapped
        int expected;
    };
    // A tapped index below the initial count is someone already picked, so the tap removes them;
    // any other index is an addition. With twelve requested, index 12 is a new person and is
    // refused, while index 0 is picked and leaves eleven.
    const Case cases[] = {
        {"an empty sheet takes a tap", 0, 0, 1},
        {"eight picked take a ninth", 8, 8, 9},
        {"nine picked refuse a tenth", 9, 9, 9},
        {"nine picked still let one go", 9, 3, 8},
        {"twelve requested refuse a thirteenth", 12, 12, 12},
        {"twelve requested let one go", 12, 0, 11},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto &model = open(ids(people, c.initial));
        ASSERT_EQ(model.picks()->pickedCount(), c.initial);
        // The spy starts after the seeding, so it counts only what the tap does.
        QSignalSpy picks(model.picks(), &CreatePartyPicks::pickedChanged);
        model.picks()->toggleRow(c.tapped);
        EXPECT_EQ(model.picks()->pickedCount(), c.expected);
        // A refused tap must not send the signal either, not just leave the count as it was.
        EXPECT_EQ(picks.count(), c.expected == c.initial ? 0 : 1) << "a refused tap changes nothing";
    }

    // From twelve down: additions come back once eight or fewer remain.
    auto &model = open(ids(people, 12));
    for (int i = 0; i < 3; ++i) {
        model.picks()->toggleRow(i);
    }
    model.picks()->toggleRow(13);
    EXPECT_EQ(model.picks()->pickedCount(), 9);
    model.picks()->toggleRow(12);
    EXPECT_EQ(model.picks()->pickedCount(), 9) << "nine is full again";
}

TEST_F(CreatePartySheetModelTest, SeedingNeverOverwritesAUsersPicks)
{
    const auto people = crowd(3);
    offer(people);
    // The request holds people 0 and 1. Adding 2 and removing 0 leaves 1 and 2, and the second
    // seeding must keep that, without bringing 0 back or dropping 2.
    auto &model = open(ids(people, 2));
    model.picks()->toggleRow(2);
    model.picks()->toggleRow(0);
    model.picks()->seedPicks();
    EXPECT_EQ(model.picks()->picked(), (QSet<UserID>{people[1].userId, people[2].userId}));

    // Seeding looks at whether anything is picked, not at whether it ran before. Once the last two
    // picks are gone, it fills in 0 and 1 again.
    model.picks()->toggleRow(1);
    model.picks()->toggleRow(2);
    ASSERT_TRUE(model.picks()->picked().isEmpty());
    model.picks()->seedPicks();
    EXPECT_EQ(model.picks()->picked(), ids(people, 2)) << "with every pick removed the request's picks come back";
}

// People the engine knows come first, in its order. Picked ids it does not know follow, sorted by
// name without regard to case, with names taken from the preferred party's members.
TEST_F(CreatePartySheetModelTest, CrewListsPickedPeopleThenOutsidersSortedCaseInsensitively)
{
    const auto ann = person(u"Ann Lee"_s, u"Annie"_s);
    const auto ben = person(u"Ben"_s);
    offer({ann, ben});
    const UserID zed(QUuid::createUuid()), bob(QUuid::createUuid()), alice(QUuid::createUuid()),
        stranger(QUuid::createUuid());
    const PartyDTO p = party({{zed, u"zed"_s}, {bob, u"bob"_s}, {alice, u"Alice"_s}});
    // The store has to know the party before the sheet opens, since the sheet is given only its
    // id.
    listParties({p});

    auto &model = open({ben.userId, ann.userId, zed, bob, alice, stranger}, p.id);
    QStringList names;
    for (const auto &entry : model.picks()->crewEntries()) {
        names << entry.name;
    }
    // Ann appears under her contact name, not her display name. The stranger is in neither source,
    // so they become "Friend" and sort under that word. A case-sensitive sort would have put
    // "Friend" before "bob".
    EXPECT_EQ(names, (QStringList{u"Annie"_s, u"Ben"_s, u"Alice"_s, u"bob"_s, u"Friend"_s, u"zed"_s}))
        << names.join(u", "_s).toStdString();
    EXPECT_EQ(model.picks()->crew()->value(2, u"position"_s), 2);
    EXPECT_EQ(model.picks()->crew()->value(0, u"userId"_s), ann.userId.description());

    // Without the preferred party every outsider is a "Friend".
    auto &plain = open({zed, bob});
    ASSERT_EQ(plain.picks()->crewEntries().size(), 2);
    EXPECT_EQ(plain.picks()->crewEntries()[0].name, u"Friend"_s);
    EXPECT_EQ(plain.picks()->crewEntries()[1].name, u"Friend"_s);

    // A crew bubble's tap takes its person out.
    plain.picks()->removeFromCrewKey(zed.description());
    EXPECT_EQ(plain.picks()->picked(), QSet<UserID>{bob});
}

TEST_F(CreatePartySheetModelTest, FriendBubblesAreNumberedInTheEnginesOrderWithTheirFirstNames)
{
    auto people =
        QList<ContactMatchDTO>{person(u"  Cara   Diaz"_s), person(u"Dev"_s, u"Devon  Ray"_s), person(QString())};
    offer(people);
    auto &model = open();
    auto *rows = model.picks()->people();
    ASSERT_EQ(rows->count(), 3);
    // The first name is the first word of the shown name, with leading spaces skipped: "  Cara
    // Diaz" gives "Cara". For the second person the contact name wins over "Dev", and an empty
    // name stays empty.
    const QStringList expectedShort{u"Cara"_s, u"Devon"_s, QString()};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows->value(i, u"identifier"_s).toString(), QString(u"parties.member."_s + QString::number(i)));
        EXPECT_EQ(rows->value(i, u"shortName"_s), expectedShort[i]);
        EXPECT_EQ(rows->value(i, u"isOn"_s), false);
    }
    EXPECT_EQ(rows->value(1, u"name"_s), u"Devon  Ray"_s) << "the full shown name stays for the accessible label";
    // A name of nothing but spaces has no first word and comes back unchanged.
    EXPECT_EQ(firstName(u"   "_s), u"   "_s);

    model.picks()->toggleRow(1);
    EXPECT_EQ(rows->value(1, u"isOn"_s), true);

    // The engine reorders: the identifiers follow the rows' new places.
    std::swap(people[0], people[1]);
    offer(people);
    EXPECT_EQ(rows->value(0, u"userId"_s), people[0].userId.description());
    EXPECT_EQ(rows->value(0, u"identifier"_s), u"parties.member.0"_s);
    EXPECT_EQ(rows->value(0, u"isOn"_s), true);
}

// Friends and suggested users share one list of rows, so the suggested person comes after the two
// friends, at row 2, and is picked by the same toggle.
TEST_F(CreatePartySheetModelTest, FriendsAndThenSuggestedUsersAreOfferedAndAPickedOneIsNamed)
{
    const auto friends = crowd(2);
    const QList<ContactMatchDTO> suggested{person(u"Stranger"_s)};
    offer(friends, suggested);
    auto &model = open();
    auto *rows = model.picks()->people();
    ASSERT_EQ(rows->count(), 3);
    EXPECT_EQ(rows->value(0, u"userId"_s), friends[0].userId.description());
    EXPECT_EQ(rows->value(1, u"userId"_s), friends[1].userId.description());
    EXPECT_EQ(rows->value(2, u"userId"_s), suggested[0].userId.description());
    model.picks()->toggleRow(2);
    EXPECT_EQ(model.picks()->picked(), QSet<UserID>{suggested[0].userId});

    // The first-hang picker hands over someone from "People you may know": the crew row names them as the
    // picker did, not as an unknown "Friend".
    auto &again = open({suggested[0].userId});
    ASSERT_EQ(again.picks()->pickedPeople().size(), 1);
    ASSERT_EQ(again.picks()->crewEntries().size(), 1);
    EXPECT_EQ(again.picks()->crewEntries()[0].name, u"Stranger"_s);
}

// The preview holds three people and the overflow text counts those beyond it: 3 picked gives no
// text, 4 gives "+1" and 10 gives "+7". The starting title replaces the normal one whatever the
// number of picks.
TEST_F(CreatePartySheetModelTest, StartButtonLabelPreviewsThreeAndCountsTheRest)
{
    struct Case
    {
        int picked;
        bool starting;
        QString title;
        QString overflow;
    };
    const Case cases[] = {
        {0, false, u"Start hang"_s, {}},
        {3, false, u"Start hang"_s, {}},
        {4, false, u"Start hang"_s, u"+1"_s},
        {10, false, u"Start hang"_s, u"+7"_s},
        {0, true, u"Starting…"_s, {}},
        {5, true, u"Starting…"_s, u"+2"_s},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CreatePartySheetModel::startButtonTitle(c.picked, c.starting, u"Start hang"_s), c.title) << c.picked;
        EXPECT_EQ(CreatePartySheetModel::overflowText(c.picked), c.overflow) << c.picked;
    }
    // The idle title is whatever the caller passes in; it is not fixed in the function.
    EXPECT_EQ(CreatePartySheetModel::startButtonTitle(0, false, u"Go"_s), u"Go"_s);

    const auto people = crowd(5);
    offer(people);
    auto &model = open(ids(people, 5));
    EXPECT_EQ(model.startPreview()->count(), 3);
    EXPECT_EQ(model.startOverflowText(), u"+2"_s);
    EXPECT_EQ(model.copyLinkTitle(), u"Copy link"_s);
}

TEST_F(CreatePartySheetModelTest, StartClosesAtOnceAndStartsThroughTheStore)
{
    offer({});
    auto &model = open();
    EXPECT_FALSE(model.picks()->hasPeople());
    EXPECT_EQ(model.copyLinkTitle(), u"Start & copy invite link"_s);
    EXPECT_EQ(model.startTitle(), u"Start hang"_s);

    // The answer must be scripted before the start, which calls the store right away.
    api->createScript.push(party({}));
    model.start();
    EXPECT_TRUE(model.isCreating());
    EXPECT_TRUE(model.isBusy());
    EXPECT_EQ(model.startTitle(), u"Starting…"_s);
    // Checked before any event loop turn: the start callback comes first, then the dismissal, both
    // while the creation is still running.
    EXPECT_EQ(events, (QStringList{u"onStart"_s, u"dismiss"_s}));
    // The model reference is dead after this line, so from here the test looks only at the store.
    sheet.reset(); // the presenter drops the sheet; the start goes on
    ASSERT_TRUE(runUntil([this] {
        return store->hasCurrentParty();
    }));
    EXPECT_EQ(api->calls.count(u"createParty"_s), 1) << "nothing picked still starts a hang";
}

TEST_F(CreatePartySheetModelTest, StartAndCopyPutsTheServersInviteURLOnTheClipboard)
{
    const auto people = crowd(2);
    offer(people);
    auto &model = open(ids(people, 2));
    // The flow needs two answers, the party first and then its invite.
    api->createScript.push(party({{people[0].userId, u"A"_s}, {people[1].userId, u"B"_s}}));
    api->inviteScript.push(invite());

    model.startAndCopyLink();
    EXPECT_TRUE(model.isCopyingLink());
    EXPECT_TRUE(model.isBusy());
    ASSERT_TRUE(runUntil([this] {
        return events.contains(u"dismiss"_s);
    }));
    // The wait above ends at the dismissal, so this also shows that the link is copied by the time
    // the sheet closes.
    EXPECT_EQ(copied, QStringList{u"https://hovella.example/i/tok3n?x=1"_s});
    EXPECT_FALSE(model.isCopyingLink());
    EXPECT_FALSE(model.isCreating());
    EXPECT_EQ(events, QStringList{u"dismiss"_s}) << "the copy flow does not call onStart";
}

TEST_F(CreatePartySheetModelTest, AFailedStartKeepsTheSheetOpenWithTheStoresSentence)
{
    offer(crowd(1));
    auto &model = open();
    QSignalSpy errors(&model, &CreatePartySheetModel::actionErrorChanged);
    // Only one failure is scripted, so the retry further down takes the party pushed for it.
    api->createScript.fail(APIFailure::status(503));

    model.startAndCopyLink();
    // The copying state is already set when the call returns, so this wait cannot end before the
    // flow has run.
    ASSERT_TRUE(runUntil([&model] {
        return !model.isCopyingLink();
    }));
    EXPECT_FALSE(model.actionError().isEmpty());
    EXPECT_EQ(model.actionError(), store->actions().actionErrorText());
    EXPECT_GE(errors.count(), 1);
    EXPECT_TRUE(events.isEmpty()) << "the sheet stays open";
    EXPECT_TRUE(copied.isEmpty());
    // Without a party there is nothing to invite to, so the flow stops before asking for a link.
    EXPECT_EQ(api->calls.count(u"createInvite"_s), 0);
    EXPECT_FALSE(model.isBusy());

    // A second tap runs the whole flow again; this time it goes through and clears the sentence.
    api->createScript.push(party({}));
    api->inviteScript.push(invite());
    model.startAndCopyLink();
    ASSERT_TRUE(runUntil([this] {
        return events.contains(u"dismiss"_s);
    }));
    // The sentence of the first failure must not outlive a successful retry.
    EXPECT_TRUE(model.actionError().isEmpty());
    EXPECT_EQ(copied.size(), 1);
}

// Here the creation succeeds and only the invite fails. The hang is already running, so the sheet
// closes, unlike after a failed creation, where it stays open for another try.
TEST_F(CreatePartySheetModelTest, NoInviteMeansNothingCopiedButTheSheetCloses)
{
    offer({});
    auto &model = open();
    api->createScript.push(party({}));
    api->inviteScript.fail(APIFailure::status(500));
    model.startAndCopyLink();
    ASSERT_TRUE(runUntil([this] {
        return events.contains(u"dismiss"_s);
    }));
    EXPECT_TRUE(copied.isEmpty());
    EXPECT_FALSE(model.isCopyingLink());
}

TEST_F(CreatePartySheetModelTest, CancelClosesWithoutAStoreCallAndLetsARunningCopyFinish)
{
    offer(crowd(2));
    auto &model = open();
    model.cancel();
    EXPECT_EQ(events, QStringList{u"dismiss"_s});
    // The filter matches part of a call's name, so it covers both creating a party and creating an
    // invite.
    EXPECT_TRUE(api->calls.filter(u"create"_s).isEmpty());

    api->createScript.push(party({}));
    api->inviteScript.push(invite());
    model.startAndCopyLink();
    model.cancel();
    // The sheet is destroyed while its copy is still under way. The flow must therefore keep the
    // clipboard callback alive by itself; the callback writes to the fixture, which is still
    // there.
    sheet.reset();
    ASSERT_TRUE(runUntil([this] {
        return !copied.isEmpty();
    }));
    EXPECT_EQ(copied, QStringList{u"https://hovella.example/i/tok3n?x=1"_s});
}

} // namespace
} // namespace hv::createhang
