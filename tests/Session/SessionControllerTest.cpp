/*
 * Tests the session controller's rules for restoring, signing in, completing an account and
 * signing out, with a scripted API and a vault in memory. A test queues answers in the API's
 * scripts, starts a task and runs it to its end. With hold set, requests park until releaseNext,
 * which lets a test look at the state in mid-flight or let a later step overtake an earlier one.
 * Hook, vault and API keep logs of what reached them, and signal spies count notifications, so
 * order and silence can be checked as well as final values.
 */
#include "Async/OneShot.h"
#include "Observability/ObservabilityState.h"
#include "Session/SessionController.h"
#include "support/FakeIdentityAPI.h"
#include "support/InMemoryTokenVault.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace hv {
namespace {

using Kind = SessionController::StateKind;
using State = SessionController::State;

// The number fills the last digit of the ID, so it has to stay a single digit: 2 gives an ID
// ending in 0002. The time is a whole second, which lets a user come back equal from the stored
// JSON.
UserDTO makeUser(const QString &name, std::optional<QString> phone, int n = 1)
{
    return UserDTO{UserID(QUuid(QStringLiteral("00000000-0000-4000-8000-00000000000%1").arg(n))),
                   name,
                   std::move(phone),
                   QStringLiteral("user"),
                   instantFromUnixSeconds(1700000000)};
}

// The prefix tells hook entries apart from other events that a test writes to the same list.
QCoro::Task<void> recordHook(QStringList *log, QString token)
{
    log->append(u"hook " + token);
    co_return;
}

class SessionControllerTest : public ::testing::Test
{
protected:
    std::shared_ptr<test::FakeIdentityAPI> api = std::make_shared<test::FakeIdentityAPI>();
    std::shared_ptr<test::InMemoryTokenVault> vault = std::make_shared<test::InMemoryTokenVault>();
    QStringList hookLog;
    std::shared_ptr<ObservabilityState> observability = std::make_shared<ObservabilityState>(QUuid::createUuid());
    // Declared after the API, the vault, the hook log and the observability state, so it is built
    // from finished members and destroyed before them.
    SessionController controller{api,
                                 vault,
                                 [this](QString token) {
                                     return recordHook(&hookLog, std::move(token));
                                 },
                                 observability};

    const UserDTO ada = makeUser(QStringLiteral("Ada"), QStringLiteral("+15550100001"), 1);
    const UserDTO bob = makeUser(QStringLiteral("Bob"), QStringLiteral("+15550100002"), 2);

