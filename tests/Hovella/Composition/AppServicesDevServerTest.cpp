/*
 * Runs AppServices against a development server process, from a restored or phone-code session to
 * the signed-in graph, its socket and rings, and the graph's shutdown. A test plants a stored
 * session or signs in after start(), and then watches the server's request log, the vault and the
 * fixture's log of metrics and shutdown lines. Much of the work finishes on later turns of the
 * event loop, so results are awaited with runUntil or runTask. The graph is replaced on a change
 * of user, so the store and rings are looked up afresh through the services.
 */
#include "Async/Detach.h"
#include "Async/SystemClock.h"
#include "CoreModels/JSONCoding.h"
#include "CoreModels/Uuid.h"
#include "Features/Parties/IncomingRings.h"
#include "Features/Parties/IncomingRingsTestPeer.h"
#include "Features/Parties/PartiesStore.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/GraphPartiesStore.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Rings/PushDeviceRegistration.h"
#include "Hovella/Rings/RemotePushIntake.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Networking/Rest/APIClient.h"
#include "Platform/NotificationCenter.h"
#include "Session/SessionController.h"
#include "Session/StoredSession.h"
#include "support/DevServer.h"
#include "support/DevServerMembers.h"
#include "support/InMemoryTokenVault.h"
#include "support/PrivateDBus.h"
#include "support/QuietNotificationCenter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

//! The app's parties store, telling the test how each graph was shut down.
class RecordingPartiesStore final : public GraphPartiesStore
{
public:
    RecordingPartiesStore(SignedInGraphFactories::PartiesInputs inputs, QStringList *log)
        : GraphPartiesStore(std::move(inputs))
        , m_log(log)
    { }
    void shutdown(QString reason) override
    {
        // Logged first because the next line moves the reason away; afterwards its text could no
        // longer be relied on.
        m_log->append(u"shutdown " + reason);
        GraphPartiesStore::shutdown(std::move(reason));
    }

private:
    QStringList *m_log;
};

// Counts only after start() has come back, so the counter tells how many callers were released.
// Both pointers are kept across the suspension, so what they point to has to outlive the task.
QCoro::Task<void> startAndCount(AppServices *services, int *returned)
{
    co_await services->start();
    ++*returned;
}

// The composition root against the development back end over loopback.
class AppServicesDevServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::DevServer::available()) {
            GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
        }
        // The fixed code is the one signIn() enters, so no test has to read a code that was sent
        // out. If this fails or the test is skipped above, the body does not run but TearDown
        // still does, with services still null.
        ASSERT_TRUE(server.start({QStringLiteral("--fixed-code"), QStringLiteral("123456")}));
    }
    void TearDown() override
    {
        // Cancelled tasks end on later turns of the loop: let them, so nothing is left suspended.
        services.reset();
        test::spin(std::chrono::milliseconds(200));
    }
    // Needs the running server, whose address goes into the configuration. It only constructs the
    // services; restoring a session waits for start(), so a test can still prepare or spy on
    // things in between.
    void build()
    {
        AppServices::Environment environment;
        environment.network = &network;
        environment.clock = std::make_shared<SystemClock>();
        // The vault is shared with the test, which can plant a session before start() and see
        // afterwards whether it was erased.
        environment.tokenVault = vault;
        environment.notifications = std::make_shared<test::QuietNotificationCenter>();
        environment.migrateLegacyDefaults = false;
        environment.info = std::nullopt;
        environment.observability = observability;
        // Puts the recording store in place of the plain one, so each graph's shutdown reason
        // lands in the same log as the metrics lines below and their order can be compared.
        environment.home.partiesStore = [this](SignedInGraphFactories::PartiesInputs inputs) {
            return GraphPartiesStore::built(std::make_unique<RecordingPartiesStore>(std::move(inputs), &log));
        };
        environment.home.configureMetrics = [this](std::optional<UserID> identity, std::shared_ptr<TelemetrySink>) {
            log.append(identity ? u"metrics " + identity->description() : QStringLiteral("metrics none"));
        };
        const AppConfig config(server.baseUrl(), QUrl(), QString(), QUrl());
        services = std::make_unique<AppServices>(config, nullptr, &permissions, &router, std::move(environment));
    }
    // Makes a member on the server and stores its token and encoded user as an earlier run would
    // have left them. Called before start(), it leads to a restore instead of a sign-in.
    UserDTO storeUser(const QString &name, const QString &phone)
    {
        const test::Member member = test::addMember(server, {name, phone});
        vault->stored = StoredSession{member.token, json::encode(member.user)};
        return member.user;
    }
    //! Signs in through the session controller by phone and code, as an existing named user: ready at once.
    void signIn(const QString &name, const QString &phone)
    {
        // A failed ASSERT leaves only this helper, not the test that called it, which is why
        // callers assert home() again afterwards.
        ASSERT_FALSE(test::addMember(server, {name, phone, {}, false}).id().rawValue().isNull());
        ASSERT_TRUE(test::runTask(services->session()->startPhoneSignIn(phone, std::nullopt)));
        test::runTask(services->session()->verifyPhoneSignIn(phone, std::nullopt, u"123456"_s));
        ASSERT_EQ(services->session()->stateKind(), SessionController::StateKind::Ready);
    }
    // Counts what reached the server since it started, not what the client meant to send. A reply
    // without a "requests" array counts as 0.
    int requestCount(const QString &method, const QString &path)
    {
        const auto reply = server.request("GET", u"/_test/requests?method="_s + method + u"&path=" + path);
        return reply.json().object().value(QStringLiteral("requests")).toArray().size();
    }
    // Null while no graph exists. Call it anew inside each wait instead of keeping the pointer,
    // since a sign-out or a change of user takes the graph and its store away.
    PartiesStore *store() const { return services->home() ? services->home()->partiesStore() : nullptr; }
    IncomingRings *rings() const { return services->home() ? services->home()->incomingRings() : nullptr; }
    // Fresh identifiers on each call keep one ring from passing for another. The expiry is cut to
    // whole milliseconds: a clock reading of 10.1234567 s gives 40.123 s, in step with the 30
    // seconds stated beside it.
    RingEventDTO ring() const
    {
        RingEventDTO r;
        r.partyID = PartyID(QUuid::createUuid());
        r.sessionID = SessionID(QUuid::createUuid());
        r.attemptID = QUuid::createUuid();
        r.partyName = QStringLiteral("Friday");
        r.expiresInSecs = 30;
        r.expiresAt = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() + 30s);
        return r;
    }

    test::DevServer server;
    QNetworkAccessManager network;
    std::shared_ptr<test::InMemoryTokenVault> vault = std::make_shared<test::InMemoryTokenVault>();
    PermissionReadinessCoordinator permissions{[] {
        return true;
    }};
    WindowRouter router{std::make_shared<SystemClock>()};
    QStringList log;
    std::shared_ptr<ObservabilityState> observability = std::make_shared<ObservabilityState>(QUuid::createUuid());
    // Last, so that it would be destroyed first: it is given pointers to the network manager,
    // permissions and router, and callbacks that write to the log.
    std::unique_ptr<AppServices> services;
};

