/*
 * Repeats the main vault scenarios against the desktop's Secret Service in place of the in-memory
 * store, to see that items are found, replaced and deleted there as the vaults expect. The vaults
 * write in the background, so a test waits for settled(), or for a task queued behind the writes,
 * before it checks the outcome. Items outlive the process, so TearDown removes those kept under
 * the test's own server key.
 */
#include "Platform/SecretServiceCredentialStore.h"
#include "Session/KeychainPendingFriendInviteVault.h"
#include "Session/KeychainTokenVault.h"
#include "support/SecretServiceProbe.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace hv {
namespace {

// The vaults against the desktop keyring itself (a private, unlocked gnome-keyring under scripts/test).
class KeyringVaultsTest : public ::testing::Test
{
protected:
    void SetUp() override { HV_REQUIRE_SECRET_SERVICE(); }
    void TearDown() override
    {
        // Tries two services with three groups, six items in all, then two invite items. Most were
        // never written by the test at hand, so the results of remove are ignored.
        for (const QString &service : {KeychainTokenVault::kCurrentService, kLegacyService}) {
            for (const auto &group :
                 {std::optional<QString>(), std::optional<QString>(kGroup), std::optional<QString>(kLegacyGroup)}) {
                store->remove(service, sessionAccount(), group);
            }
        }
        for (const auto &group : {std::optional<QString>(), std::optional<QString>(kGroup)}) {
            store->remove(KeychainPendingFriendInviteVault::kService, QStringLiteral("invite@") + key, group);
        }
    }

    // Has to match the account the vault builds from the key, or the direct reads and the cleanup
    // would address other items.
    QString sessionAccount() const { return QStringLiteral("session@") + key; }
    // Each call gives a new vault that shares only the store, so what it loads comes from there
    // and not from an earlier vault's memory.
    KeychainTokenVault vault() const
    {
        return KeychainTokenVault(key, kGroup, kLegacyGroup, KeychainTokenVault::legacyServices(), store);
    }

    const QString kGroup = QStringLiteral("TEAM.dev.hovella");
    const QString kLegacyGroup = QStringLiteral("TEAM.dev.pellam");
    const QString kLegacyService = QStringLiteral("dev.pellam.app.session");
    // Tests run in parallel against one keyring: every test uses a server key of its own.
    const QString key = u"test-" + QUuid::createUuid().toString(QUuid::WithoutBraces) + u":8000";
    std::shared_ptr<SecretServiceCredentialStore> store = std::make_shared<SecretServiceCredentialStore>();
    const StoredSession session{QStringLiteral("token"), QByteArray(R"({"id":"u"})")};
};

TEST_F(KeyringVaultsTest, SaveLoadClearRoundTrip)
{
    auto v = vault();
    EXPECT_FALSE(v.load());
    v.save(session); // returns at once; the keyring is written in the background
    test::runTask(v.settled());
    EXPECT_EQ(v.load(), session);
    EXPECT_EQ(vault().load(), session) << "a second vault for the same server sees it";
    const StoredSession replaced{QStringLiteral("token-2"), QByteArray("{}")};
    v.save(replaced);
    // Without this wait, the next load could run while the replacement is still being written.
    test::runTask(v.settled());
    EXPECT_EQ(v.load(), replaced);
    v.clear();
    test::runTask(v.settled());
    EXPECT_FALSE(v.load());
    // Asks the keyring directly: the item must be gone there, not merely forgotten by the vault.
    EXPECT_FALSE(store->read(KeychainTokenVault::kCurrentService, sessionAccount(), kGroup));
}

TEST_F(KeyringVaultsTest, SeededLegacyItemMigratesAndIsDeleted)
{
    const QByteArray legacyBytes = session.toJSON();
    ASSERT_TRUE(store->write(legacyBytes, kLegacyService, sessionAccount(), kLegacyGroup));
    EXPECT_EQ(vault().load(), session);
    // Nothing is awaited between the load and this read, so load must have finished the migration
    // when it returns.
    EXPECT_EQ(store->read(KeychainTokenVault::kCurrentService, sessionAccount(), kGroup), legacyBytes);
    EXPECT_FALSE(store->read(kLegacyService, sessionAccount(), kLegacyGroup));
}

TEST_F(KeyringVaultsTest, CorruptCurrentItemReadsAsNoneAndLeavesLegacy)
{
    ASSERT_TRUE(store->write("corrupt", KeychainTokenVault::kCurrentService, sessionAccount(), kGroup));
    ASSERT_TRUE(store->write(session.toJSON(), kLegacyService, sessionAccount(), kLegacyGroup));
    EXPECT_FALSE(vault().load());
    // The bytes are compared too, which shows that the legacy item was neither deleted nor
    // rewritten.
    EXPECT_EQ(store->read(kLegacyService, sessionAccount(), kLegacyGroup), session.toJSON());
}

TEST_F(KeyringVaultsTest, FriendInviteMoveDeletesOnlyTheCopyWithoutGroup)
{
    const QString account = QStringLiteral("invite@") + key;
    ASSERT_TRUE(store->write("invite-token", KeychainPendingFriendInviteVault::kService, account, std::nullopt));
    KeychainPendingFriendInviteVault invites(key, kGroup, store);
    EXPECT_EQ(invites.loadToken(), QStringLiteral("invite-token"));
    EXPECT_EQ(store->read(KeychainPendingFriendInviteVault::kService, account, kGroup), QByteArray("invite-token"));
    EXPECT_FALSE(store->read(KeychainPendingFriendInviteVault::kService, account, std::nullopt));
    // The copy without group is gone by now, so this token can come only from the group.
    EXPECT_EQ(invites.loadToken(), QStringLiteral("invite-token"));
    invites.clearToken();
    // An empty task that waits its turn behind the deletes of clearToken; once it is done, they
    // are too.
    test::runTask(store->inBackground([] {}));
    EXPECT_FALSE(invites.loadToken());
}

} // namespace
} // namespace hv