    // Replaces the vault's record directly; the controller learns of it at the next restore.
    void storeSession(const QString &token, const UserDTO &user)
    {
        vault->stored = StoredSession{token, json::encode(user)};
    }
    SessionDTO session(const QString &token, const UserDTO &user) const
    {
        return SessionDTO{token, instantFromUnixSeconds(1800000000), user};
    }
};

TEST_F(SessionControllerTest, UserRecordDecidesTheStep)
{
    struct Case
    {
        UserDTO user;
        Kind expected;
    };
    // The phone is looked at before the name: without one, even a user called Ada gets NeedsPhone.
    // A name counts as missing when it is empty, so a single space is enough for Ready.
    const std::vector<Case> cases = {
        {makeUser(QString(), std::nullopt), Kind::NeedsPhone},
        {makeUser(QStringLiteral("Ada"), std::nullopt), Kind::NeedsPhone},
        {makeUser(QString(), QStringLiteral("+15550100001")), Kind::NeedsName},
        {makeUser(QStringLiteral(" "), QStringLiteral("+15550100001")), Kind::Ready},
    };
    for (const Case &c : cases) {
        api->devScript.push(session(QStringLiteral("tok"), c.user));
        // Each round signs in on top of the previous session, so the new user has to replace the
        // old one entirely.
        test::runTask(controller.signInDev(QStringLiteral("Ada")));
        EXPECT_EQ(controller.stateKind(), c.expected);
        EXPECT_EQ(controller.currentUser(), c.user);
    }
    EXPECT_EQ(controller.bearerToken(), QStringLiteral("tok"));
    ASSERT_TRUE(vault->stored);
    EXPECT_EQ(vault->stored->token, QStringLiteral("tok"));
    // The vault holds the user of the last round, which shows that later sign-ins overwrite the
    // record.
    EXPECT_EQ(json::decode<UserDTO>(vault->stored->userJSON).value(), cases.back().user);
}

TEST_F(SessionControllerTest, RestoreWithEmptyVaultSignsOut)
{
    test::runTask(controller.restore());
    EXPECT_EQ(controller.state(), State::signedOut());
    EXPECT_FALSE(controller.bearerToken());
    // Without a stored token there is nobody to ask about, so no request goes out.
    EXPECT_TRUE(api->calls.isEmpty());
}

// Stands in for a vault load that hangs on a prompt: it ends when the test resolves the one-shot,
// which has to outlive the task.
QCoro::Task<TokenVault::Loaded> waitForKeyring(OneShot<TokenVault::Loaded> *prompt)
{
    co_return co_await prompt->wait();
}

TEST_F(SessionControllerTest, AKeyringThatCannotBeReadSignsOutWithTheReasonAndKeepsTheStoredSession)
{
    storeSession(QStringLiteral("tok"), ada);
    OneShot<TokenVault::Loaded> prompt;
    vault->asyncLoad = [&prompt] {
        return waitForKeyring(&prompt);
    };
    auto restoring = controller.restore();

    // While the keyring asks the user, the app goes on and nothing is decided.
    test::spin(std::chrono::milliseconds(20));
    // The 20 ms of event loop gave a restore that does not wait for the load time to go wrong.
    EXPECT_FALSE(restoring.isReady());
    EXPECT_EQ(controller.stateKind(), Kind::Restoring);

    const QString reason = QStringLiteral("Your keyring stayed locked.");
    // No session but a reason: this is what sets a failed read apart from an empty vault, which
    // signs out without an error.
    prompt.resolve(TokenVault::Loaded{std::nullopt, reason});
    test::runTask(std::move(restoring));
    EXPECT_EQ(controller.stateKind(), Kind::SignedOut);
    EXPECT_EQ(controller.lastError(), reason);
    EXPECT_FALSE(controller.bearerToken());
    // Not signed out for good: the next launch that can read the keyring carries on.
    EXPECT_FALSE(vault->calls.contains(QStringLiteral("clear")));
    EXPECT_TRUE(vault->stored);
    EXPECT_TRUE(api->calls.isEmpty());
}

TEST_F(SessionControllerTest, RestoreShowsTheStoredUserBeforeMeAndKeepsItOffline)
{
    storeSession(QStringLiteral("tok-ada"), ada);
    // Parks the request, so the restore stays between showing the stored user and hearing from the
    // back end.
    api->hold = true;
    auto restoring = controller.restore();
    EXPECT_EQ(controller.state(), State::ready(ada)) << "shown before the back end answers";
    ASSERT_TRUE(test::runUntil([&] {
        return api->heldCount() == 1;
    }));
    // The answer may be queued this late because a held request takes it when it is released.
    api->meScript.fail(APIFailure::transport(QStringLiteral("offline")));
    api->releaseNext();
    test::runTask(std::move(restoring));
    // A lost connection says nothing about the token, so both the user and the token stay.
    EXPECT_EQ(controller.state(), State::ready(ada));
    EXPECT_EQ(controller.bearerToken(), QStringLiteral("tok-ada"));
    EXPECT_EQ(api->calls, QStringList{QStringLiteral("me tok-ada")});
    EXPECT_FALSE(controller.hasLastError()) << "restore failures are no sign-in errors";
}

TEST_F(SessionControllerTest, RestoreWithUnreadableUserAndServerFaultKeepsTheRecord)
{
    // Proper JSON, but the ID has the wrong type, so there is no user to show while the request is
    // out.
    vault->stored = StoredSession{QStringLiteral("tok"), QByteArray("{\"id\":7}")};
    api->meScript.fail(APIFailure::status(500));
    test::runTask(controller.restore());
    EXPECT_EQ(controller.state(), State::signedOut());
    // A 500 does not judge the token either. The screen shows signed out for want of a user, yet
    // token and record stay for another try.
    EXPECT_EQ(controller.bearerToken(), QStringLiteral("tok"));
    EXPECT_TRUE(vault->stored);
}

TEST_F(SessionControllerTest, RestoreWithUnreadableUserRewritesItFromMe)
{
    vault->stored = StoredSession{QStringLiteral("tok"), QByteArray("not json")};
    // The token alone is enough to repair the record: the user from the answer is shown and
    // written back.
    api->meScript.push(bob);
    test::runTask(controller.restore());
    EXPECT_EQ(controller.state(), State::ready(bob));
    EXPECT_EQ(json::decode<UserDTO>(vault->stored->userJSON).value(), bob);
}

TEST_F(SessionControllerTest, RestoreRejectedTokenRunsTheHookThenClears)
{
    storeSession(QStringLiteral("tok-ada"), ada);
    vault->calls.clear();
    // Writes into the hook's own list, so that one comparison proves the order of the two events.
    vault->onClear = [&] {
        hookLog.append(QStringLiteral("vault cleared"));
    };
    api->meScript.fail(APIFailure::status(401, QStringLiteral("invalid_token")));
    test::runTask(controller.restore());
    // The hook comes first, while the session's record still exists; clearing the vault before it
    // would swap the entries.
    EXPECT_EQ(hookLog, (QStringList{QStringLiteral("hook tok-ada"), QStringLiteral("vault cleared")}));
    EXPECT_EQ(controller.state(), State::signedOut());
    EXPECT_FALSE(controller.bearerToken());
    EXPECT_FALSE(vault->stored);
    // The notice tells the user that the session was ended for them, unlike a sign-out of their
    // own.
    EXPECT_EQ(controller.endedNotice(), SessionController::sessionEndedNotice());
}

TEST_F(SessionControllerTest, ARefusedTokenMidSessionSignsOutOnceWithTheNotice)
{
    api->devScript.push(session(QStringLiteral("tok-ada"), ada));
    test::runTask(controller.signInDev(QStringLiteral("Ada")));
    ASSERT_EQ(controller.state(), State::ready(ada));
    // Created after the sign-in, so the changes that led to Ready are not counted.
    QSignalSpy stateSpy(&controller, &SessionController::stateChanged);

    // A 401 for a token this session no longer uses says nothing about it.
    test::runTask(controller.endRejectedSession(QStringLiteral("tok-old")));
    EXPECT_EQ(controller.state(), State::ready(ada));

    // Every request in flight may be refused at once: the first ends the session, the rest find it ending.
    auto first = controller.endRejectedSession(QStringLiteral("tok-ada"));
    // Started before the first call has been run to its end, with the same token, as two refused
    // requests would do.
    auto second = controller.endRejectedSession(QStringLiteral("tok-ada"));
    test::runTask(std::move(first));
    test::runTask(std::move(second));
    // One hook entry and one state change for two calls: the second found the session already
    // ending and still finished normally.
    EXPECT_EQ(hookLog, QStringList{QStringLiteral("hook tok-ada")});
    EXPECT_EQ(controller.state(), State::signedOut());
    EXPECT_EQ(stateSpy.count(), 1);
    EXPECT_FALSE(controller.bearerToken());
    EXPECT_FALSE(vault->stored);
    EXPECT_EQ(controller.endedNotice(), SessionController::sessionEndedNotice());
    EXPECT_FALSE(controller.hasLastError()) << "the notice is no error of a sign-in step";

    // Signing in again puts the notice away; signing out on purpose never shows it.
    api->startScript.push({});
    test::runTask(controller.startPhoneSignIn(QStringLiteral("5550100001"), std::nullopt));
    EXPECT_TRUE(controller.endedNotice().isEmpty());
    // A new session is needed here, since the one before has ended and a sign-out needs something
    // to end.
    api->devScript.push(session(QStringLiteral("tok-ada-2"), ada));
    test::runTask(controller.signInDev(QStringLiteral("Ada")));
    api->logoutScript.push({});
    test::runTask(controller.signOut());
    EXPECT_TRUE(controller.endedNotice().isEmpty());
}

// Logs before it waits, so a test can tell that the hook has started and is now stuck. The shared
// pointer keeps the gate alive for as long as the coroutine needs it.
QCoro::Task<void> heldHook(QStringList *log, std::shared_ptr<OneShot<void>> gate, QString token)
{
    log->append(u"hook " + token);
    co_await gate->wait();
}

TEST_F(SessionControllerTest, SignOutDuringTheRestoreHookLeavesTheRestoreWithoutEffect)
{
    auto gate = std::make_shared<OneShot<void>>();
    // A controller of its own, because the fixture's one has a hook that returns at once and
    // leaves no gap to sign out in.
    SessionController slow(api, vault, [this, gate](QString token) {
        return heldHook(&hookLog, gate, std::move(token));
    });
    storeSession(QStringLiteral("tok-ada"), ada);
    api->meScript.fail(APIFailure::status(401));
    api->logoutScript.push({});
    auto restoring = slow.restore();
    // One entry in the log means that the restore has seen the 401 and now waits inside the hook,
    // with the vault not yet cleared.
    ASSERT_TRUE(test::runUntil([&] {
        return hookLog.size() == 1;
    }));
    auto signingOut = slow.signOut();
    // Opened after signOut has begun, so the restore wakes up in a session that another step has
    // taken over.
    gate->resolve();
    test::runTask(std::move(signingOut));
    test::runTask(std::move(restoring));
    // The single clear belongs to the sign-out. A restore that went on after its hook would clear
    // a second time, and could by then wipe a newer session.
    EXPECT_EQ(vault->calls.count(QStringLiteral("clear")), 1) << vault->calls.join(u',').toStdString();
    EXPECT_EQ(slow.state(), State::signedOut());
}

TEST_F(SessionControllerTest, ASecondRestoreMakesTheFirstResultVanish)
{
    storeSession(QStringLiteral("tok-ada"), ada);
    api->hold = true;
    auto first = controller.restore();
    storeSession(QStringLiteral("tok-bob"), bob);
    auto second = controller.restore();
    // Both requests have to be parked before the answers are queued, so that the order of release
    // decides who gets which.
    ASSERT_TRUE(test::runUntil([&] {
        return api->heldCount() == 2;
    }));
    // Both stored users have been shown by now, so any signal counted here would come from Ada's
    // late answer.
    QSignalSpy stateSpy(&controller, &SessionController::stateChanged);
    // Goes to the first request. The changed name would make it visible if the overtaken restore
    // applied its result.
    api->meScript.push(makeUser(QStringLiteral("Ada Renamed"), ada.phoneE164, 1));
    // Goes to the second request, which is the current one, so this refusal does count.
    api->meScript.fail(APIFailure::status(401));
    api->releaseNext();
    test::runTask(std::move(first));
    EXPECT_EQ(controller.state(), State::ready(bob)) << "the first result was applied";
    EXPECT_EQ(stateSpy.count(), 0);
    EXPECT_TRUE(hookLog.isEmpty());
    api->releaseNext();
    test::runTask(std::move(second));
    // The hook gets Bob's token, the one that was refused, and has no entry for Ada's.
    EXPECT_EQ(hookLog, QStringList{QStringLiteral("hook tok-bob")});
    EXPECT_EQ(controller.state(), State::signedOut());
}

TEST_F(SessionControllerTest, StartPhoneSignInOvertakenReturnsFalseAndLeavesBusyToTheLaterStep)
{
    api->hold = true;
    auto start = controller.startPhoneSignIn(QStringLiteral("+15550100001"), QStringLiteral("US"));
    // Overtakes the request for a code while that one is still held.
    auto verify = controller.verifyPhoneSignIn(QStringLiteral("+15550100001"), std::nullopt, QStringLiteral("123456"));
    ASSERT_TRUE(test::runUntil([&] {
        return api->heldCount() == 2;
    }));
    api->startScript.push({});
    api->verifyScript.push(session(QStringLiteral("tok"), ada));
    api->releaseNext();
    // False although the request itself succeeded: the result tells the caller whether this step
    // was still the current one.
    EXPECT_FALSE(test::runTask(std::move(start)));
    // If the overtaken step had reset busy on its way out, the controller would look idle with the
    // verification still running.
    EXPECT_TRUE(controller.busy());
    api->releaseNext();
    test::runTask(std::move(verify));
    EXPECT_FALSE(controller.busy());
    EXPECT_EQ(controller.state(), State::ready(ada));

    api->hold = false;
    api->startScript.push({});
    // The same call with nothing in its way returns true, so the false above came from being
    // overtaken.
    EXPECT_TRUE(test::runTask(controller.startPhoneSignIn(QStringLiteral("+15550100001"), std::nullopt)));
    EXPECT_EQ(controller.state(), State::ready(ada)) << "asking for a code changes no state";
}

TEST_F(SessionControllerTest, FailedStepsSetTheSentenceAndKeepTheState)
{
    struct Case
    {
        std::exception_ptr error;
        QString sentence;
    };
    // The sentence follows the kind of failure and the status; the extra code "rate_limited" makes
    // no difference. An exception that is no API failure shows its own text, as "disk on fire"
    // does.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(APIFailure::transport(QStringLiteral("refused"))),
         QStringLiteral("Can't reach the server. Check your connection.")},
        {std::make_exception_ptr(APIFailure::status(400)), QStringLiteral("That doesn't look like a valid number.")},
        {std::make_exception_ptr(APIFailure::status(401)), QStringLiteral("That code didn't work. Try again.")},
        {std::make_exception_ptr(APIFailure::status(429, QStringLiteral("rate_limited"))),
         QStringLiteral("Too many tries. Wait a bit, then try again.")},
        {std::make_exception_ptr(APIFailure::status(503)),
         QStringLiteral("Sign-in is down for a moment. Try again soon.")},
        {std::make_exception_ptr(APIFailure::status(418)), QStringLiteral("Something went wrong (HTTP 418).")},
        {std::make_exception_ptr(APIFailure::decoding(QStringLiteral("bad"))),
         QStringLiteral("The server's answer couldn't be read. Try again in a moment.")},
        {std::make_exception_ptr(std::runtime_error("disk on fire")), QStringLiteral("disk on fire")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SessionController::signInErrorMessage(c.error), c.sentence);
    }
    // Sends one status with its own sentence and one with the general sentence through a real
    // step, to show that the controller uses the same mapping.
    for (int status : {429, 418}) {
        api->verifyScript.fail(APIFailure::status(status));
        test::runTask(controller.verifyPhoneSignIn(QStringLiteral("+1"), std::nullopt, QStringLiteral("000000")));
        EXPECT_EQ(controller.lastError(),
                  SessionController::signInErrorMessage(std::make_exception_ptr(APIFailure::status(status))));
        EXPECT_FALSE(controller.busy());
        EXPECT_EQ(controller.state(), State::restoring());
    }
    api->devScript.push(session(QStringLiteral("tok"), ada));
    test::runTask(controller.signInDev(QStringLiteral("Ada")));
    EXPECT_FALSE(controller.hasLastError()) << "a new step clears the last error";
    // Fails a step inside a running session: the error is set, but the user stays signed in.
    api->nameScript.fail(APIFailure::status(400));
    test::runTask(controller.submitName(QStringLiteral("A")));
    EXPECT_EQ(controller.lastErrorText(), QStringLiteral("That doesn't look like a valid number."));
    EXPECT_EQ(controller.state(), State::ready(ada));
}

