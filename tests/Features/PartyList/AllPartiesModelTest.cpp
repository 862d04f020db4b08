/*
 * Drives the home model the way its screen would and checks what it then exposes: lists, sheets,
 * the empty state and where the call is shown. Tests first script the fakes (lists offered,
 * replies queued), then call the model or the store, then let the event loop run until the effect
 * appears. Time comes from a virtual clock shared by the model and the window router, so a delay
 * passes when a test advances it, and pending work still needs a spin afterwards. Moves between
 * windows need a second party: the test itself plays the window host and confirms the request the
 * router holds.
 */
#include "../Parties/FakedHomeStores.h"
#include "Async/NextTurn.h"
#include "Async/VirtualClock.h"
#include "ContactsKit/ContactsSyncEngine.h"
#include "Features/Parties/PartiesStore.h"
#include "Features/PartyList/CompactHome/AllPartiesModel.h"
#include "Hovella/CallScenes/CallPresentationCoordinator.h"
#include "Hovella/CallScenes/RoutedCallPresentation.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Networking/Rest/APIFailure.h"
#include "support/FakeAddressBook.h"
#include "support/FakeContactsSyncAPI.h"
#include "support/ModelTesting.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::partylist {
namespace {

using test::runTask;
using test::runUntil;
using test::spin;

// Each call makes up a new user ID, so two people with the same name are still different users;
// the phone number is the same for all of them. A test that needs the ID later has to keep the
// returned value.
ContactMatchDTO person(const QString &name)
{
    return {u"+14155550100"_s, QString(), UserID(QUuid::createUuid()), name, 0};
}

// The single-column home over a real parties store (REST faked, no channel) and a real contacts engine.
class AllPartiesModelTest : public ::testing::Test, protected test::FakedHomeStores
{
protected:
    // The model holds a plain pointer to the store, so it has to go first. The short spin between
    // the two resets lets coroutines that are still suspended run out while the store exists.
    void TearDown() override
    {
        home.reset();
        spin(10ms);
        store.reset();
    }
    // Builds the model from the fixture's current state, so anything a test wants present from the
    // start must be offered or listed before the call. A second call replaces the model, and the
    // reference returned by the first must not be used after that. The four lists go through the
    // shared model checker before a test touches them.
    AllPartiesModel &open()
    {
        AllPartiesModel::Inputs inputs;
        inputs.store = store.get();
        inputs.contacts = contacts.get();
        inputs.viewer = viewer;
        inputs.clock = clock;
        inputs.presentation = &routedPresentation;
        // The hooks are plain lambdas that forward to static coroutines. A coroutine that was
        // itself a capturing lambda would read its captures from the lambda object after resuming,
        // and that object may be gone by then; a pointer passed as a parameter is kept in the
        // coroutine's own frame.
        inputs.checkDeferredInvite = [this]() {
            return checkInvite(this);
        };
        inputs.createFriendInvite = [this]() {
            return makeInvite(this);
        };
        home = std::make_unique<AllPartiesModel>(std::move(inputs));
        for (KeyedListModel *list : {home->friends(), home->suggested(), home->liveParties(), home->earlierParties()}) {
            test::checkModel(list);
        }
        return *home;
    }
    // The request is counted before the first suspension, so failed ones count too. Waiting a turn
    // keeps the invite loading long enough for a test to see it, and the failure flag is read
    // after that turn, not when the request is made.
    static QCoro::Task<FriendInviteDTO> makeInvite(AllPartiesModelTest *self)
    {
        ++self->inviteRequests;
        co_await nextTurn();
        if (self->inviteFails) {
            throw APIFailure::status(401, u"unauthorized"_s);
        }
        co_return FriendInviteDTO{QUuid::createUuid(), u"t"_s, QUrl(u"https://l.example/f/t"_s), {}};
    }
    static QCoro::Task<void> checkInvite(AllPartiesModelTest *self)
    {
        ++self->deferredInviteChecks;
        co_await nextTurn();
    }
    //! The window host shows whichever window the router asks for.
    void showRequestedWindow()
    {
        // A failed ASSERT here leaves this helper only; the calling test carries on and fails at
        // its own next check.
        ASSERT_TRUE(runUntil([this] {
            return router.currentRequest().has_value();
        }));
        // The ID is copied out first, so that confirming does not depend on the request still
        // being current after the host has been marked as opened.
        const QUuid id = router.currentRequest()->id;
        router.markHostOpened(id);
        router.confirmPresented(id);
        spin();
    }
    // The viewer is the creator and the first member, so `others` holds everybody else: one entry
    // makes a party of two. A live party gets a session that points back to it. The activity time
    // is the same for every party built here, so it cannot be used to tell which one is listed
    // first.
    PartyDTO party(QList<UserID> others, bool live) const
    {
        PartyDTO p;
        p.id = PartyID(QUuid::createUuid());
        p.creatorUserID = viewer;
        p.members = {{viewer, u"Me"_s}};
        for (const auto &id : others) {
            p.members.append({id, u"Someone"_s});
        }
        if (live) {
            CallSessionDTO s;
            s.id = SessionID(QUuid::createUuid());
            s.partyID = p.id;
            p.liveSession = s;
        }
        p.lastActivityAt = instantFromUnixSeconds(100);
        return p;
    }

