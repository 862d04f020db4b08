/*
 * Runs the session controller through a real HTTP client against a development server started for
 * each test. Sessions reach the controller either through the vault, as if left by an earlier
 * launch, or through a phone sign-in. Tests set up trouble on the server, such as a delay, a
 * status or a garbled body, then run the controller's tasks and compare its state, its error text,
 * the vault and the tokens passed to the sign-out hook. Control requests to the server bypass the
 * controller, so they leave its session alone.
 */
#include "Networking/Rest/APIClient.h"
#include "Session/SessionController.h"
#include "support/DevServer.h"
#include "support/DevServerMembers.h"
#include "support/InMemoryTokenVault.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>

namespace hv {
namespace {

using State = SessionController::State;

// The token is taken by value so that the coroutine frame owns it. The list is a plain pointer and
// has to outlive the task.
QCoro::Task<void> logHookToken(QStringList *log, QString token)
{
    log->append(token);
    co_return;
}

// SessionController against the development back end over loopback.
class SessionControllerDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test meets the null
        // controller.
        if (!test::DevServer::available()) {
            GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
        }
        ASSERT_TRUE(server.start());
        // Client and controller are built here and not as plain members, since the client needs
        // the address of the started server.
        api = std::make_shared<APIClient>(server.baseUrl(), &network);
        controller = std::make_unique<SessionController>(api, vault, [this](QString token) {
            return logHookToken(&hookLog, std::move(token));
        });
    }

    struct Account
    {
        QString token;
        UserDTO user;
    };
    //! A user made directly on the server, with a session token.
    Account createUser(const QString &name, const QString &phone)
    {
        test::Member member = test::addMember(server, {name, phone});
        return Account{std::move(member.token), std::move(member.user)};
    }
    // Writes the vault without telling the controller, which picks the record up at its next
    // restore.
    void store(const Account &account) { vault->stored = StoredSession{account.token, json::encode(account.user)}; }
    void addFault(const QJsonObject &fault)
    {
        const QJsonObject body{{QStringLiteral("faults"), QJsonArray{fault}}};
        // A fatal assertion leaves this helper but not the calling test, which runs on without the
        // fault.
        ASSERT_EQ(server.request("POST", QStringLiteral("/_test/faults"), QJsonDocument(body).toJson()).status, 200);
    }
    // The part that the faults share; a test adds what its action needs, such as delay_ms or
    // status.
    static QJsonObject httpFault(const QString &path, const QString &action)
    {
        return {{QStringLiteral("scope"), QStringLiteral("http")},
                {QStringLiteral("path"), path},
                {QStringLiteral("action"), action}};
    }

    // Members are destroyed from the bottom up: the controller goes first, while the hook log, the
    // client and the network manager still exist, and the server goes last.
    test::DevServer server;
    QNetworkAccessManager network;
    std::shared_ptr<APIClient> api;
    std::shared_ptr<test::InMemoryTokenVault> vault = std::make_shared<test::InMemoryTokenVault>();
    QStringList hookLog;
    std::unique_ptr<SessionController> controller;
};

TEST_F(SessionControllerDevServerTest, RestoreShowsReadyBeforeMeReturnsAndStaysQuietOnTheEqualAnswer)
{
    const Account ada = createUser(QStringLiteral("Ada"), QStringLiteral("+15550100001"));
    store(ada);
    QJsonObject delay = httpFault(QStringLiteral("/v1/me"), QStringLiteral("delay"));
    delay.insert(QStringLiteral("delay_ms"), 300);
    addFault(delay);

    // The stored record keeps dates to the second, so the user read back differs from the back end's only there.
    const UserDTO storedAda = json::decode<UserDTO>(vault->stored->userJSON).value();
    // The call runs up to its first real wait before it returns, so the stored user can be checked
    // while the request is still out.
    auto restoring = controller->restore();
    EXPECT_EQ(controller->state(), State::ready(storedAda)) << "the stored user shows before the back end answers";
    EXPECT_EQ(hookLog.size(), 0);
    test::runTask(std::move(restoring));
    EXPECT_EQ(controller->state(), State::ready(ada.user));

    // The back end answering with the very user already shown notifies nobody.
    QSignalSpy stateSpy(controller.get(), &SessionController::stateChanged);
    test::runTask(controller->submitName(QStringLiteral("Ada")));
    EXPECT_EQ(controller->state(), State::ready(ada.user));
    EXPECT_EQ(stateSpy.count(), 0);

    const auto log = server.request("GET", QStringLiteral("/_test/requests?method=GET&path=/v1/me")).json().object();
    const QJsonArray requests = log.value(QStringLiteral("requests")).toArray();
    // One request in all: submitName took its user from its own answer and did not ask for /v1/me
    // again.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]
                  .toObject()
                  .value(QStringLiteral("headers"))
                  .toObject()
                  .value(QStringLiteral("Authorization"))
                  .toString(),
              test::DevServer::loggedBearer(ada.token));
}

