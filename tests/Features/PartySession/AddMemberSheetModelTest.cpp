/*
 * Checks the model of the sheet that adds people to a call: which rows it offers, their badges and
 * states, what a tap sends, and how the invite link is copied. The sheet reads fake ports for
 * parties and contacts, so a test fills their fields first and then makes the sheet; later changes
 * reach it only through `publish`. Requests to the parties port are recorded as strings in
 * `calls`. Delays run on a virtual clock, and a short spin lets coroutines that were woken carry
 * on.
 */
#include "Async/VirtualClock.h"
#include "DesignSystem/PlatformActions.h"
#include "Features/PartySession/AddMemberSheetModel.h"
#include "Features/PartySession/FakeSessionPorts.h"
#include "support/ModelTesting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::partysession {
namespace {

using test::user;
using Badge = AddMemberSheetModel::Badge;

// The number picks the user ID, so the same number in `test::party` and here means the same
// person. The contact name may be empty, for someone not named in the address book.
ContactMatchDTO person(int n, const QString &contactName, const QString &displayName)
{
    ContactMatchDTO match;
    match.contactName = contactName;
    match.userId = user(n);
    match.displayName = displayName;
    return match;
}

class AddMemberSheetModelTest : public ::testing::Test
{
protected:
    // The test's sheets are gone by now, while the ports and the clock are still alive. Spinning
    // here lets work that is still queued finish before they are destroyed too.
    void TearDown() override { hv::test::spin(5ms); }
    std::unique_ptr<AddMemberSheetModel> makeSheet()
    {
        auto sheet = std::make_unique<AddMemberSheetModel>(&parties,
                                                           &contacts,
                                                           user(1),
                                                           QUrl(u"https://hovella.example/i"_s),
                                                           clock);
        hv::test::checkModel(sheet->inCall());
        hv::test::checkModel(sheet->ringToJoin());
        return sheet;
    }
    // Reads one role down the whole list, so a single comparison checks the number of rows, their
    // order and their values.
    static QStringList column(KeyedListModel *model, const QString &role)
    {
        QStringList values;
        for (int i = 0; i < model->rowCount(); ++i) {
            values.append(model->get(i).value(role).toString());
        }
        return values;
    }