    // Declaration order matters: the routed presentation is given the addresses of the two members
    // above it, so they must be built before it and destroyed after it.
    WindowRouter router{clock};
    CallPresentationCoordinator presentation;
    RoutedCallPresentation routedPresentation{&presentation, &router};
    std::unique_ptr<AllPartiesModel> home;
    int deferredInviteChecks = 0;
    int inviteRequests = 0;
    bool inviteFails = false;
};

TEST_F(AllPartiesModelTest, TheStartButtonOpensThePickerOnlyWhenThereIsSomeoneToPick)
{
    auto &alone = open();
    // The reply is queued before the tap, so the fake has an answer ready when the create request
    // arrives.
    api->createScript.push(party({}, true));
    alone.startNewHang();
    EXPECT_FALSE(alone.createSheet());
    ASSERT_TRUE(runUntil([this] {
        return store->hasCurrentParty();
    }));
    EXPECT_EQ(api->calls.count(u"createParty"_s), 1) << "a hang with nobody else";

    // The second half runs on a new model over the same store, which still has the party created
    // above as its current one.
    offer({person(u"Ben"_s)});
    auto &withFriends = open();
    withFriends.startNewHang();
    ASSERT_TRUE(withFriends.createSheet());
    EXPECT_EQ(withFriends.createSheet()->picks()->pickedCount(), 0);
}

TEST_F(AllPartiesModelTest, EarlierHangsStartAtOnceWithOnePersonAndOpenThePickerWithMore)
{
    const auto ben = person(u"Ben"_s);
    offer({ben});
    const PartyDTO duo = party({ben.userId}, false);
    const QList<UserID> trio{UserID(QUuid::createUuid()), UserID(QUuid::createUuid()), UserID(QUuid::createUuid())};
    const PartyDTO group = party(trio, false);
    listParties({duo, group});
    auto &model = open();
    ASSERT_EQ(model.earlierParties()->count(), 2);
    EXPECT_EQ(model.earlierParties()->value(0, u"content"_s).toMap().value(u"identifier"_s), u"parties.row.0"_s);

    // Both parties have the same activity time, so the test looks up which row holds the group
    // instead of assuming it. With two rows, 1 - groupRow is the other one: group in row 0 means
    // the duo is in row 1.
    const int groupRow = model.earlierParties()->value(0, u"partyId"_s) == group.id.description() ? 0 : 1;
    model.openEarlier(groupRow);
    ASSERT_TRUE(model.createSheet());
    model.createSheet()->picks()->seedPicks(); // as the sheet does when it comes on screen
    EXPECT_EQ(model.createSheet()->picks()->picked(), QSet<UserID>(trio.begin(), trio.end()));
    // The picker remembers which earlier party it was opened from, besides preselecting its three
    // other members.
    EXPECT_EQ(model.hangPicker()->partyID, group.id);

    api->joinScript.push(duo);
    model.openEarlier(1 - groupRow);
    ASSERT_TRUE(runUntil([this] {
        return api->calls.contains(u"joinParty"_s);
    })) << "one other member: the existing party is opened at once";
}

TEST_F(AllPartiesModelTest, TheEmptyStateAndTheActionErrorFollowTheList)
{
    auto &model = open();
    EXPECT_EQ(model.view().listState, CompactHomeKinds::ListState::ListLoading);
    EXPECT_FALSE(model.view().showsEmptyState);
    // Set before any list has arrived. The error is held back, not dropped: the same text is
    // expected below, after the empty list loads, without being set again.
    store->actions().setActionError(u"Couldn't leave the current party"_s);
    EXPECT_TRUE(model.view().actionError.isEmpty()) << "shown only once the list has loaded";

    listParties({});
    EXPECT_TRUE(model.view().showsEmptyState);
    EXPECT_EQ(model.view().emptyTitle, u"Start a hang"_s);
    EXPECT_EQ(model.view().emptySymbol, u"video.badge.plus"_s);
    EXPECT_EQ(model.view().actionError, u"Couldn't leave the current party"_s);

    // No friends and one suggestion: that alone switches the title and the symbol, while the party
    // list stays empty.
    offer({}, {person(u"Sue"_s)});
    EXPECT_EQ(model.view().emptyTitle, u"Start your first hang"_s);
    EXPECT_EQ(model.view().emptySymbol, u"sparkles"_s);
    EXPECT_EQ(model.suggested()->value(0, u"identifier"_s), u"home.suggested.0"_s);
}

TEST_F(AllPartiesModelTest, OneFriendInviteAtATimeAndNothingShownWhenItFails)
{
    auto &model = open();
    inviteFails = true;
    // The second start comes while the first request is still suspended, so it must not send
    // another one; the count of 1 below shows that.
    model.invite()->start();
    model.invite()->start();
    EXPECT_TRUE(model.invite()->isLoading());
    ASSERT_TRUE(runUntil([&model] {
        return !model.invite()->isLoading();
    }));
    EXPECT_EQ(inviteRequests, 1);
    EXPECT_FALSE(model.invite()->share());

    inviteFails = false;
    model.invite()->start();
    ASSERT_TRUE(runUntil([&model] {
        return model.invite()->share() != nullptr;
    }));
    EXPECT_EQ(model.invite()->share()->url(), u"https://l.example/f/t"_s);
    model.invite()->shareClosed();
    EXPECT_FALSE(model.invite()->share());
    // Third request: one failed, one succeeded, and this one follows the closed share. Had the old
    // invite been kept, the count would stay at 2.
    model.invite()->start();
    ASSERT_TRUE(runUntil([&model] {
        return model.invite()->share() != nullptr;
    }));
    EXPECT_EQ(inviteRequests, 3) << "a closed share sheet drops its invite";
}

TEST_F(AllPartiesModelTest, TheCallIsPresentedHalfASecondAfterThePartyBecomesCurrentAndThePickerHasClosed)
{
    offer({person(u"Ben"_s)});
    auto &model = open();
    model.startNewHang();
    ASSERT_TRUE(model.createSheet());
    // A party becomes current (a ring answered elsewhere) while the sheet is open.
    const PartyDTO p = party({contacts->results()->friends()[0].userId}, true);
    api->joinScript.push(p);
    ASSERT_TRUE(runTask(store->join(p, std::nullopt)));
    // 600 ms is more than the half second, so the open sheet is the one thing that can still hold
    // the call back.
    clock->advance(600ms);
    spin();
    EXPECT_FALSE(model.isSessionPresented()) << "not while the create-hang sheet is open";

    model.createSheet()->cancel();
    ASSERT_TRUE(runUntil([&model] {
        return model.createSheet() == nullptr;
    }));
    // The half second is counted from the closing of the sheet, not from the join: the party has
    // been current for 600 ms already, yet 499 ms more are not enough and the 500th presents the
    // call. The clock must not move before the sheet is gone, or that time would not count.
    clock->advance(499ms);
    spin();
    EXPECT_FALSE(model.isSessionPresented());
    clock->advance(1ms);
    EXPECT_TRUE(runUntil([&model] {
        return model.isSessionPresented();
    }));
}

TEST_F(AllPartiesModelTest, ClosingTheProfileRaisesTheAvatarVersion)
{
    auto &model = open();
    model.profile()->open();
    EXPECT_TRUE(model.profile()->isShown());
    // Two rounds of opening and closing give version 2, although nothing in the profile was
    // changed: closing is what counts.
    model.profile()->sheetClosed();
    model.profile()->open();
    model.profile()->sheetClosed();
    EXPECT_FALSE(model.profile()->isShown());
    EXPECT_EQ(model.profile()->avatarVersion(), 2);
}

TEST_F(AllPartiesModelTest, AHangStartedFromTheSheetIsParkedInTheMiniWindowUntilTheCallComesBack)
{
    const auto ben = person(u"Ben"_s);
    offer({ben});
    auto &model = open();
    model.startNewHang();
    ASSERT_TRUE(model.createSheet());
    // Seeding stands in for the sheet coming on screen and has to precede the toggle. Ben is the
    // one friend offered, so row 0 is him.
    model.createSheet()->picks()->seedPicks();
    model.createSheet()->picks()->toggleRow(0);
    api->createScript.push(party({ben.userId}, true));
    model.createSheet()->start();
    showRequestedWindow(); // the start hook asks for the mini call window
    ASSERT_TRUE(runUntil([&] {
        return store->hasCurrentParty() && presentation.isMiniCallActive();
    }));
    ASSERT_TRUE(runUntil([&model] {
        return model.createSheet() == nullptr;
    }));
    // One second is well past the half-second wait, so what keeps the call out of the sheet now is
    // the mini window and not the delay.
    clock->advance(1s);
    spin();
    EXPECT_TRUE(model.isPlaceholderVisible());
    EXPECT_FALSE(model.isLiveCallVisible()) << "the call is in the mini window, not in a sheet";
    EXPECT_TRUE(model.view().hasCurrentParty) << "so the bottom start button is gone";
    EXPECT_FALSE(model.view().showsRingOverlay);

    // Back in the main window, then the party ends while the sheet is shown: it closes at once.
    auto back = presentation.move(WindowDestination::Main, &router, CallPresentationCoordinator::kMoveTimeout);
    // The move is started first and awaited last: it needs its window confirmed, and this call
    // does that in between. Awaiting it straight away would leave nobody to answer the request.
    showRequestedWindow();
    ASSERT_TRUE(runTask(std::move(back)));
    EXPECT_TRUE(model.isLiveCallVisible());
    api->leaveScript.push(party({ben.userId}, false));
    ASSERT_TRUE(runTask(store->leave(false)));
    // Checked without waiting for another turn: once leaving has finished, the sheet must already
    // be closed.
    EXPECT_FALSE(model.isLiveCallVisible());
    EXPECT_FALSE(model.isSessionPresented());
    EXPECT_TRUE(model.view().showsRingOverlay);
}

TEST_F(AllPartiesModelTest, AReturnFromTheMiniWindowShowsTheCallAtOnceAndEndingThePartyBringsItBack)
{
    auto &model = open();
    const PartyDTO p = party({UserID(QUuid::createUuid())}, true);
    api->joinScript.push(p);
    ASSERT_TRUE(runTask(store->join(p, std::nullopt)));
    // The clock is not advanced anywhere in this test, so the half-second wait cannot run out.
    // Whatever is shown after the return is therefore shown without it.
    model.showMiniCall(); // the placeholder's button does the same
    showRequestedWindow();
    ASSERT_TRUE(runUntil([&model] {
        return model.isPlaceholderVisible();
    }));
    EXPECT_FALSE(model.isSessionPresented()) << "the half-second wait has not passed";

    // The call comes back to the main window: the sheet is shown at once, without waiting.
    auto back = presentation.move(WindowDestination::Main, &router, CallPresentationCoordinator::kMoveTimeout);
    showRequestedWindow();
    ASSERT_TRUE(runTask(std::move(back)));
    EXPECT_FALSE(model.isPlaceholderVisible());
    EXPECT_TRUE(model.isLiveCallVisible());

    model.showMiniCall();
    showRequestedWindow();
    ASSERT_TRUE(runUntil([&model] {
        return model.isPlaceholderVisible();
    }));
    api->leaveScript.push(p);
    ASSERT_TRUE(runTask(store->leave(false)));
    // No window is confirmed this time: ending the party resets the surface to the main window by
    // itself.
    EXPECT_EQ(presentation.activeSurface(), WindowDestination::Main);
    EXPECT_FALSE(model.isPlaceholderVisible());
    EXPECT_FALSE(model.isCallInMiniWindow());
}

TEST_F(AllPartiesModelTest, ComingOnScreenSyncsTheAddressBookAndLooksForADeferredInviteAndActivationSyncsOnlyWhenStale)
{
    auto &model = open();
    EXPECT_EQ(deferredInviteChecks, 0) << "nothing runs before the column is shown";
    model.appeared();
    ASSERT_TRUE(runUntil([&] {
        return deferredInviteChecks == 1 && !contactsAPI->uploads.isEmpty();
    }));
    const auto afterAppearance = contactsAPI->uploads.size();

    // The virtual clock has not moved since the first sync, so the contacts are as fresh as they
    // can be.
    model.setSceneActive(true);
    spin();
    EXPECT_EQ(contactsAPI->uploads.size(), afterAppearance) << "a sync moments ago is not stale";

    clock->advance(ContactsSyncEngine::kStaleAfter + 1s);
    // Going inactive first makes the next call a real change to active. It also shows that stale
    // contacts alone do not start a sync.
    model.setSceneActive(false);
    spin();
    EXPECT_EQ(contactsAPI->uploads.size(), afterAppearance) << "only becoming active syncs";
    model.setSceneActive(true);
    EXPECT_TRUE(runUntil([&] {
        return contactsAPI->uploads.size() > afterAppearance;
    }));
    // The invite check belongs to the first appearance; neither activation repeats it.
    EXPECT_EQ(deferredInviteChecks, 1);
}

} // namespace
} // namespace hv::partylist