TEST_F(SessionControllerDevServerTest, RevokedTokenRunsTheHookWithItAndClears)
{
    const Account ada = createUser(QStringLiteral("Ada"), QStringLiteral("+15550100001"));
    // Logging out behind the controller's back leaves a token in the vault that the server no
    // longer accepts.
    ASSERT_EQ(server.request("POST", QStringLiteral("/v1/auth/logout"), {}, ada.token.toUtf8()).status, 200);
    store(ada);
    test::runTask(controller->restore());
    // The hook still gets the refused token, although controller and vault have both dropped it by
    // the end.
    EXPECT_EQ(hookLog, QStringList{ada.token});
    EXPECT_EQ(controller->state(), State::signedOut());
    EXPECT_FALSE(controller->bearerToken());
    EXPECT_FALSE(vault->stored);
}

TEST_F(SessionControllerDevServerTest, ASecondRestoreMakesTheFirstResultVanish)
{
    const Account ada = createUser(QStringLiteral("Ada"), QStringLiteral("+15550100001"));
    const Account bob = createUser(QStringLiteral("Bob"), QStringLiteral("+15550100002"));
    QJsonObject delay = httpFault(QStringLiteral("/v1/me"), QStringLiteral("delay"));
    delay.insert(QStringLiteral("delay_ms"), 400);
    addFault(delay); // only the first /v1/me is held back

    QList<State> seen;
    // Connected before the first restore, since that one already reports the stored Ada during the
    // call.
    QObject::connect(controller.get(), &SessionController::stateChanged, [&] {
        seen.append(controller->state());
    });
    store(ada);
    auto first = controller->restore();
    store(bob);
    auto second = controller->restore();
    // Bob's restore is run to its end first; Ada's answer, held for 400 ms, then comes in for a
    // restore that has been overtaken.
    test::runTask(std::move(second));
    test::runTask(std::move(first));
    QList<UserID> seenUsers;
    for (const State &state : seen) {
        // A state without a user adds an empty ID, so an unexpected sign-out in between would show
        // up in the comparison.
        seenUsers.append(state.user ? state.user->id : UserID());
    }
    // Ada as stored, Bob as stored, then Bob as the back end knows him; Ada's late answer left no trace.
    EXPECT_EQ(seenUsers, (QList<UserID>{ada.user.id, bob.user.id, bob.user.id}));
    EXPECT_EQ(controller->state(), State::ready(bob.user));
    EXPECT_EQ(controller->bearerToken(), bob.token);
    EXPECT_EQ(vault->stored->token, bob.token);
}