    // Declared before `parties`, which is built from it.
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    test::FakePartiesPort parties{clock};
    test::FakeContactsPort contacts;
};

TEST(AddMemberSheetHeightsTest, FittedOrTall)
{
    using H = AddMemberSheetModel::OfferedHeights;
    // A height of 347 is offered as 352, which is 5 more, while 900 ends at the limit of 620. A
    // height of 0 gives no fitted height at all.
    EXPECT_EQ(AddMemberSheetModel::offeredHeights(347), (H{352, false, false}));
    EXPECT_EQ(AddMemberSheetModel::offeredHeights(900), (H{620, false, true}));
    EXPECT_EQ(AddMemberSheetModel::offeredHeights(0), (H{std::nullopt, true, true}));
    // Leading spaces are skipped before the first word is taken; a name of spaces only comes back
    // unchanged, not as an empty string.
    EXPECT_EQ(AddMemberSheetModel::firstName(u"  Maya Lin"_s), u"Maya"_s);
    EXPECT_EQ(AddMemberSheetModel::firstName(u"   "_s), u"   "_s);
}

TEST_F(AddMemberSheetModelTest, RowsAndIdentifiers)
{
    // The viewer alone in the call; Bo and Cy are members outside it; three matches, one a member.
    parties.party = test::party({u"Ann"_s, u"Bo Park"_s, u"Cy"_s}, {1});
    // Four matches give only two rows: user 2 is already listed as a member, and user 7 appears
    // twice but is shown once.
    contacts.matched = {person(2, {}, u"Bo Park"_s),
                        person(7, u"Gran"_s, u"Greta"_s),
                        person(8, {}, u"Hal"_s),
                        person(7, u"Gran"_s, u"Greta"_s)};
    auto sheet = makeSheet();
    EXPECT_EQ(sheet->inCall()->rowCount(), 0);
    // Members and other people are numbered separately, each from 0, though they share one list,
    // with the members first.
    EXPECT_EQ(column(sheet->ringToJoin(), u"identifier"_s),
              (QStringList{u"party.invite.member.0"_s,
                           u"party.invite.member.1"_s,
                           u"party.invite.row.0"_s,
                           u"party.invite.row.1"_s}));
    // The address book's name wins where there is one, hence "Gran" and not "Greta"; "Hal" has
    // none and is shown by his display name.
    EXPECT_EQ(column(sheet->ringToJoin(), u"name"_s), (QStringList{u"Bo Park"_s, u"Cy"_s, u"Gran"_s, u"Hal"_s}));
    EXPECT_EQ(sheet->ringToJoin()->get(0).value(u"firstName"_s), u"Bo"_s);
    EXPECT_TRUE(sheet->showsDivider());
    EXPECT_FALSE(sheet->showsEmptyState());

    // Bo joins: "In the call" starts at 0 and "Ring to join" goes on from 1.
    parties.party = test::party({u"Ann"_s, u"Bo Park"_s, u"Cy"_s}, {1, 2});
    // Assigning the field does not tell the sheet anything; this call makes it read the party
    // again.
    parties.publish();
    EXPECT_EQ(sheet->inCall()->get(0).value(u"identifier"_s), u"party.invite.member.0"_s);
    EXPECT_EQ(sheet->inCall()->get(0).value(u"badge"_s), int(Badge::InCall));
    EXPECT_EQ(sheet->ringToJoin()->get(0).value(u"identifier"_s), u"party.invite.member.1"_s);
}

TEST_F(AddMemberSheetModelTest, RingStatesOfMembersOutsideTheCall)
{
    parties.party = test::party({u"Ann"_s, u"Bo"_s, u"Cy"_s, u"Di"_s}, {1});
    parties.rings = {RingEntryDTO(user(2), u"Bo"_s, u"ringing"_s, QUuid::createUuid(), 1, Instant()),
                     RingEntryDTO(user(3), u"Cy"_s, u"declined"_s, QUuid::createUuid(), 1, Instant()),
                     RingEntryDTO(user(4), u"Di"_s, u"timeout"_s, QUuid::createUuid(), 1, Instant())};
    auto sheet = makeSheet();
    // A ring that timed out leaves the member ready to be rung again, which is why the third row
    // has the Ring badge while the first is busy.
    EXPECT_EQ(column(sheet->ringToJoin(), u"status"_s), (QStringList{u"Ringing…"_s, u"Declined"_s, u"No answer"_s}));
    EXPECT_EQ(sheet->ringToJoin()->get(0).value(u"badge"_s), int(Badge::Busy));
    EXPECT_EQ(sheet->ringToJoin()->get(1).value(u"isDeclined"_s), true);
    EXPECT_EQ(sheet->ringToJoin()->get(2).value(u"badge"_s), int(Badge::Ring));

    sheet->activate(user(2).description()); // busy: nothing
    sheet->activate(user(4).description());
    // "mint" comes from making the sheet, which asks for an invite by itself. User 2 leaves no
    // entry, so the tap on a busy row sent nothing.
    EXPECT_EQ(parties.calls, (QStringList{u"mint"_s, u"ring "_s + user(4).description()}));
}

TEST_F(AddMemberSheetModelTest, AddingAPersonSendsOneRequestAndShowsBusyUntilItReturns)
{
    parties.party = test::party({u"Ann"_s}, {1});
    contacts.matched = {person(9, {}, u"Ivy"_s)};
    auto sheet = makeSheet();
    sheet->activate(user(9).description());
    // The second tap comes while the first request is still under way and must not send another.
    sheet->activate(user(9).description());
    EXPECT_EQ(parties.calls.count(u"add "_s + user(9).description()), 1);
    EXPECT_EQ(sheet->ringToJoin()->get(0).value(u"badge"_s), int(Badge::Busy));
    // Lets the fake's answer arrive. The party itself was not changed, so the person is still no
    // member and the badge returns to Add.
    hv::test::spin(5ms);
    EXPECT_EQ(sheet->ringToJoin()->get(0).value(u"badge"_s), int(Badge::Add));
}

TEST_F(AddMemberSheetModelTest, EmptyStateWhenEveryoneIsAlreadyThere)
{
    parties.party = test::party({u"Ann"_s}, {1});
    // The only match is the viewer, who is never offered, so there are matches but no rows: this
    // is the case the empty state is for. Without any matches, as below, neither it nor the
    // divider is shown.
    contacts.matched = {person(1, {}, u"Ann"_s)};
    auto sheet = makeSheet();
    EXPECT_TRUE(sheet->showsEmptyState());
    EXPECT_TRUE(sheet->showsDivider());

    contacts.matched.clear();
    contacts.publish();
    EXPECT_FALSE(sheet->showsEmptyState());
    EXPECT_FALSE(sheet->showsDivider());
}

TEST_F(AddMemberSheetModelTest, CopyConfirmsForOneAndAHalfSeconds)
{
    parties.party = test::party({u"Ann"_s}, {1});
    auto sheet = makeSheet();
    // Without an invite there is no link to copy, and the share URL is the plain base address
    // given to the sheet.
    sheet->copyLink(false); // no invite yet: nothing
    EXPECT_FALSE(sheet->copied());
    EXPECT_EQ(sheet->shareURL(), QUrl(u"https://hovella.example/i"_s));

    // Set before the second sheet is made, because the sheet asks for its invite while it is being
    // set up; the answer arrives later and has to be waited for.
    parties.invite = InviteDTO{QUuid::createUuid(), u"tok"_s, u"https://hovella.example/i/tok"_s, {}, {}, Instant()};
    auto minted = makeSheet();
    ASSERT_TRUE(hv::test::runUntil([&] {
        return minted->hasInvite();
    }));
    minted->copyLink(false);
    EXPECT_EQ(design::PlatformActions::pasteboardString(), u"https://hovella.example/i/tok"_s);
    EXPECT_TRUE(minted->copied());
    EXPECT_EQ(minted->copyBounce(), 1);
    // Stops at 1400 ms, just short of the limit, and the next 100 ms reach 1500. Each spin lets a
    // timer that has come due run, so the first check would notice one that ended too early.
    clock->advance(1400ms);
    hv::test::spin(5ms);
    EXPECT_TRUE(minted->copied());
    clock->advance(100ms);
    hv::test::spin(5ms);
    EXPECT_FALSE(minted->copied());
    // The link is copied again, but the counter stays at 1 from the first copy.
    minted->copyLink(true); // reduced motion: no bounce
    EXPECT_EQ(minted->copyBounce(), 1);
    EXPECT_EQ(minted->shareURL(), QUrl(u"https://hovella.example/i/tok"_s));
}

} // namespace
} // namespace hv::partysession