TEST_F(AppServicesDevServerTest, ThreeConcurrentStartsRestoreOnceAndBuildOneRunningGraph)
{
    const UserDTO ada = storeUser(QStringLiteral("Ada"), QStringLiteral("+15550100001"));
    build();
    int returned = 0;
    for (int i = 0; i < 3; ++i) {
        // Each detached call runs until it first has to wait, and the server's reply can arrive
        // only once the loop turns below. All three starts are therefore under way before any
        // restore can finish.
        detach(startAndCount(services.get(), &returned));
    }
    ASSERT_TRUE(test::runUntil([&] {
        return returned == 3;
    }));
    EXPECT_TRUE(services->isStartupReady());
    EXPECT_EQ(requestCount(QStringLiteral("GET"), QStringLiteral("/v1/me")), 1);
    ASSERT_TRUE(services->home());
    EXPECT_EQ(services->home()->viewerID(), ada.id);
    EXPECT_TRUE(services->home()->isRunning());
    // The whole log is compared, so a second metrics line or any shutdown would fail here.
    EXPECT_EQ(log, QStringList{u"metrics " + ada.id.description()});
    // The graph's store opens the signaling channel of the signed-in user.
    EXPECT_TRUE(test::runUntil([&] {
        return store() && store()->socket().isRealtime();
    }));

    // A later start returns at once without restoring again.
    test::runTask(services->start());
    EXPECT_EQ(requestCount(QStringLiteral("GET"), QStringLiteral("/v1/me")), 1);
}

TEST_F(AppServicesDevServerTest, SignInBuildsOneGraphAndAUserSwitchShutsItDownAsIdentityChanged)
{
    build();
    test::runTask(services->start());
    EXPECT_FALSE(services->home());
    // Created after start(), so the count below covers the sign-in alone.
    QSignalSpy homeSpy(services.get(), &AppServices::homeChanged);

    signIn(u"Ada"_s, u"+15550100001"_s);
    ASSERT_TRUE(services->home());
    const UserID ada = services->home()->viewerID();
    EXPECT_EQ(homeSpy.count(), 1);
    EXPECT_TRUE(services->home()->isRunning());

    // Signs in over Ada's session without signing out first; this is what makes the shutdown
    // reason identityChanged and not signout.
    signIn(u"Bob"_s, u"+15550100002"_s);
    ASSERT_TRUE(services->home());
    const UserID bob = services->home()->viewerID();
    EXPECT_NE(bob, ada);
    // The order matters: Ada's store is shut down and the metrics lose their identity before Bob's
    // are configured, so the two users' graphs do not overlap in the log.
    EXPECT_EQ(log,
              (QStringList{u"metrics " + ada.description(),
                           QStringLiteral("shutdown identityChanged"),
                           QStringLiteral("metrics none"),
                           u"metrics " + bob.description()}));
}

