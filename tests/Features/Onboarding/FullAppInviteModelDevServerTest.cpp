/*
 * Plays the friend invite from link to friendship against a running devserver, with real API
 * calls. One user creates the link, a signed-out FullAppInviteModel opens it and is destroyed, and
 * a second model sharing the same vault picks the invite up as the next launch would. The first
 * test drives that model directly with a bearer token; the second goes through RootRouter, phone
 * sign-in and the sheet's button. Both end by reading the server's own state, so the friendship is
 * proved there and not just in the model's phase. Without a built devserver the tests are skipped.
 */
#include "Async/VirtualClock.h"
#include "Features/Onboarding/FullAppInviteModel.h"
#include "Features/Onboarding/PermissionGates.h"
#include "Features/Onboarding/RootRouter.h"
#include "Networking/Rest/APIClient.h"
#include "Session/PendingFriendInviteVault.h"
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
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

// Stands in for storage that lasts between launches: the tests hold it by shared pointer and pass
// it to one model after another, so the token outlives the model that saved it.
class MemoryFriendInviteVault final : public PendingFriendInviteVault
{
public:
    std::optional<QString> loadToken() override { return token; }
    void saveToken(const QString &value) override { token = value; }
    void clearToken() override { token.reset(); }
    std::optional<QString> token;
};

// The token signs requests as this user; the id is kept as text because it is compared with the
// ids in the server's JSON.
struct Account
{
    QString token;
    QString id;
};

Account createUser(test::DevServer &server, const QString &name, const QString &phone)
{
    const test::Member member = test::addMember(server, {name, phone});
    return {member.token, member.id().description()};
}

// Reads the friend ids out of the server's test state. A user the server does not list gives an
// empty list, the same as a user without friends.
QStringList friendsOf(test::DevServer &server, const QString &userID)
{
    QStringList ids;
    const QJsonArray users = server.request("GET", u"/_test/state"_s).json().object().value("users"_L1).toArray();
    for (const auto &entry : users) {
        const QJsonObject o = entry.toObject();
        if (o.value("user"_L1).toObject().value("id"_L1).toString() == userID) {
            for (const auto &f : o.value("friends"_L1).toArray())
                ids.append(f.toString());
        }
    }
    return ids;
}

// Full access from the start, so the contacts gate has nothing to ask for between sign-in and the
// ready account.
class GrantedContacts final : public ContactsAuthorizing
{
public:
    ContactsAccessStatus status() const override { return ContactsAccessStatus::Full; }
    QCoro::Task<ContactsAccessStatus> requestAccess() override { co_return ContactsAccessStatus::Full; }
};

// Wraps a plain value in a task that is already finished, for callbacks that must return one.
QCoro::Task<bool> answered(bool value)
{
    co_return value;
}

// A friend link opened while signed out, kept, reopened after sign-in and accepted on the devserver.
TEST(FullAppInviteModelDevServerTest, FriendLinkOpenedSignedOutMakesFriendsAfterSignIn)
{
    if (!test::DevServer::available())
        GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
    test::DevServer server;
    ASSERT_TRUE(server.start());
    QNetworkAccessManager network;
    auto api = std::make_shared<APIClient>(server.baseUrl(), &network);
    const Account ada = createUser(server, u"Ada"_s, u"+15550100001"_s);
    const Account bo = createUser(server, u"Bo"_s, u"+15550100002"_s);

    // This model only creates links, which needs no kept token, so it gets no vault.
    FullAppInviteModel maker(api, nullptr);
    const FriendInviteDTO invite = test::runTask(maker.createFriendInvite(ada.token));
    ASSERT_FALSE(invite.token.isEmpty());

    auto vault = std::make_shared<MemoryFriendInviteVault>();
    {
        // The scope ends this model before the next one is made, leaving the vault as the only
        // thing the two share.
        FullAppInviteModel signedOut(api, vault);
        test::runTask(signedOut.openLink(u"hovella://invite/f/"_s + invite.token));
        ASSERT_EQ(signedOut.phaseKind(), FullAppInviteModel::PhaseKind::FriendPreview) << signedOut.failureText().toStdString();
        // Without a bearer token the accept is refused, and the invite must remain in the vault
        // for later.
        EXPECT_FALSE(test::runTask(signedOut.acceptFriendInvite(std::nullopt)));
    }
    EXPECT_EQ(vault->token, invite.token);

    // The next launch, signed in.
    FullAppInviteModel model(api, vault);
    // No link is passed here: the token comes from the vault, and the preview is asked for again
    // from the server.
    test::runTask(model.resumePendingFriendInvite());
    ASSERT_EQ(model.phaseKind(), FullAppInviteModel::PhaseKind::FriendPreview);
    EXPECT_EQ(std::get<FullAppInviteModel::FriendPreview>(model.phase()).invite.inviterName, u"Ada"_s);
    // The link was made with Ada's token and is accepted with Bo's, so Ada is the friend named in
    // the result.
    EXPECT_TRUE(test::runTask(model.acceptFriendInvite(bo.token)));
    EXPECT_EQ(std::get<FullAppInviteModel::FriendAccepted>(model.phase()).result.friendDisplayName, u"Ada"_s);
    EXPECT_FALSE(vault->token);

    // Looks from Bo's side: his entry must list Ada's id. If Bo were missing from the state, the
    // flag would stay false and the test would fail.
    const QJsonArray users = server.request("GET", u"/_test/state"_s).json().object().value("users"_L1).toArray();
    bool friends = false;
    for (const auto &entry : users) {
        const QJsonObject o = entry.toObject();
        if (o.value("user"_L1).toObject().value("id"_L1).toString() == bo.id)
            friends = o.value("friends"_L1).toArray().contains(ada.id);
    }
    EXPECT_TRUE(friends);
}

