/*
 * Runs the blob vault and the pending-invite vault against an in-memory credential store that
 * records its calls and can be told to fail. An item is addressed by service, account and optional
 * access group. The invite vault reads its group first, then the item without group, and moves
 * what it finds there into the group. Vault and helpers share one store, so a test can plant an
 * item, run the vault and look at what is left.
 */
#include "Session/KeychainDataVault.h"
#include "Session/KeychainPendingFriendInviteVault.h"
#include "support/InMemoryCredentialStore.h"
#include "support/MessageCapture.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::InMemoryCredentialStore;

const QString kInviteService = QStringLiteral("dev.hovella.app.pending-friend-invite");
// The vault builds this account as "invite@" plus the server key; the helpers must use the same
// string or they would look at another item.
const QString kInviteAccount = QStringLiteral("invite@127.0.0.1:8000");
const QString kVaultGroup = QStringLiteral("TEAM.dev.hovella");

TEST(KeychainDataVaultTest, KeepsABlobAndLogsAFailedSave)
{
    auto store = std::make_shared<InMemoryCredentialStore>();
    KeychainDataVault vault(KeychainDataVault::kSpotifyService, KeychainDataVault::kSpotifyAccount, kVaultGroup, store);
    EXPECT_FALSE(vault.load());
    vault.save("record");
    // The literals pin the stored names: if the constants changed, items already saved would no
    // longer be found.
    EXPECT_EQ(store->read(QStringLiteral("dev.hovella.app.spotify"), QStringLiteral("oauth"), kVaultGroup),
              QByteArray("record"));
    EXPECT_EQ(vault.load(), QByteArray("record"));
    vault.clear();
    EXPECT_FALSE(vault.load());

    store->failWrites = true;
    test::MessageCapture messages;
    vault.save("record");
    EXPECT_TRUE(messages.contains(QStringLiteral("KeychainDataVault: save failed for dev.hovella.app.spotify")));
}

class PendingFriendInviteVaultTest : public ::testing::Test
{
protected:
    std::shared_ptr<InMemoryCredentialStore> store = std::make_shared<InMemoryCredentialStore>();
    // Members are initialised in the order they are declared, so store has to stay above the vault
    // that takes it.
    KeychainPendingFriendInviteVault vault{QStringLiteral("127.0.0.1:8000"), kVaultGroup, store};

    // This goes through the store and is recorded as a call, so tests that count calls do so
    // before using it or clear the list first.
    std::optional<QByteArray> item(const std::optional<QString> &group) const
    {
        return store->read(kInviteService, kInviteAccount, group);
    }
    // Writes straight into the map, past the recorded calls and the failure switches.
    void seed(const std::optional<QString> &group, const QByteArray &bytes)
    {
        store->items[InMemoryCredentialStore::key(kInviteService, kInviteAccount, group)] = bytes;
    }
};

TEST_F(PendingFriendInviteVaultTest, MovesATokenWithoutGroupIntoTheGroup)
{
    seed(std::nullopt, "tok-1");
    EXPECT_EQ(vault.loadToken(), QStringLiteral("tok-1"));
    EXPECT_EQ(item(kVaultGroup), QByteArray("tok-1"));
    EXPECT_FALSE(item(std::nullopt));

    store->calls.clear();
    EXPECT_EQ(vault.loadToken(), QStringLiteral("tok-1"));
    // The one call is the read in the group; a second would mean the vault still looked for a copy
    // without group.
    EXPECT_EQ(store->calls.size(), 1) << "the next load finds it at once: " << store->calls.join(u'|').toStdString();
}

TEST_F(PendingFriendInviteVaultTest, FailedMoveStillReturnsTheTokenAndKeepsTheCopy)
{
    seed(std::nullopt, "tok-1");
    // Only writes to the group fail. The old copy may be deleted only after the new one is
    // written, or the token would be lost here.
    store->failWritesFor = {kVaultGroup};
    EXPECT_EQ(vault.loadToken(), QStringLiteral("tok-1"));
    EXPECT_EQ(item(std::nullopt), QByteArray("tok-1"));
}

