/*
 * Tests FullAppInviteModel and the InviteSheetModel above it with a server whose answers the test
 * holds back. Each API call writes a line to a shared log and waits in a queue for its kind; the
 * test takes the oldest call and resolves or fails it, and so can look at the phases in between
 * and choose the order in which answers arrive. The usual sequence is start() to launch a task,
 * take() to answer it, and settled() to wait for its end. The log shows which requests were made,
 * and the in-memory vault shows when a friend token is kept or dropped.
 */
#include "Async/OneShot.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Features/Onboarding/InviteSheetModel.h"
#include "Networking/Rest/APIFailure.h"
#include "Networking/Rest/FullAppInvitesAPI.h"
#include "Session/PendingFriendInviteVault.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <deque>

using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

using Kind = FullAppInviteModel::PhaseKind;

//! Every call waits for the test to answer it, oldest first per operation.
template <typename T> struct Pending
{
    // Unanswered calls, oldest at the front. Pointers are shared because the waiting coroutine and
    // the test that answers both need the object.
    std::deque<std::shared_ptr<OneShot<T>>> calls;
    // Must be set before next() is called, which writes through it unchecked.
    QStringList *log = nullptr;

    // Runs at once up to its wait, so the entry is logged and the call is queued by the time the
    // caller gets its task back. The coroutine keeps its own pointer to the shot, so take() may
    // remove it from the queue while it is still being awaited.
    QCoro::Task<T> next(QString entry)
    {
        log->append(entry);
        auto shot = std::make_shared<OneShot<T>>();
        calls.push_back(shot);
        auto waiting = shot->wait();
        co_return co_await waiting;
    }
    // Needs a call to be waiting: front() on an empty queue is undefined, so the code under test
    // must have reached the server first.
    std::shared_ptr<OneShot<T>> take()
    {
        auto shot = calls.front();
        calls.pop_front();
        return shot;
    }
};

// Forwards each operation to its queue and logs the arguments that matter, bearer token included,
// so a test can check whose token was sent. The interface's methods are const, hence the mutable
// fields.
class HeldInvitesAPI final : public FullAppInvitesAPI
{
public:
    QCoro::Task<InvitePreviewDTO> invitePreview(QString token, std::stop_token) const override
    {
        return preview.next(u"preview " + token);
    }
    QCoro::Task<PartyDTO> joinInviteAsFullUser(QString token, QUuid, QString bearer, std::stop_token) const override
    {
        return join.next(u"join " + token + u' ' + bearer);
    }
    QCoro::Task<QList<PendingInviteDTO>> pendingInvites(QString bearer, std::stop_token) const override
    {
        return pending.next(u"pending " + bearer);
    }
    QCoro::Task<PartyDTO> acceptPendingInvite(QUuid id, QUuid, QString bearer, std::stop_token) const override
    {
        // Shares the queue of joinInviteAsFullUser because both answer with a party; the log entry
        // tells the two apart.
        return join.next(u"acceptPending " + id.toString(QUuid::WithoutBraces) + u' ' + bearer);
    }
    QCoro::Task<FriendInviteDTO> createFriendInvite(QString bearer, std::stop_token) const override
    {
        return created.next(u"create " + bearer);
    }
    QCoro::Task<FriendInvitePreviewDTO> friendInvitePreview(QString token, std::stop_token) const override
    {
        return friendPreview.next(u"friendPreview " + token);
    }
    QCoro::Task<FriendAcceptedDTO> acceptFriendInvite(QString token, QString bearer, std::stop_token) const override
    {
        return accept.next(u"accept " + token + u' ' + bearer);
    }
    QCoro::Task<FriendAcceptedDTO> devAddFriend(QString, std::optional<QString>, QString, std::stop_token) const override
    {
        // No test here uses this operation. As the method is not a coroutine, the exception leaves
        // the call itself and not a returned task.
        throw APIFailure::status(500);
    }

    // One log for all the queues, so it records the order of calls across different operations.
    mutable QStringList log;
    mutable Pending<InvitePreviewDTO> preview{{}, &log};
    mutable Pending<PartyDTO> join{{}, &log};
    mutable Pending<QList<PendingInviteDTO>> pending{{}, &log};
    mutable Pending<FriendInviteDTO> created{{}, &log};
    mutable Pending<FriendInvitePreviewDTO> friendPreview{{}, &log};
    mutable Pending<FriendAcceptedDTO> accept{{}, &log};
};