TEST_F(SessionControllerTest, SubmitWithoutSessionDoesNothingAtAll)
{
    QSignalSpy busySpy(&controller, &SessionController::busyChanged);
    QSignalSpy generationSpy(&controller, &SessionController::generationChanged);
    test::runTask(controller.submitName(QStringLiteral("Ada")));
    test::runTask(controller.submitPhone(QStringLiteral("+15550100001"), std::nullopt));
    EXPECT_TRUE(api->calls.isEmpty());
    // Neither signal fires, so the steps return before they touch busy or the generation, and a
    // call without a session disturbs nothing.
    EXPECT_EQ(busySpy.count(), 0);
    EXPECT_EQ(generationSpy.count(), 0);
}

TEST_F(SessionControllerTest, SubmitPhoneAndNameCompleteTheAccount)
{
    // With both phone and name missing, the account has to pass through NeedsPhone and then
    // NeedsName.
    api->devScript.push(session(QStringLiteral("tok"), makeUser(QString(), std::nullopt)));
    test::runTask(controller.signInDev(QString()));
    ASSERT_EQ(controller.stateKind(), Kind::NeedsPhone);
    // Each answer is a whole user, and the next step is worked out from it: a phone but no name
    // leads to NeedsName.
    api->setPhoneScript.push(makeUser(QString(), QStringLiteral("+15550100001")));
    test::runTask(controller.submitPhone(QStringLiteral("5550100001"), QStringLiteral("US")));
    EXPECT_EQ(controller.stateKind(), Kind::NeedsName);
    api->nameScript.push(ada);
    test::runTask(controller.submitName(QStringLiteral("Ada")));
    EXPECT_EQ(controller.state(), State::ready(ada));
    // The first call is the sign-in and is skipped. The number goes out as typed, next to its
    // region, and both requests carry the session's token.
    EXPECT_EQ(api->calls.mid(1),
              (QStringList{QStringLiteral("setPhone 5550100001 US tok"), QStringLiteral("updateDisplayName Ada tok")}));
    EXPECT_EQ(json::decode<UserDTO>(vault->stored->userJSON).value(), ada);
}