TEST_F(PendingFriendInviteVaultTest, SaveFallsBackToNoGroupAndClearRemovesBoth)
{
    vault.saveToken(QStringLiteral("tök"));
    // The umlaut shows the encoding: three characters are stored as four UTF-8 bytes.
    EXPECT_EQ(item(kVaultGroup), QStringLiteral("tök").toUtf8());
    vault.saveToken(QStringLiteral("tök-2"));
    EXPECT_EQ(vault.loadToken(), QStringLiteral("tök-2")) << "a save replaces the token";

    store->failWritesFor = {kVaultGroup};
    vault.saveToken(QStringLiteral("fallback"));
    EXPECT_EQ(item(std::nullopt), QByteArray("fallback"));

    // A token may sit in either place after a fallback, so clearing has to delete from both.
    vault.clearToken();
    EXPECT_FALSE(item(kVaultGroup));
    EXPECT_FALSE(item(std::nullopt));
}

TEST_F(PendingFriendInviteVaultTest, WithoutGroupNeverLooksElsewhere)
{
    KeychainPendingFriendInviteVault plain(QStringLiteral("127.0.0.1:8000"), std::nullopt, store);
    seed(kVaultGroup, "in group");
    EXPECT_FALSE(plain.loadToken());
    store->failWrites = true;
    plain.saveToken(QStringLiteral("x"));
    // The fallback would be the very item that has just failed, so the save ends after one write.
    EXPECT_EQ(store->calls.filter(QStringLiteral("write ")).size(), 1) << "no second write without a group";
    store->calls.clear();
    plain.clearToken();
    EXPECT_EQ(store->calls.size(), 1);
    EXPECT_TRUE(item(kVaultGroup));
}

TEST_F(PendingFriendInviteVaultTest, BlankGroupTrimsToEmptyAndIsTheSameItem)
{
    KeychainPendingFriendInviteVault blank(QStringLiteral("127.0.0.1:8000"), QStringLiteral(" \n\t "), store);
    EXPECT_EQ(blank.accessGroup(), QString());
    blank.saveToken(QStringLiteral("tok"));
    EXPECT_EQ(item(std::nullopt), QByteArray("tok"));
    // The first read misses, so the load takes the path that moves a copy without group into the group:
    // with a blank group both are one item, and deleting "the copy without group" would lose the token.
    store->failNextReads = 1;
    EXPECT_EQ(blank.loadToken(), QStringLiteral("tok"));
    EXPECT_EQ(item(std::nullopt), QByteArray("tok")) << "the move deleted the copy it had just written";
    store->calls.clear();
    blank.clearToken();
    // Both deletes name the same item, once as the blank group and once as no group; the second
    // finds nothing and does no harm.
    EXPECT_EQ(store->calls,
              QStringList(2,
                          QStringLiteral("delete ")
                              + InMemoryCredentialStore::describe(kInviteService, kInviteAccount, std::nullopt)));
    EXPECT_FALSE(blank.loadToken());
}

TEST_F(PendingFriendInviteVaultTest, BytesThatAreNotUTF8AreNoToken)
{
    // The byte 0xff never occurs in UTF-8, and 0xc3 below starts a two-byte character whose second
    // byte is absent.
    seed(kVaultGroup, QByteArray("\xff\xfe", 2));
    EXPECT_FALSE(vault.loadToken());
    store->items.clear();
    seed(std::nullopt, QByteArray("\xc3", 1));
    EXPECT_FALSE(vault.loadToken());
    EXPECT_TRUE(item(std::nullopt)) << "an unreadable copy is not moved or deleted";
}

TEST_F(PendingFriendInviteVaultTest, TrimsTheGroupAndNamesTheItem)
{
    // Whitespace goes from both ends of the group, so a padded setting addresses the same item as
    // "grp".
    KeychainPendingFriendInviteVault padded(QStringLiteral("local:0"), QStringLiteral("  grp\n"), store);
    EXPECT_EQ(padded.service(), kInviteService);
    EXPECT_EQ(padded.account(), QStringLiteral("invite@local:0"));
    EXPECT_EQ(padded.accessGroup(), QStringLiteral("grp"));
}

} // namespace
} // namespace hv