class MemoryFriendInviteVault final : public PendingFriendInviteVault
{
public:
    std::optional<QString> loadToken() override { return token; }
    void saveToken(const QString &value) override { token = value; }
    void clearToken() override { token.reset(); }
    std::optional<QString> token;
};

// Leaves the optional empty until the task ends, so a test can tell "not answered yet" from an
// answer of false. The target must outlive the task.
template <typename T> QCoro::Task<void> store(QCoro::Task<T> task, std::optional<T> *out)
{
    *out = co_await task;
}

// Sets the flag only when the task ends normally; a task that throws leaves it false and settled()
// then fails the test.
QCoro::Task<void> finish(QCoro::Task<void> task, bool *done)
{
    co_await task;
    *done = true;
}

const FriendInvitePreviewDTO kFriendPreview{u"Bo"_s, instantFromUnixSeconds(1800000000)};
const FriendAcceptedDTO kAccepted{UserID(QUuid(u"00000000-0000-4000-8000-000000000002"_s)), u"Bo"_s};

// Gives each test a fresh model, vault and held server, and the means to leave a model call
// running while the test carries on.
class FullAppInviteModelTest : public ::testing::Test
{
protected:
    //! Starts `task`; it runs until it waits on the server.
    bool *start(QCoro::Task<void> task)
    {
        // Each flag has its own allocation, so the pointer handed out stays valid when the vector
        // grows with later calls.
        flags.push_back(std::make_unique<bool>(false));
        // The returned task is dropped on purpose: the coroutine has already started and carries
        // on by itself, owning the task moved into it.
        finish(std::move(task), flags.back().get());
        // Gives queued events a turn, so a call that needs one to reach the server is waiting
        // there before the test takes it.
        QCoreApplication::processEvents();
        return flags.back().get();
    }
    // Runs the event loop until the flag is set. For a task that needs the server, answer its call
    // first, or the flag cannot change.
    bool settled(bool *done) { return test::runUntil([done] { return *done; }); }

    std::shared_ptr<HeldInvitesAPI> api = std::make_shared<HeldInvitesAPI>();
    std::shared_ptr<MemoryFriendInviteVault> vault = std::make_shared<MemoryFriendInviteVault>();
    FullAppInviteModel model{api, vault};
    std::vector<std::unique_ptr<bool>> flags;
};

TEST_F(FullAppInviteModelTest, InvalidLinkFailsWithoutTouchingTheVault)
{
    vault->token = u"kept-token"_s;
    // A party path, but its three-character token is refused on the spot, so the task settles with
    // no call answered.
    bool *done = start(model.openLink(u"hovella://invite/i/abc"_s));
    ASSERT_TRUE(settled(done));
    EXPECT_EQ(model.phaseKind(), Kind::Failed);
    EXPECT_EQ(model.failureText(), u"This invite link isn't valid."_s);
    EXPECT_TRUE(model.isPresented());
    EXPECT_FALSE(model.canRetry());
    // A valid party link clears the kept friend invite, as a later test shows; a refused one must
    // leave it alone.
    EXPECT_EQ(vault->token, u"kept-token"_s);
    EXPECT_TRUE(api->log.isEmpty());
}

// A preview that fails says why as the user can act on it: a token no invite ever had is not valid and cannot be tried
// again, one that lapsed is no longer available and cannot either, a server out of reach or in trouble can be.
TEST_F(FullAppInviteModelTest, APreviewFailureSaysWhyAndOffersTryAgainOnlyWhenItCanWork)
{
    struct Case
    {
        APIFailure failure;
        QString text;
        bool canRetry;
        // Whether the token is still in the vault after the failure; among these cases only the
        // unknown invite loses it.
        bool vaultKept;
    };
    for (const Case &c :
         {Case{APIFailure::status(404, u"invite_not_found"_s), u"This invite link isn't valid."_s, false, false},
          Case{APIFailure::status(410, u"invite_expired"_s), u"This invite is no longer available."_s, false, true},
          Case{APIFailure::status(500), u"This invite is no longer available."_s, true, true},
          Case{APIFailure::transport(u"offline"_s), u"Can't reach the server. Check your connection."_s, true, true}}) {
        // The same model serves every round. Opening the link saves the token again, so the 404
        // round, which clears the vault, does not affect the next.
        bool *done = start(model.openLink(u"hovella://invite/f/friend-token"_s));
        EXPECT_EQ(vault->token, u"friend-token"_s); // saved before the preview is asked for
        EXPECT_EQ(model.phaseKind(), Kind::Loading);
        api->friendPreview.take()->fail(c.failure);
        ASSERT_TRUE(settled(done));
        EXPECT_EQ(model.failureText(), c.text);
        EXPECT_EQ(vault->token.has_value(), c.vaultKept) << c.text.toStdString();
        // The text alone does not decide this: 410 and 500 read the same, yet only 500 offers
        // another try.
        EXPECT_EQ(model.canRetry(), c.canRetry) << c.text.toStdString();
        EXPECT_EQ(model.linkKind(), InviteLink::Destination::Kind::Friend);
    }
}