// The next launch after a friend link was opened signed out: the window coming up brings the kept invite back,
// the sheet waits through sign-in, and once the account is ready "Add friend" makes the two friends.
TEST(FullAppInviteModelDevServerTest, KeptFriendInviteIsRedeemedThroughTheRootAfterSignIn)
{
    if (!test::DevServer::available())
        GTEST_SKIP() << "devserver binary not built (scripts/devserver-build)";
    test::DevServer server;
    ASSERT_TRUE(server.start());
    QNetworkAccessManager network;
    auto api = std::make_shared<APIClient>(server.baseUrl(), &network);
    const Account ada = createUser(server, u"Ada"_s, u"+15550100011"_s);
    const Account bo = createUser(server, u"Bo"_s, u"+15550100012"_s);
    FullAppInviteModel maker(api, nullptr);
    const FriendInviteDTO link = test::runTask(maker.createFriendInvite(ada.token));
    auto vault = std::make_shared<MemoryFriendInviteVault>();
    {
        FullAppInviteModel earlierRun(api, vault);
        test::runTask(earlierRun.openLink(u"hovella://invite/f/"_s + link.token));
    }
    ASSERT_EQ(vault->token, link.token);

    QTemporaryDir dir;
    const UserDefaults defaults = UserDefaults::atPath(dir.filePath(u"defaults.conf"_s));
    // The token vault starts empty, so restoring the session finds no account and the router ends
    // up at sign-in.
    SessionController session(api, std::make_shared<test::InMemoryTokenVault>(), {});
    ContactsGateModel contactsGate(std::make_shared<GrantedContacts>());
    NotificationsGateModel notificationsGate(defaults, [] { return answered(false); }, [] { return answered(true); });
    FullAppInviteModel invite(api, vault);
    RootRouter::Ports ports;
    // The router starts the session through this port; here that is the real restore().
    ports.start = [&session] { return session.restore(); };
    RootRouter router(&session, &contactsGate, &notificationsGate, &invite, defaults, std::make_shared<VirtualClock>(),
                      ports);
    router.appear();
    // The invite comes back independently of the session, so the preview and the sign-in screen
    // are awaited one after the other, in whichever order they arrive.
    ASSERT_TRUE(test::runUntil([&] { return invite.phaseKind() == FullAppInviteModel::PhaseKind::FriendPreview; }))
        << invite.failureText().toStdString();
    ASSERT_TRUE(test::runUntil([&] { return router.screen() == RootRouter::Screen::SignIn; }));
    // The model already counts as presented, while the router's own view of the invite holds the
    // sheet back until the account is ready.
    EXPECT_TRUE(invite.isPresented());
    EXPECT_FALSE(router.invite()->isPresented()) << "no sheet over the sign-in screens";

    // This is Bo's number without its country prefix, so together with US it signs in to the
    // account created above and bo.id stays the right one to check.
    ASSERT_TRUE(test::runTask(session.startPhoneSignIn(u"5550100012"_s, u"US"_s)));
    // No message is sent to read the code from, so it is fetched from the server's test endpoint.
    // It has to come after startPhoneSignIn, which makes the server issue it.
    const QString code = server.request("GET", u"/_test/sign-in-codes?number=5550100012&country=US"_s)
                             .json()
                             .object()
                             .value("latest"_L1)
                             .toObject()
                             .value("code"_L1)
                             .toString();
    test::runTask(session.verifyPhoneSignIn(u"5550100012"_s, u"US"_s, code));
    ASSERT_EQ(session.stateKind(), SessionController::StateKind::Ready);
    EXPECT_TRUE(router.invite()->isPresented());
    EXPECT_EQ(router.invite()->sheet()->headline(), u"Ada wants to add you"_s);

    // The button returns nothing to await, so the test watches the model's phase instead. The
    // bearer token comes from the session that has just signed in.
    router.invite()->sheet()->addFriend();
    ASSERT_TRUE(test::runUntil([&] { return invite.phaseKind() == FullAppInviteModel::PhaseKind::FriendAccepted; }))
        << invite.failureText().toStdString();
    EXPECT_EQ(router.invite()->sheet()->friendName(), u"Ada"_s);
    EXPECT_FALSE(vault->token) << "a redeemed invite leaves the vault";
    // Comparing the whole list also shows that Bo gained no other friend and that Ada is not
    // listed twice.
    EXPECT_EQ(friendsOf(server, bo.id), QStringList{ada.id});
}

} // namespace
} // namespace hv::onboarding
