/*
 * Runs FirstFriendsPicker over a real ContactsSyncEngine whose address book and server are fakes,
 * so the rows under test come out of an actual sync. The fixture scripts the server's reply; a
 * test may change it, then calls load() or retry(), waits in synced() until the engine settles,
 * and reads rows, titles and picks off the model. A failing reply is queued for one sync, after
 * which the default reply applies again. The last two tests need no sync: one checks the rule for
 * the second name line, the other a picker without an engine.
 */
#include "Async/VirtualClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/Onboarding/FirstFriendsPicker.h"
#include "Networking/Rest/APIFailure.h"
#include "support/FakeAddressBook.h"
#include "support/FakeContactsSyncAPI.h"
#include "support/ModelTesting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

using Content = FirstFriendsPicker::Content;

// The same n gives the same user id whatever the names, so a test can rebuild an id later with
// empty names. With n = 3 the phone ends in 0003 and the last UUID group is 000000000003.
ContactMatchDTO person(int n, const QString &contactName, const QString &displayName)
{
    return ContactMatchDTO{u"+1555010%1"_s.arg(n, 4, 10, QChar(u'0')), contactName,
                           UserID(QUuid(u"00000000-0000-4000-8000-%1"_s.arg(n, 12, 10, QChar(u'0')))), displayName, 0};
}

class FirstFriendsPickerTest : public ::testing::Test
{
protected:
    FirstFriendsPickerTest()
    {
        test::checkModel(&picker);
        book->setContacts({RawContact{u"Someone"_s, {u"5550100001"_s}}});
        // Contact name and display name differ only in case, which is what makes the secondary
        // name come out empty for these rows.
        for (int n = 1; n <= 3; ++n)
            api->defaultReply.friends.append(person(n, u"Friend %1"_s.arg(n), u"friend %1"_s.arg(n)));
        // Suggested people have no contact name, so their rows fall back to the display name.
        // Three friends and these eight make 11 rows, enough to try a pick beyond the limit of
        // nine.
        for (int n = 4; n <= 11; ++n)
            api->defaultReply.suggestedUsers.append(person(n, QString(), u"User %1"_s.arg(n)));
    }
    // Idle counts as not finished, so the wait cannot end before a sync has begun. A failed sync
    // ends it as well, so callers still check which outcome they got.
    bool synced()
    {
        return test::runUntil([&] { return engine->stateKind() != ContactsSyncEngine::StateKind::Syncing
                                           && engine->stateKind() != ContactsSyncEngine::StateKind::Idle; });
    }

    std::shared_ptr<test::FakeContactsSyncAPI> api = std::make_shared<test::FakeContactsSyncAPI>();
    std::shared_ptr<test::FakeAddressBook> book = std::make_shared<test::FakeAddressBook>();
    VirtualClock clock;
    // Members are built in declaration order: the engine needs the fakes and the clock above it,
    // and the picker needs the engine.
    std::shared_ptr<ContactsSyncEngine> engine = std::make_shared<ContactsSyncEngine>(
        api, book, [] { return std::optional<QString>(u"tok"_s); }, clock);
    FirstFriendsPicker picker{engine};
};

TEST_F(FirstFriendsPickerTest, SectionsInTheEnginesOrderAndNinePicksAtMost)
{
    EXPECT_EQ(picker.content(), Content::Loading);
    EXPECT_FALSE(picker.canContinue());
    picker.load();
    ASSERT_TRUE(synced());
    ASSERT_EQ(picker.content(), Content::People);
    ASSERT_EQ(picker.rowCount(), 11);
    const auto at = [&](int row, int role) { return picker.data(picker.index(row), role); };
    EXPECT_EQ(at(0, FirstFriendsPicker::PrimaryNameRole).toString(), u"Friend 1"_s);
    EXPECT_EQ(at(0, FirstFriendsPicker::SecondaryNameRole).toString(), QString()); // same name but for case
    // Row 2 is the last of the three friends and row 3 the first suggestion, so these two lines
    // pin the border between the sections.
    EXPECT_EQ(at(2, FirstFriendsPicker::SectionRole).toString(), u"Friends"_s);
    EXPECT_EQ(at(3, FirstFriendsPicker::SectionRole).toString(), u"People you may know"_s);
    EXPECT_EQ(at(3, FirstFriendsPicker::PrimaryNameRole).toString(), u"User 4"_s);

    QSignalSpy feedback(&picker, &FirstFriendsPicker::selectionFeedback);
    EXPECT_EQ(picker.continueTitle(), u"Continue"_s);
    picker.toggle(0);
    EXPECT_EQ(picker.continueTitle(), u"Review hang with 1 person"_s);
    picker.toggle(1);
    EXPECT_EQ(picker.continueTitle(), u"Review hang with 2 people"_s);
    picker.toggle(1);
    // Each of the three toggles gave one signal, whose argument says whether the row became
    // picked: true, true, then false for the second press on row 1.
    ASSERT_EQ(feedback.count(), 3);
    EXPECT_EQ(feedback.at(0).at(0).toBool(), true);
    EXPECT_EQ(feedback.at(2).at(0).toBool(), false);

    // Row 0 is still picked and row 1 was just released, so picking rows 1 to 8 gives exactly
    // nine.
    for (int row = 1; row < 9; ++row)
        picker.toggle(row);
    EXPECT_EQ(picker.selectedCount(), 9);
    picker.toggle(9); // a tenth changes nothing
    EXPECT_EQ(picker.selectedCount(), 9);
    EXPECT_FALSE(at(9, FirstFriendsPicker::SelectedRole).toBool());
    // Releasing row 8 frees a place, so the row refused a moment ago can now be picked and the
    // count stays at nine.
    picker.toggle(8);
    picker.toggle(9);
    EXPECT_TRUE(at(9, FirstFriendsPicker::SelectedRole).toBool());
    EXPECT_EQ(picker.selectedIds().size(), 9);
}