TEST_F(FullAppInviteModelTest, ASecondLinkDuringAnAcceptDropsTheFirstAnswer)
{
    bool *opened = start(model.openLink(u"hovella://invite/f/friend-token"_s));
    api->friendPreview.take()->resolve(kFriendPreview);
    ASSERT_TRUE(settled(opened));
    ASSERT_EQ(model.phaseKind(), Kind::FriendPreview);

    std::optional<bool> accepted;
    // Accept is left hanging at the server, so that the second link arrives while it is under way.
    store(model.acceptFriendInvite(u"tok"_s), &accepted);
    QCoreApplication::processEvents();
    EXPECT_EQ(model.phaseKind(), Kind::AcceptingFriend);

    bool *second = start(model.openLink(u"hovella://invite/i/party-token"_s));
    EXPECT_EQ(model.phaseKind(), Kind::Loading);
    EXPECT_FALSE(vault->token); // a party link clears the kept friend invite

    // The server did accept, but for an invite the model has left behind. The caller gets false
    // and the phase stays with the newer link, whose preview is still awaited.
    api->accept.take()->resolve(kAccepted);
    ASSERT_TRUE(test::runUntil([&] { return accepted.has_value(); }));
    EXPECT_FALSE(*accepted);
    EXPECT_EQ(model.phaseKind(), Kind::Loading); // the old answer changed nothing

    api->preview.take()->resolve(InvitePreviewDTO{});
    ASSERT_TRUE(settled(second));
    EXPECT_EQ(model.phaseKind(), Kind::Preview);
    // The old accept had reached the server before the second link was opened, and nothing was
    // sent twice.
    EXPECT_EQ(api->log,
              (QStringList{u"friendPreview friend-token"_s, u"accept friend-token tok"_s, u"preview party-token"_s}));
}

TEST_F(FullAppInviteModelTest, ResumedFriendInviteIsAcceptedAndForgotten)
{
    // Puts the token in the vault directly, as an earlier launch would have left it.
    vault->token = u"friend-token"_s;
    bool *resumed = start(model.resumePendingFriendInvite());
    api->friendPreview.take()->resolve(kFriendPreview);
    ASSERT_TRUE(settled(resumed));
    ASSERT_EQ(model.phaseKind(), Kind::FriendPreview);

    std::optional<bool> accepted;
    // Ends without a server call, which is why nothing is taken from the accept queue before
    // waiting.
    store(model.acceptFriendInvite(std::nullopt), &accepted); // signed out: nothing happens
    ASSERT_TRUE(test::runUntil([&] { return accepted.has_value(); }));
    EXPECT_FALSE(*accepted);
    EXPECT_EQ(model.phaseKind(), Kind::FriendPreview);

    // Emptied so that the wait below sees the second answer and not the false left by the first.
    accepted.reset();
    store(model.acceptFriendInvite(u"tok"_s), &accepted);
    QCoreApplication::processEvents();
    api->accept.take()->resolve(kAccepted);
    ASSERT_TRUE(test::runUntil([&] { return accepted.has_value(); }));
    EXPECT_TRUE(*accepted);
    EXPECT_EQ(model.phaseKind(), Kind::FriendAccepted);
    EXPECT_FALSE(vault->token);
}