TEST_F(SessionControllerTest, SignOutClearsLocallyBeforeTheLogoutGoesOut)
{
    // A token whose claims name a user and a session, so the span identity is set and then cleared.
    const QString claims = QString::fromLatin1(
        QByteArray(R"({"sub":"00000000-0000-4000-8000-000000000001","sid":"00000000-0000-4000-8000-0000000000aa"})")
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // Three parts joined by dots, as in a JWT, with the claims in the middle as base64url without
    // padding.
    const QString token = u"eyJhbGciOiJub25lIn0." + claims + u".sig";
    api->devScript.push(session(token, ada));
    test::runTask(controller.signInDev(QStringLiteral("Ada")));
    EXPECT_TRUE(observability->authentication());

    api->hold = true;
    // The logout is made to fail, so that nothing checked below can depend on its success.
    api->logoutScript.fail(APIFailure::transport(QStringLiteral("offline")));
    auto signingOut = controller.signOut();
    // Once the logout request is parked, all local clearing has to be done already; the checks
    // that follow run at that moment.
    ASSERT_TRUE(test::runUntil([&] {
        return api->heldCount() == 1;
    }));
    EXPECT_EQ(hookLog, QStringList{u"hook " + token});
    // The request still carries the token, although the controller has already given it up.
    EXPECT_EQ(api->calls.last(), u"logout " + token);
    EXPECT_EQ(controller.state(), State::signedOut()) << "signed out before the logout request";
    EXPECT_FALSE(vault->stored);
    EXPECT_FALSE(controller.bearerToken());
    EXPECT_FALSE(observability->authentication());
    // Starts counting after the local sign-out, so it sees just what the failed logout adds.
    QSignalSpy stateSpy(&controller, &SessionController::stateChanged);
    api->releaseNext();
    test::runTask(std::move(signingOut));
    EXPECT_EQ(stateSpy.count(), 0) << "a failed logout changes nothing more";
    EXPECT_FALSE(controller.hasLastError());

    api->hold = false;
    test::runTask(controller.signOut()); // without a session: clears again, asks nobody
    // Still one logout: the second sign-out had no token to revoke.
    EXPECT_EQ(api->calls.count(QStringLiteral("logout ") + token), 1);
}

TEST_F(SessionControllerTest, EqualValuesNotifyNobody)
{
    storeSession(QStringLiteral("tok"), ada);
    QSignalSpy stateSpy(&controller, &SessionController::stateChanged);
    QSignalSpy tokenSpy(&controller, &SessionController::bearerTokenChanged);
    QSignalSpy errorSpy(&controller, &SessionController::lastErrorChanged);
    api->meScript.push(ada);
    test::runTask(controller.restore());
    EXPECT_EQ(stateSpy.count(), 1) << "restoring → ready once; the equal user from the back end is silent";
    // The token changes once, from none to "tok"; the back end's answer does not set it anew.
    EXPECT_EQ(tokenSpy.count(), 1);
    api->meScript.push(ada);
    // A second restore starts from Ready with the same record, so state and token are both set to
    // equal values and stay silent.
    test::runTask(controller.restore());
    EXPECT_EQ(stateSpy.count(), 1);
    EXPECT_EQ(tokenSpy.count(), 1);
    EXPECT_EQ(errorSpy.count(), 0);
}

TEST_F(SessionControllerTest, DestroyedWhileWaitingDropsTheResult)
{
    api->hold = true;
    // Held by a pointer so that the test can destroy it in the middle of a step. API and vault
    // belong to the fixture and live on.
    auto owned = std::make_unique<SessionController>(api, vault, SessionController::BeforeSignOut());
    auto step = owned->signInDev(QStringLiteral("Ada"));
    ASSERT_TRUE(test::runUntil([&] {
        return api->heldCount() == 1;
    }));
    owned.reset();
    // A successful answer on purpose: a controller that was still alive would store this session.
    api->devScript.push(session(QStringLiteral("tok"), ada));
    api->releaseNext();
    // The suspended step still has to wake up and finish, without touching the controller that is
    // gone.
    test::runTask(std::move(step));
    // An empty vault shows that the late session was dropped and not written through the shared
    // vault.
    EXPECT_FALSE(vault->stored);
}

} // namespace
} // namespace hv