TEST_F(FirstFriendsPickerTest, NobodyFoundOnlyOnceASyncAnsweredNobody)
{
    api->defaultReply.friends.clear();
    api->defaultReply.suggestedUsers.clear();
    EXPECT_FALSE(picker.nobodyFound()); // still loading
    picker.load();
    ASSERT_TRUE(synced());
    EXPECT_TRUE(picker.nobodyFound());
    EXPECT_TRUE(picker.canContinue());
    EXPECT_EQ(picker.continueTitle(), u"Continue"_s);
    // Alternative 1 of a queued reply holds an exception, so the next sync fails; the one after it
    // falls back to defaultReply.
    api->replies.emplace_back(std::in_place_index<1>, std::make_exception_ptr(APIFailure::status(500)));
    picker.retry();
    EXPECT_FALSE(picker.nobodyFound());
    ASSERT_TRUE(synced());
    EXPECT_FALSE(picker.nobodyFound()); // a failure says so itself
    api->defaultReply.friends.append(person(1, {}, u"Ada"_s));
    picker.retry();
    ASSERT_TRUE(synced());
    EXPECT_FALSE(picker.nobodyFound());
    EXPECT_EQ(picker.rowCount(), 1);
}

TEST_F(FirstFriendsPickerTest, PicksSurviveASyncAndAFailureKeepsContinueOpen)
{
    picker.load();
    ASSERT_TRUE(synced());
    // Row 2 is person(3), the id looked for below once the rows are gone.
    picker.toggle(2);
    api->replies.emplace_back(std::in_place_index<1>, std::make_exception_ptr(APIFailure::status(500)));
    picker.retry();
    EXPECT_EQ(picker.content(), Content::Loading); // the lists give way while the sync runs
    EXPECT_EQ(picker.rowCount(), 0);
    ASSERT_TRUE(synced());
    EXPECT_EQ(picker.content(), Content::Failed);
    EXPECT_FALSE(picker.failureText().isEmpty());
    EXPECT_TRUE(picker.canContinue());
    // The pick is held by user id, not by row, so it outlives the empty list and marks row 2 again
    // when the people return.
    EXPECT_EQ(picker.selected(), QSet<UserID>{person(3, {}, {}).userId});
    picker.retry();
    ASSERT_TRUE(synced());
    EXPECT_TRUE(picker.data(picker.index(2), FirstFriendsPicker::SelectedRole).toBool());
}

TEST(FirstFriendsPickerNamesTest, SecondLineOnlyWhenTheNamesDiffer)
{
    EXPECT_EQ(FirstFriendsPicker::secondLine(person(1, u"Mum"_s, u"Ada King"_s)), u"Ada King"_s);
    // The comparison ignores case, so a contact saved in lower case does not repeat the same name
    // below.
    EXPECT_EQ(FirstFriendsPicker::secondLine(person(1, u"ada king"_s, u"Ada King"_s)), QString());
    EXPECT_EQ(FirstFriendsPicker::secondLine(person(1, QString(), u"Ada King"_s)), QString());
}

TEST(FirstFriendsPickerNamesTest, WithoutAnEngineOnlySkipLeads)
{
    // With no engine there is nothing to sync: load() must cope with null, and the picker stays in
    // Loading with Continue closed.
    FirstFriendsPicker picker(nullptr);
    picker.load();
    EXPECT_EQ(picker.content(), Content::Loading);
    EXPECT_FALSE(picker.canContinue());
}

} // namespace
} // namespace hv::onboarding