TEST_F(FullAppInviteModelTest, ResumeDropsATokenOfTheWrongLengthAndYieldsToTheCurrentInvite)
{
    vault->token = u"short"_s;
    // Settles with no call answered: a five-character token is dropped before any preview is asked
    // for.
    ASSERT_TRUE(settled(start(model.resumePendingFriendInvite())));
    EXPECT_FALSE(vault->token);
    EXPECT_FALSE(model.isPresented());

    bool *opened = start(model.openLink(u"hovella://invite/i/party-token"_s));
    // Set after openLink, because opening a party link clears the vault.
    vault->token = u"friend-token"_s;
    // Settles while the party preview is still waiting, since resuming gives way to an invite that
    // is already open.
    ASSERT_TRUE(settled(start(model.resumePendingFriendInvite())));
    EXPECT_EQ(api->log, QStringList{u"preview party-token"_s});
    api->preview.take()->resolve(InvitePreviewDTO{});
    ASSERT_TRUE(settled(opened));
}

TEST_F(FullAppInviteModelTest, DeferredCheckShowsTheFirstPendingInviteOnce)
{
    PendingInviteDTO first;
    first.id = QUuid(u"00000000-0000-4000-8000-0000000000aa"_s);
    first.partyLabel = u"Friday"_s;
    PendingInviteDTO second;
    // The second invite has no label, so the "Friday" checked below can only come from the first.
    second.id = QUuid::createUuid();
    bool *checked = start(model.checkDeferredInvite(u"tok"_s));
    api->pending.take()->resolve(QList<PendingInviteDTO>{first, second});
    ASSERT_TRUE(settled(checked));
    ASSERT_EQ(model.phaseKind(), Kind::Preview);
    EXPECT_EQ(std::get<FullAppInviteModel::Preview>(model.phase()).invite.partyLabel, u"Friday"_s);
    EXPECT_TRUE(model.isPresented());

    bool *accepted = start(model.acceptPartyInvite(u"tok"_s));
    EXPECT_EQ(model.phaseKind(), Kind::Joining);
    api->join.take()->fail(APIFailure::status(410));
    ASSERT_TRUE(settled(accepted));
    // Here 410 comes from accepting, not from a preview, so it gets the text about a failed
    // accept.
    EXPECT_EQ(model.failureText(), u"Couldn't accept this invite. Ask for a new link and try again."_s);

    // Try again on a pending invite closes the sheet; the check is used up.
    ASSERT_TRUE(settled(start(model.retry())));
    EXPECT_EQ(model.phaseKind(), Kind::Idle);
    EXPECT_FALSE(model.isPresented());
    ASSERT_TRUE(settled(start(model.checkDeferredInvite(u"tok"_s))));
    // The filter is case-sensitive: it matches "pending tok" but not the "acceptPending" entry of
    // the accept above, so one match means the second check asked nothing.
    EXPECT_EQ(api->log.filter(u"pending"_s).size(), 1);
}

TEST_F(FullAppInviteModelTest, DismissingAFriendInviteForgetsIt)
{
    bool *opened = start(model.openLink(u"hovella://invite/f/friend-token"_s));
    api->friendPreview.take()->resolve(kFriendPreview);
    ASSERT_TRUE(settled(opened));
    model.dismiss();
    EXPECT_FALSE(model.isPresented());
    EXPECT_FALSE(vault->token);
    // Dismissing hides the sheet and empties the vault but leaves the phase, so isPresented() and
    // not the phase tells whether an invite is on screen.
    EXPECT_EQ(model.phaseKind(), Kind::FriendPreview);
}