TEST_F(AppServicesDevServerTest, RequestsSocketAndSessionShareTheOneTelemetryState)
{
    const UserDTO ada = storeUser(QStringLiteral("Ada"), QStringLiteral("+15550100001"));
    build();
    test::runTask(services->start());
    // Once the socket is realtime its upgrade request has reached the server, so the log read
    // below can be expected to contain /v1/ws.
    ASSERT_TRUE(test::runUntil([&] {
        return store() && store()->socket().isRealtime();
    }));
    // The restored session's identity is the one spans are stamped with.
    ASSERT_TRUE(observability->authentication());
    EXPECT_EQ(observability->authentication()->userID, ada.id.rawValue());

    const auto logged =
        server.request("GET", u"/_test/requests?since=0"_s).json().object().value("requests"_L1).toArray();
    QStringList paths;
    for (const auto &entry : logged) {
        const QJsonObject request = entry.toObject();
        paths << request.value("path"_L1).toString();
        const QJsonObject headers = request.value("headers"_L1).toObject();
        QString installation;
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            // HTTP header names ignore case, and the log may give a value as a string or as an
            // array, of which the first entry is taken. A request without the header leaves the
            // text empty and fails the comparison.
            if (it.key().compare("X-Hovella-Installation-ID"_L1, Qt::CaseInsensitive) == 0) {
                installation = (it.value().isArray() ? it.value().toArray().first() : it.value()).toString();
            }
        }
        EXPECT_EQ(installation, uuidLowerText(observability->installationID()))
            << request.value("path"_L1).toString().toStdString();
    }
    EXPECT_TRUE(paths.contains(u"/v1/me"_s));
    EXPECT_TRUE(paths.contains(u"/v1/ws"_s)) << "the socket's upgrade request carries it too";

    test::runTask(services->session()->signOut());
    EXPECT_FALSE(observability->authentication());
}

// Catches the refusal so that the task ends normally and the test can go on to watch its effects.
// The flag stays false after a success or any status but 401. The token is taken by value so that
// it lives as long as the suspended task.
QCoro::Task<void> listParties(std::shared_ptr<APIClient> api, QString token, bool *refused)
{
    try {
        co_await api->parties(std::move(token));
    } catch (const APIFailure &failure) {
        *refused = failure.httpStatus() == 401;
    }
}

TEST_F(AppServicesDevServerTest, ARequestRefusedMidSessionSignsOutWithTheNotice)
{
    build();
    test::runTask(services->start());
    signIn(u"Ada"_s, u"+15550100001"_s);
    ASSERT_TRUE(services->home());
    // Copied now, because the session drops its token when it ends and both requests below need
    // it.
    const QString token = services->session()->bearerToken().value();

    // The back end forgets the session, as one restarted without its sessions does; the next request of any
    // feature finds out.
    ASSERT_EQ(server.request("POST", u"/v1/auth/logout"_s, {}, token.toUtf8()).status, 200);
    bool refused = false;
    test::runTask(listParties(services->api(), token, &refused));
    ASSERT_TRUE(refused);
    // The refused call returning does not mean the session has ended yet, so the state is awaited
    // before the notice, vault and graph are checked.
    ASSERT_TRUE(test::runUntil([&] {
        return services->session()->stateKind() == SessionController::StateKind::SignedOut;
    }));
    EXPECT_EQ(services->session()->endedNotice(), SessionController::sessionEndedNotice());
    EXPECT_FALSE(services->session()->bearerToken());
    EXPECT_FALSE(vault->stored);
    EXPECT_FALSE(services->home());
    EXPECT_TRUE(log.contains(u"shutdown signout"_s)) << log.join(u", "_s).toStdString();
}