TEST_F(SessionControllerDevServerTest, FailedVerificationShowsTheSentenceForItsStatus)
{
    struct Case
    {
        int status;
        QString sentence;
    };
    // Four statuses have a sentence of their own. The others share one that carries the number, so
    // 418 ends in "(HTTP 418)".
    const std::vector<Case> cases = {
        {400, QStringLiteral("That doesn't look like a valid number.")},
        {401, QStringLiteral("That code didn't work. Try again.")},
        {429, QStringLiteral("Too many tries. Wait a bit, then try again.")},
        {503, QStringLiteral("Sign-in is down for a moment. Try again soon.")},
        {418, QStringLiteral("Something went wrong (HTTP 418).")},
        {500, QStringLiteral("Something went wrong (HTTP 500).")},
    };
    for (const Case &c : cases) {
        QJsonObject fault = httpFault(QStringLiteral("/v1/auth/phone/verify"), QStringLiteral("status"));
        fault.insert(QStringLiteral("status"), c.status);
        // A fault is used up by one request, so each round adds its own.
        addFault(fault);
        test::runTask(
            controller->verifyPhoneSignIn(QStringLiteral("+15550100001"), std::nullopt, QStringLiteral("000000")));
        EXPECT_EQ(controller->lastError(), c.sentence) << c.status;
        EXPECT_FALSE(controller->busy());
        // No restore has run, so this is still the starting state; a failed sign-in step does not
        // move it.
        EXPECT_EQ(controller->state(), State::restoring());
    }

    QJsonObject garbled = httpFault(QStringLiteral("/v1/auth/phone/verify"), QStringLiteral("status"));
    garbled.insert(QStringLiteral("status"), 200);
    // Valid JSON under status 200, but the token is a number: the failure comes from decoding, not
    // from the status.
    garbled.insert(QStringLiteral("raw_body"), QStringLiteral("{\"token\":5}"));
    addFault(garbled);
    test::runTask(
        controller->verifyPhoneSignIn(QStringLiteral("+15550100001"), std::nullopt, QStringLiteral("000000")));
    EXPECT_EQ(controller->lastErrorText(),
              QStringLiteral("The server's answer couldn't be read. Try again in a moment."));

    // Nothing listens on the port of a server that was stopped.
    const QUrl gone = server.baseUrl();
    server.stop();
    SessionController offline(std::make_shared<APIClient>(gone, &network), vault, {});
    test::runTask(offline.verifyPhoneSignIn(QStringLiteral("+15550100001"), std::nullopt, QStringLiteral("000000")));
    EXPECT_EQ(offline.lastErrorText(), QStringLiteral("Can't reach the server. Check your connection."));
}

TEST_F(SessionControllerDevServerTest, PhoneSignInNameAndSignOut)
{
    const QString number = QStringLiteral("+15550100077");
    EXPECT_TRUE(test::runTask(controller->startPhoneSignIn(number, std::nullopt)));
    // The plus sign is written as %2B, because a bare one in a query can be read as a space.
    const auto codes =
        server.request("GET", QStringLiteral("/_test/sign-in-codes?number=%2B15550100077")).json().object();
    const QString code = codes.value(QStringLiteral("latest")).toObject().value(QStringLiteral("code")).toString();
    // A missing field would give an empty string; stopping here keeps that from looking like a
    // refused code.
    ASSERT_EQ(code.size(), 6);

    test::runTask(controller->verifyPhoneSignIn(number, std::nullopt, code));
    ASSERT_TRUE(controller->currentUser());
    EXPECT_EQ(controller->currentUser()->phoneE164, number);
    // Whether the new account already has a name is left to the server, so both ways to Ready are
    // accepted.
    if (controller->stateKind() == SessionController::StateKind::NeedsName) {
        test::runTask(controller->submitName(QStringLiteral("Grace")));
    }
    EXPECT_EQ(controller->stateKind(), SessionController::StateKind::Ready);
    ASSERT_TRUE(controller->bearerToken());
    // Copied now, because signing out clears it and the last check needs it.
    const QString token = *controller->bearerToken();
    ASSERT_TRUE(vault->stored);
    EXPECT_EQ(vault->stored->token, token);

    test::runTask(controller->signOut());
    EXPECT_EQ(hookLog, QStringList{token});
    EXPECT_EQ(controller->state(), State::signedOut());
    // Asked directly with the old token: a local sign-out alone would still get 200 here.
    EXPECT_EQ(server.request("GET", QStringLiteral("/v1/me"), {}, token.toUtf8()).status, 401)
        << "the token was revoked";
}

} // namespace
} // namespace hv
