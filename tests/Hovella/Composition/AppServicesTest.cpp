/*
 * Exercises the composition root with a hand-driven clock, an in-memory token vault and a
 * switchable notification centre. The fixture builds a fresh root for each of its tests, which
 * then calls the root and moves time with pass(). Most outcomes are read from the number of
 * registration requests yielded, so a test fails on a missing request as well as on one too many.
 * The last test needs no fixture, since it calls static helpers only.
 */
#include "Async/VirtualClock.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Rings/PushDeviceRegistration.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Platform/NotificationCenter.h"
#include "Session/SessionController.h"
#include "support/InMemoryTokenVault.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QSignalSpy>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv {
namespace {

class SwitchableNotificationCenter final : public NotificationCenter
{
public:
    QCoro::Task<NotificationAuthorizationAnswer> requestAuthorization() override { co_return {grant, std::nullopt}; }
    QCoro::Task<NotificationAuthorizationStatus> authorizationStatus() override
    {
        // Independent of grant: this flag answers a status query, the other a permission request,
        // so a test can refuse one and leave the other allowed.
        co_return authorized ? NotificationAuthorizationStatus::Authorized : NotificationAuthorizationStatus::Denied;
    }
    bool authorized = true;
    bool grant = true;
};

// The composition root without a back end: signed out, so nothing goes over the network.
class AppServicesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppServices::Environment environment;
        environment.network = &network;
        environment.clock = clock;
        environment.tokenVault = std::make_shared<test::InMemoryTokenVault>();
        environment.notifications = notifications;
        environment.migrateLegacyDefaults = false;
        environment.info = std::nullopt;
        services = std::make_unique<AppServices>(AppConfig(QUrl(u"http://127.0.0.1:9"_s), QUrl(), QString(), QUrl()),
                                                 nullptr,
                                                 &permissions,
                                                 &router,
                                                 std::move(environment));
    }
    //! Alert-registration requests yielded so far.
    std::size_t requests() const { return services->alertRegistrationRequests().size(); }
    void pass(Clock::Duration d)
    {
        // The zero step gives work already due its turn at the present instant, so that a retry
        // just scheduled measures its delay from now and not from the end of d.
        clock->advance(0s);
        clock->advance(d);
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<SwitchableNotificationCenter> notifications = std::make_shared<SwitchableNotificationCenter>();
    QNetworkAccessManager network;
    bool contactsReady = false;
    // The lambda reads contactsReady at each check, so a test's change shows only once something
    // refreshes the coordinator.
    PermissionReadinessCoordinator permissions{[this] {
        return contactsReady;
    }};
    WindowRouter router{clock};
    // Declared last and so destroyed first: the root holds plain pointers to network, permissions
    // and router, which must outlive it.
    std::unique_ptr<AppServices> services;
};

TEST_F(AppServicesTest, StartupWithoutAStoredSessionIsReadyWithoutAGraph)
{
    QSignalSpy readySpy(services.get(), &AppServices::startupReadyChanged);
    test::runTask(services->start());
    EXPECT_TRUE(services->isStartupReady());
    EXPECT_FALSE(services->home());
    EXPECT_EQ(services->session()->stateKind(), SessionController::StateKind::SignedOut);
    EXPECT_EQ(services->devices()->generation(), 1u) << "the reconciliation synchronised the tokens";
    EXPECT_FALSE(services->devices()->isUploading());
    // The spy has counted since before the first start, so a total of one shows that starting
    // again announces nothing.
    test::runTask(services->start());
    EXPECT_EQ(readySpy.count(), 1);
}

TEST_F(AppServicesTest, RegistrationRetryAsksAgainAtOneFourAndTwelveSeconds)
{
    // The waits add up: 1 s, then 3 s more makes 4 s, then 8 s more makes 12 s. The split at 999
    // ms and 1 ms pins the first deadline exactly, and the final 60 s shows there is no fourth
    // request.
    services->scheduleAlertRegistrationRetry();
    pass(999ms);
    EXPECT_EQ(requests(), 0u);
    pass(1ms);
    EXPECT_EQ(requests(), 1u);
    pass(3s);
    EXPECT_EQ(requests(), 2u);
    pass(8s);
    EXPECT_EQ(requests(), 3u);
    pass(60s);
    EXPECT_EQ(requests(), 3u);
}

TEST_F(AppServicesTest, RegistrationSuccessCancelsThePendingRetry)
{
    services->scheduleAlertRegistrationRetry();
    pass(500ms);
    // The length is given because the token ends in a zero byte, at which a plain C string would
    // stop.
    services->registerAlertDeviceToken(QByteArray("\x0a\xff\x00", 3));
    // Runs past the last retry at 12 s, so a count of zero means the whole series was cancelled,
    // not just its first step.
    pass(30s);
    EXPECT_EQ(requests(), 0u);
    EXPECT_EQ(services->devices()->tokens().at(DeviceTokenKind::Alert), u"0aff00");
    EXPECT_FALSE(services->devices()->isUploading()) << "signed out: nothing to upload with";
}

TEST_F(AppServicesTest, RetryYieldsNothingWhileNotificationsAreRefused)
{
    notifications->authorized = false;
    services->scheduleAlertRegistrationRetry();
    pass(20s);
    EXPECT_EQ(requests(), 0u);
}

TEST_F(AppServicesTest, ActivationRefreshesTheContactsGateAndAsksForRegistration)
{
    QSignalSpy readySpy(&permissions, &PermissionReadinessCoordinator::readyChanged);
    contactsReady = true;
    services->handleActivation();
    // Runs what the activation started without moving time: the request comes at once, not after
    // the retry's first second.
    pass(0s);
    EXPECT_TRUE(permissions.isReady());
    EXPECT_EQ(readySpy.count(), 1);
    EXPECT_EQ(requests(), 1u);
    permissions.refresh();
    EXPECT_EQ(readySpy.count(), 1) << "an equal status notifies nobody";

    // The status still says authorized, so the unchanged count comes from the refused grant alone.
    notifications->grant = false;
    EXPECT_FALSE(test::runTask(services->requestAlertAuthorization()));
    EXPECT_EQ(requests(), 1u);
}

TEST(AppServicesScopeTest, ScopeKeyAndDeviceTokenText)
{
    EXPECT_EQ(AppServices::scopeKey(QUrl(u"http://127.0.0.1:8000"_s)), u"127.0.0.1:8000");
    // A port the URL leaves out is written as 0; the scheme's usual 443 is not filled in.
    EXPECT_EQ(AppServices::scopeKey(QUrl(u"https://api.example.com"_s)), u"api.example.com:0");
    EXPECT_EQ(AppServices::scopeKey(QUrl(u"file:///tmp/x"_s)), u"local:0");
    EXPECT_EQ(AppServices::deviceTokenText(QByteArray("\x0a\xff\x00", 3)), u"0aff00");
}

} // namespace
} // namespace hv
