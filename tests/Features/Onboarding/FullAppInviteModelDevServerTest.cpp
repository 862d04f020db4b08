#include "Features/Onboarding/FullAppInviteModel.h"
#include "Networking/Rest/APIClient.h"
#include "Session/PendingFriendInviteVault.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace hv::onboarding {
namespace {

class MemoryFriendInviteVault final : public PendingFriendInviteVault
{
public:
    std::optional<QString> loadToken() override { return token; }
    void saveToken(const QString &value) override { token = value; }
    void clearToken() override { token.reset(); }
    std::optional<QString> token;
};

struct Account
{
    QString token;
    QString id;
};

Account createUser(test::DevServer &server, const QString &name, const QString &phone)
{
    const QJsonObject body{{u"display_name"_s, name}, {u"phone"_s, phone}};
    const QJsonObject o = server.request("POST", u"/_test/users"_s, QJsonDocument(body).toJson()).json().object();
    return {o.value("token"_L1).toString(), o.value("user"_L1).toObject().value("id"_L1).toString()};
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

    FullAppInviteModel maker(api, nullptr);
    const FriendInviteDTO invite = test::runTask(maker.createFriendInvite(ada.token));
    ASSERT_FALSE(invite.token.isEmpty());

    auto vault = std::make_shared<MemoryFriendInviteVault>();
    {
        FullAppInviteModel signedOut(api, vault);
        test::runTask(signedOut.openLink(u"hovella://invite/f/"_s + invite.token));
        ASSERT_EQ(signedOut.phaseKind(), FullAppInviteModel::PhaseKind::FriendPreview) << signedOut.failureText().toStdString();
        EXPECT_FALSE(test::runTask(signedOut.acceptFriendInvite(std::nullopt)));
    }
    EXPECT_EQ(vault->token, invite.token);

    // The next launch, signed in.
    FullAppInviteModel model(api, vault);
    test::runTask(model.resumePendingFriendInvite());
    ASSERT_EQ(model.phaseKind(), FullAppInviteModel::PhaseKind::FriendPreview);
    EXPECT_EQ(std::get<FullAppInviteModel::FriendPreview>(model.phase()).invite.inviterName, u"Ada"_s);
    EXPECT_TRUE(test::runTask(model.acceptFriendInvite(bo.token)));
    EXPECT_EQ(std::get<FullAppInviteModel::FriendAccepted>(model.phase()).result.friendDisplayName, u"Ada"_s);
    EXPECT_FALSE(vault->token);

    const QJsonArray users = server.request("GET", u"/_test/state"_s).json().object().value("users"_L1).toArray();
    bool friends = false;
    for (const auto &entry : users) {
        const QJsonObject o = entry.toObject();
        if (o.value("user"_L1).toObject().value("id"_L1).toString() == bo.id)
            friends = o.value("friends"_L1).toArray().contains(ada.id);
    }
    EXPECT_TRUE(friends);
}

} // namespace
} // namespace hv::onboarding
