#pragma once

// The app's composition root against the devserver, for tests of the shell: with nobody signed in yet, or with
// Ada signed in by phone and Bob, her friend, holding a session of his own on the server.
#include "Async/SystemClock.h"
#include "CoreModels/JSONCoding.h"
#include "Features/Parties/IncomingRings.h"
#include "Features/Parties/PartiesStore.h"
#include "Hovella/Composition/AppServices.h"
#include "Hovella/Composition/SignedInGraph.h"
#include "Hovella/Windows/WindowRouter.h"
#include "Platform/NotificationCenter.h"
#include "Session/SessionController.h"
#include "support/DevServer.h"
#include "support/DevServerMembers.h"
#include "support/InMemoryTokenVault.h"
#include "support/QuietNotificationCenter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>

namespace hv::test {

//! Leaves the current hang through the parties store, as the app's quit path does.
inline QCoro::Task<void> leaveThroughStore(QPointer<AppServices> services, std::stop_token token = {})
{
    SignedInGraph *home = services ? services->home() : nullptr;
    if (!home || !home->store())
        co_return;
    auto leaving = home->store()->leaveCurrentParty(std::move(token));
    co_await std::move(leaving);
}

inline QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

//! The app's composition root against the devserver, nobody signed in yet.
class AppFixture : public ::testing::Test
{
protected:
    //! Starts the devserver and the composition root; skips without the devserver.
    void SetUp() override
    {
        using namespace Qt::StringLiterals;
        if (!DevServer::available())
            GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
        ASSERT_TRUE(server.start({u"--fixed-code"_s, u"123456"_s}));
        AppServices::Environment environment;
        environment.network = &network;
        environment.clock = std::make_shared<SystemClock>();
        environment.tokenVault = std::make_shared<InMemoryTokenVault>();
        environment.notifications = std::make_shared<QuietNotificationCenter>();
        environment.migrateLegacyDefaults = false;
        environment.info = std::nullopt;
        customize(environment);
        const AppConfig config(server.baseUrl(), QUrl(), QString(), QUrl());
        services = std::make_unique<AppServices>(config, nullptr, &permissions, &router, std::move(environment));
        runTask(services->start());
    }
    void TearDown() override
    {
        services.reset();
        spin(std::chrono::milliseconds(200));
    }

    //! What a test adds to the composition root's environment before it is built (factories, transports).
    virtual void customize(AppServices::Environment &) { }

    UserID addUser(const QString &name, const QString &phone, bool session, QStringList friends = {})
    {
        return addMember(server, {name, phone, std::move(friends), session}).id();
    }
    //! Bob, with a session of his own on the server, and Ada, his friend, who signs in here by phone.
    void signInAda()
    {
        using namespace Qt::StringLiterals;
        bob = addUser(u"Bob"_s, u"+15550100002"_s, true);
        ada = addUser(u"Ada"_s, u"+15550100001"_s, false, {bob.description()});
        ASSERT_TRUE(runTask(services->session()->startPhoneSignIn(u"+15550100001"_s, std::nullopt)));
        runTask(services->session()->verifyPhoneSignIn(u"+15550100001"_s, std::nullopt, u"123456"_s));
        ASSERT_TRUE(runUntil([&] {
            return parties() && parties()->socket().isRealtime();
        }));
        permissions.refresh();
    }
    //! Ada signs in and opens a hang with Bob.
    void signInAndEnterHang()
    {
        signInAda();
        if (!HasFatalFailure())
            enterHang();
    }
    //! Ada opens a hang with Bob; the store's change signal says when she is in it.
    void enterHang()
    {
        using namespace Qt::StringLiterals;
        QSignalSpy current(services->home()->store()->changes(), &PartiesStoreChanges::currentChanged);
        runTask(parties()->createParty(u"Friday"_s, {bob}));
        ASSERT_TRUE(parties()->current()) << parties()->actions().actionErrorText().toStdString();
        EXPECT_GE(current.count(), 1);
    }
    PartiesStore *parties() const { return services && services->home() ? services->home()->partiesStore() : nullptr; }
    //! The payloads of the frames of `kind` that Ada's socket sent.
    QList<QJsonObject> sentPayloads(const QString &kind)
    {
        using namespace Qt::StringLiterals;
        const auto reply =
            server.request("GET", u"/_test/frames?dir=in&kind="_s + kind + u"&user_id="_s + uuidText(ada.rawValue()));
        QList<QJsonObject> payloads;
        for (const auto frame : reply.json().object().value(u"frames"_s).toArray())
            payloads << frame.toObject().value(u"json"_s).toObject().value(u"payload"_s).toObject();
        return payloads;
    }

    DevServer server;
    QNetworkAccessManager network;
    bool contactsFull = true;
    PermissionReadinessCoordinator permissions{[this] {
        return contactsFull;
    }};
    WindowRouter router{std::make_shared<SystemClock>()};
    std::unique_ptr<AppServices> services;
    UserID ada;
    UserID bob;
};

//! The app's composition root against the devserver with one user signed in, for tests of the shell around a
//! signed-in user: Ada signs in by phone; Bob, her friend, has a session of his own on the server.
class SignedInAppFixture : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        signInAda();
    }
};

} // namespace hv::test