// The sheet's texts follow the phase; its buttons are one model call each, with the token of the moment.
TEST_F(FullAppInviteModelTest, SheetShowsEachPhaseAndAwaitsTheFriendRefreshOnlyAfterSuccess)
{
    using Block = InviteSheetModel::Block;
    // Read through the lambda at each press, so a token set after the sheet was built is still the
    // one used.
    std::optional<QString> token;
    int refreshes = 0;
    // The counter goes up when the sheet asks for a refresh; the task it gets back is already
    // done. The inner lambda captures nothing, so its coroutine does not depend on a closure that
    // is gone by then.
    InviteSheetModel sheet(&model, [&] { return token; }, [&]() -> QCoro::Task<void> {
        ++refreshes;
        return []() -> QCoro::Task<void> { co_return; }();
    });
    // No link has been opened yet: the idle phase already shows as loading.
    EXPECT_EQ(sheet.block(), Block::Loading);
    EXPECT_EQ(sheet.headline(), u"Checking invite…"_s);
    EXPECT_EQ(sheet.title(), u"Invite"_s);

    bool *opened = start(model.openLink(u"hovella://invite/i/party-token"_s));
    InvitePreviewDTO preview;
    preview.inviterName = u"Ada"_s;
    preview.partyLabel = u"Ada, Bo"_s;
    api->preview.take()->resolve(preview);
    ASSERT_TRUE(settled(opened));
    EXPECT_EQ(sheet.block(), Block::PartyPreview);
    EXPECT_EQ(sheet.headline(), u"Ada invited you"_s);
    EXPECT_EQ(sheet.detail(), u"Ada, Bo"_s);

    token = u"tok"_s;
    sheet.acceptParty();
    QCoreApplication::processEvents();
    EXPECT_TRUE(sheet.busy());
    api->join.take()->resolve(PartyDTO{}); // a party without a name
    ASSERT_TRUE(test::runUntil([&] { return sheet.block() == Block::PartyConfirmation; }));
    // With no party name in the answer, the headline falls back to wording that does without one.
    EXPECT_EQ(sheet.headline(), u"You're now in the party."_s);
    EXPECT_EQ(api->log.last(), u"join party-token tok"_s);

    // The finished party invite does not stand in the way: opening another link replaces it, and
    // the title follows.
    opened = start(model.openLink(u"hovella://invite/f/friend-token"_s));
    api->friendPreview.take()->resolve(kFriendPreview);
    ASSERT_TRUE(settled(opened));
    EXPECT_EQ(sheet.title(), u"Friend invite"_s);
    EXPECT_EQ(sheet.headline(), u"Bo wants to add you"_s);
    sheet.addFriend();
    QCoreApplication::processEvents();
    api->accept.take()->fail(APIFailure::status(500));
    ASSERT_TRUE(test::runUntil([&] { return sheet.block() == Block::Failure; }));
    EXPECT_EQ(sheet.title(), u"Friend invite"_s); // a failure keeps the title of the invite it was
    EXPECT_TRUE(sheet.canRetry());
    // The accept failed, so the friend list was not refreshed.
    EXPECT_EQ(refreshes, 0);

    sheet.retry();
    QCoreApplication::processEvents();
    // Trying again after a failed accept starts over from the preview, so the server is asked for
    // it again and "Add friend" has to be pressed once more.
    api->friendPreview.take()->resolve(kFriendPreview);
    ASSERT_TRUE(test::runUntil([&] { return sheet.block() == Block::FriendPreview; }));
    sheet.addFriend();
    QCoreApplication::processEvents();
    api->accept.take()->resolve(kAccepted);
    // The refresh comes after the accepted answer, so waiting for the count covers both steps.
    ASSERT_TRUE(test::runUntil([&] { return refreshes == 1; }));
    EXPECT_EQ(sheet.headline(), u"You and Bo are now friends."_s);
    EXPECT_EQ(sheet.friendName(), u"Bo"_s);

    // A refused link has nothing to try again, and is titled after what its path says it meant to be.
    const std::pair<QString, QString> refused[] = {
        {u"hovella://invite/f/ab"_s, u"Friend invite"_s}, // a cut token
        {u"https://hovela.example/i/abcdefgh"_s, u"Party invite"_s}, // a mistyped host
        {u"hovella://invite/x/nope"_s, u"Invite"_s},
    };
    for (const auto &[link, title] : refused) {
        // Can run to its end without help because a refused link sends no request; otherwise
        // nothing here would answer it.
        test::runTask(model.openLink(link));
        EXPECT_EQ(sheet.block(), Block::Failure) << link.toStdString();
        EXPECT_EQ(sheet.headline(), u"This invite link isn't valid."_s);
        // The path decides the title even when the link is refused: f means friend, i means party,
        // and x falls back to the plain "Invite".
        EXPECT_EQ(sheet.title(), title) << link.toStdString();
        EXPECT_FALSE(sheet.canRetry()) << link.toStdString();
    }
    sheet.close();
    EXPECT_FALSE(model.isPresented());
}

} // namespace
} // namespace hv::onboarding