TEST_F(AppServicesDevServerTest, PushRingAfterSignOutAndSignInReachesTheNewGraph)
{
    storeUser(QStringLiteral("Ada"), QStringLiteral("+15550100001"));
    build();
    test::runTask(services->start());
    ASSERT_TRUE(services->home());
    ASSERT_TRUE(test::runUntil([&] {
        return store() && store()->socket().isRealtime();
    }));

    test::runTask(services->session()->signOut());
    EXPECT_FALSE(services->home());
    EXPECT_TRUE(log.contains(QStringLiteral("shutdown signout")));
    // The path is matched as text, so the identifier must be in upper case here, unlike the
    // lower-case one compared in the installation header.
    EXPECT_EQ(
        requestCount(QStringLiteral("DELETE"),
                     u"/v1/devices/"_s + QString::fromStdString(uuidUpperText(services->api()->pushInstallationID()))),
        1)
        << "sign-out withdraws this installation";

    signIn(u"Bea"_s, u"+15550100003"_s);
    ASSERT_TRUE(services->home());
    const RingEventDTO pushed = ring();
    test::runTask(services->receivePushRing(pushed));
    // Handing the ring to the services does not settle it: it stays pending until the cancel
    // further down, even while the new graph is showing it.
    EXPECT_TRUE(services->hasPendingPushRings());
    ASSERT_TRUE(test::runUntil([&] {
        return rings() && rings()->incomingRing() == pushed;
    }));
    EXPECT_TRUE(peerOf(*rings()).externallyReportedAttempts().contains(pushed.attemptID));

    // The store's cancel settles the attempt at the hub.
    test::runTask(services->home()->store()->handleRingCancel(
        RingCancelDTO(pushed.partyID, pushed.sessionID, QStringLiteral("declined"), pushed.attemptID)));
    EXPECT_FALSE(services->hasPendingPushRings());
    EXPECT_FALSE(rings()->incomingRing().has_value());
}

// Only the attempt and the expiry vary, so two payloads with one attempt describe the same ring.
// The expiry lies 60 seconds ahead to keep the ring current while the test runs. Both places are
// filled by a single arg() call, which does not search inserted text for further markers.
QByteArray ringPayload(const QUuid &attempt)
{
    const QString text = uR"({"aps":{"alert":{"title":"Ada is calling"}},"type":"ring",
        "party_id":"6F1C1E2A-0000-4000-8000-000000000001","session_id":"6F1C1E2A-0000-4000-8000-000000000002",
        "attempt_id":"%1","caller_user_id":"6F1C1E2A-0000-4000-8000-000000000004","expires_at":"%2",
        "party_name":"Friday","caller_display_name":"Ada","generation":7})"_s;
    const auto expiresAt =
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() + 60s);
    return text.arg(attempt.toString(QUuid::WithoutBraces).toUpper(), QString::fromStdString(formatRFC3339(expiresAt)))
        .toUtf8();
}

TEST_F(AppServicesDevServerTest, InjectedPushReachesTheStoreOncePerAttempt)
{
    if (!test::PrivateDBus::available()) {
        GTEST_SKIP() << "dbus-daemon not installed";
    }
    // Declared before the intake and injector, so the bus outlives both of them.
    test::PrivateDBus bus;
    ASSERT_TRUE(bus.start());
    storeUser(u"Ada"_s, u"+15550100001"_s);
    build();
    test::runTask(services->start());
    RemotePushIntake intake(services.get());
    DebugPushInjector injector(&intake);
    ASSERT_TRUE(injector.registerOn(bus.connect(u"app"_s)));

    const QUuid attempt = QUuid::createUuid();
    QDBusConnection tester = bus.connect(u"tester"_s);
    // Asynchronous calls without introspection: the injector answers on this very thread.
    const auto inject = [&tester](const QString &payload) {
        QDBusMessage call = QDBusMessage::createMethodCall(u"dev.hovella.app"_s,
                                                           QString::fromLatin1(DebugPushInjector::kObjectPath),
                                                           u"dev.hovella.Debug"_s,
                                                           u"InjectRemoteNotification"_s);
        call << payload;
        QDBusPendingReply<bool> reply = tester.asyncCall(call);
        EXPECT_TRUE(test::runUntil([&reply] {
            return reply.isFinished();
        }));
        return reply;
    };
    QDBusPendingReply<bool> accepted = inject(QString::fromUtf8(ringPayload(attempt)));
    // Tells a D-Bus error from an answer of false: reading the value of a failed reply would also
    // give false and hide the cause.
    ASSERT_TRUE(accepted.isValid()) << accepted.error().message().toStdString();
    EXPECT_TRUE(accepted.value());
    ASSERT_TRUE(test::runUntil([&] {
        return rings() && rings()->incomingRing() && rings()->incomingRing()->attemptID == attempt;
    }));
    EXPECT_TRUE(services->hasPendingPushRings());

    // This payload is built anew with a later expiry, so it is refused for its attempt identifier
    // and not for being the same text.
    EXPECT_FALSE(test::runTask(intake.ingestText(ringPayload(attempt)))) << "an attempt is taken in once";
    EXPECT_FALSE(test::runTask(intake.ingestText("{\"type\":\"ring\"}"))) << "malformed";
    EXPECT_FALSE(inject(u"not json"_s).value());
}

} // namespace
} // namespace hv
