/*
 * Tests how the session vault keeps one server's session in a credential store and takes over
 * items kept under legacy service names. A load reads the current item first: a valid one wins and
 * legacy items are deleted, a damaged one gives no session and leaves them, and only an absent one
 * starts the legacy search. A migrated or saved item is read back before legacy items go. The
 * store's hooks afterInsert and afterWrite let a test change the item between the write and that
 * read-back.
 */
#include "Session/KeychainTokenVault.h"
#include "support/InMemoryCredentialStore.h"
#include "support/MessageCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace hv {
namespace {

using test::InMemoryCredentialStore;

const QString kKey = QStringLiteral("127.0.0.1:8000");
const QString kAccount = QStringLiteral("session@127.0.0.1:8000");
const QString kCurrent = QStringLiteral("dev.hovella.app.session");
const QString kLegacy = QStringLiteral("dev.pellam.app.session");
const QString kGroup = QStringLiteral("TEAM.dev.hovella");
const QString kLegacyGroup = QStringLiteral("TEAM.dev.pellam");

class KeychainTokenVaultTest : public ::testing::Test
{
protected:
    std::shared_ptr<InMemoryCredentialStore> store = std::make_shared<InMemoryCredentialStore>();
    // Takes the store by shared pointer, so store must be declared first. The helpers below reach
    // the same items behind the vault's back.
    KeychainTokenVault vault{kKey, kGroup, kLegacyGroup, KeychainTokenVault::legacyServices(), store};

    const StoredSession session{QStringLiteral("token-1"), QByteArray(R"({"id":"x"})")};
    const StoredSession legacySession{QStringLiteral("legacy-token"), QByteArray("{}")};

    // Planting an item directly leaves no recorded call and triggers no hook, which is why the
    // hooks themselves can use it.
    void seedCurrent(const QByteArray &bytes)
    {
        store->items[InMemoryCredentialStore::key(kCurrent, kAccount, kGroup)] = bytes;
    }
    void seedLegacy(const QByteArray &bytes, const QString &service = kLegacy)
    {
        store->items[InMemoryCredentialStore::key(service, kAccount, kLegacyGroup)] = bytes;
    }
    std::optional<QByteArray> current() const { return store->read(kCurrent, kAccount, kGroup); }
    std::optional<QByteArray> legacy(const QString &service = kLegacy) const
    {
        return store->read(service, kAccount, kLegacyGroup);
    }
};

TEST_F(KeychainTokenVaultTest, AddressesOneItemPerServer)
{
    EXPECT_EQ(vault.account(), kAccount);
    EXPECT_EQ(vault.current(), (KeychainTokenVault::Location{kCurrent, kGroup}));
    EXPECT_EQ(vault.legacy(), (QList<KeychainTokenVault::Location>{{kLegacy, kLegacyGroup}}));
    // Legacy locations pair each service name with the legacy group; without that group the list
    // is empty although service names are passed.
    KeychainTokenVault withoutLegacyGroup(kKey, kGroup, std::nullopt, KeychainTokenVault::legacyServices(), store);
    EXPECT_TRUE(withoutLegacyGroup.legacy().isEmpty());
}

TEST_F(KeychainTokenVaultTest, SavesLoadsAndClears)
{
    EXPECT_FALSE(vault.load());
    vault.save(session);
    EXPECT_EQ(vault.load(), session);
    vault.save(legacySession);
    EXPECT_EQ(vault.load(), legacySession) << "a save replaces the existing item";
    vault.clear();
    EXPECT_FALSE(vault.load());
    vault.clear(); // nothing stored: still fine
    EXPECT_FALSE(vault.load());
}

TEST_F(KeychainTokenVaultTest, LoadingAsynchronouslyTellsAnUnreadableKeyringFromAnEmptyOne)
{
    // Without a legacy group only the current item is involved, so the three outcomes are easy to
    // tell apart: nothing stored gives neither session nor failure, a stored item gives a session,
    // an unreadable keyring gives a failure text.
    KeychainTokenVault plain(kKey, kGroup, std::nullopt, KeychainTokenVault::legacyServices(), store);
    const auto loadAsync = [&] {
        return test::runTask(plain.loadAsync());
    };

    TokenVault::Loaded loaded = loadAsync();
    EXPECT_FALSE(loaded.session);
    EXPECT_FALSE(loaded.failure);

    seedCurrent(session.toJSON());
    loaded = loadAsync();
    EXPECT_EQ(loaded.session, session);
    EXPECT_FALSE(loaded.failure);

    store->unreadable = QStringLiteral("Your keyring stayed locked.");
    loaded = loadAsync();
    EXPECT_FALSE(loaded.session);
    // The store's own sentence is passed on unchanged, so a caller can show it instead of treating
    // the user as signed out.
    EXPECT_EQ(loaded.failure, store->unreadable);
    EXPECT_EQ(current(), session.toJSON()) << "an unreadable keyring keeps its item";
}

TEST_F(KeychainTokenVaultTest, SavingTheSessionAsItWasLoadedWritesNothing)
{
    seedCurrent(session.toJSON());
    // This load is what tells the vault which session the store already holds; save compares
    // against it and skips the write when both are equal.
    ASSERT_EQ(test::runTask(vault.loadAsync()).session, session);
    store->calls.clear();
    // Every launch saves the session it restored; keyrings that ask before each write must not be asked.
    vault.save(session);
    vault.save(session);
    EXPECT_TRUE(store->calls.filter(QStringLiteral("write")).isEmpty()) << store->calls.join(u'\n').toStdString();

    vault.save(legacySession);
    EXPECT_EQ(store->calls.filter(QStringLiteral("write")).size(), 1);
    EXPECT_EQ(vault.load(), legacySession);
    vault.clear();
    vault.save(legacySession);
    // The list was not cleared in between, so 2 means one further write. Had clear left the
    // remembered session in place, this save would have been skipped and the session lost.
    EXPECT_EQ(store->calls.filter(QStringLiteral("write")).size(), 2) << "after a clear, the same session is new";
}

TEST_F(KeychainTokenVaultTest, AKeyringThatCannotKeepOrDeleteTheSessionIsToldAsASentence)
{
    QStringList told;
    vault.setFailureHandler([&told](QString sentence) {
        told << sentence;
    });
    store->failWrites = true;
    vault.save(session);
    // The number of sentences told runs 1, 1, 1, 2 through this test: the first failure is told,
    // the second is silent, the successful save adds nothing but ends the silence, and the next
    // failure is told again.
    EXPECT_EQ(told, QStringList{KeychainTokenVault::saveFailedMessage()});
    // A sign-in saves again once the profile is named: the same failure is not told twice.
    vault.save(legacySession);
    EXPECT_EQ(told.size(), 1) << "the keyring's failure was told again";
    store->failWrites = false;
    vault.save(session);
    // The same session failed to save before, so it must not be remembered as stored until a write
    // has succeeded.
    EXPECT_EQ(current(), session.toJSON()) << "a failed save is tried again, not taken as kept";
    EXPECT_EQ(told.size(), 1);
    // Once a save was kept, a later failure is news.
    store->failWrites = true;
    vault.save(legacySession);
    EXPECT_EQ(told.size(), 2);
    store->failWrites = false;

    // Writes work again at this point, so the sentence for the failed clear can come only from the
    // refused removal.
    store->failRemoves = true;
    vault.clear();
    EXPECT_EQ(told.last(), KeychainTokenVault::clearFailedMessage());
}

TEST_F(KeychainTokenVaultTest, MigratesALegacyItemAndDeletesIt)
{
    const QByteArray legacyBytes = legacySession.toJSON();
    seedLegacy(legacyBytes);
    EXPECT_EQ(vault.load(), legacySession);
    // Raw bytes are compared, not sessions: the migration copies the item and does not decode and
    // encode it anew.
    EXPECT_EQ(current(), legacyBytes) << "the current item holds the legacy bytes unchanged";
    EXPECT_FALSE(legacy());
}

TEST_F(KeychainTokenVaultTest, WithoutLegacyGroupNeverLooksForLegacyItems)
{
    seedLegacy(legacySession.toJSON());
    KeychainTokenVault plain(kKey, kGroup, std::nullopt, KeychainTokenVault::legacyServices(), store);
    EXPECT_FALSE(plain.load());
    EXPECT_TRUE(legacy());
    // Clearing keeps to the same rule as loading: a vault without a legacy group leaves those
    // items alone.
    plain.clear();
    EXPECT_TRUE(legacy());
}

TEST_F(KeychainTokenVaultTest, DamagedCurrentItemLoadsAsNoneAndKeepsLegacy)
{
    seedCurrent("not a session");
    seedLegacy(legacySession.toJSON());
    // A damaged item still counts as present. Falling back to the legacy one would bring back an
    // older session in place of the damaged one.
    EXPECT_FALSE(vault.load());
    EXPECT_TRUE(legacy());
    EXPECT_EQ(current(), QByteArray("not a session"));
}

TEST_F(KeychainTokenVaultTest, CurrentItemWinsAndLegacyGoes)
{
    seedCurrent(session.toJSON());
    seedLegacy(legacySession.toJSON());
    EXPECT_EQ(vault.load(), session);
    EXPECT_FALSE(legacy());
}

TEST_F(KeychainTokenVaultTest, SkipsUndecodableLegacyItemsAndStopsAtTheFirstGoodOne)
{
    const QString second = QStringLiteral("dev.pellam.app.session.v2");
    const QString third = QStringLiteral("dev.pellam.app.session.v3");
    // The services are searched in the order given: the first holds garbage and is skipped, the
    // second decodes and is returned, the third must not be read at all.
    KeychainTokenVault multi(kKey, kGroup, kLegacyGroup, {kLegacy, second, third}, store);
    seedLegacy("garbage", kLegacy);
    seedLegacy(legacySession.toJSON(), second);
    seedLegacy(session.toJSON(), third);
    store->failInserts = true; // keeps every legacy item in place, so the visit order shows
    // The insert fails and no current item exists, so the session is returned straight from its
    // legacy place.
    EXPECT_EQ(multi.load(), legacySession);
    EXPECT_FALSE(store->calls.contains(QStringLiteral("read ")
                                       + InMemoryCredentialStore::describe(third, kAccount, kLegacyGroup)));
    EXPECT_TRUE(legacy(kLegacy));
    EXPECT_TRUE(legacy(second));
}

TEST_F(KeychainTokenVaultTest, UnverifiedMigrationResolvesInFavourOfTheCurrentItem)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> writtenMeanwhile; // by another writer, between the add and the read-back
        bool insertFails;
        std::optional<StoredSession> expected;
        // True in each row below, since no row ends with the current item holding the legacy
        // bytes; only that match would allow the deletion.
        bool legacyKept;
    };
    const StoredSession other{QStringLiteral("other-writer"), QByteArray("{}")};
    // In the last row the insert succeeds, the hook then replaces the item, and the read-back
    // gives other-writer instead of legacy-token. The newer bytes are returned and the legacy item
    // stays. In the third row nothing is found on reading back, so the legacy session is still
    // usable.
    const std::vector<Case> cases = {
        {"another writer's valid item wins", other.toJSON(), true, other, true},
        {"another writer's damaged item gives none", QByteArray("junk"), true, std::nullopt, true},
        {"failed add without current item returns legacy", std::nullopt, true, legacySession, true},
        {"read-back of other bytes: they win", other.toJSON(), false, other, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the current item from the row before would be found first and the legacy
        // search would never start.
        store->items.clear();
        store->failInserts = c.insertFails;
        seedLegacy(legacySession.toJSON());
        // The hook has to run after a failed insert too: the first two rows plant the other
        // writer's item that way.
        store->afterInsert = [&] {
            if (c.writtenMeanwhile) {
                seedCurrent(*c.writtenMeanwhile);
            }
        };
        EXPECT_EQ(vault.load(), c.expected);
        EXPECT_EQ(legacy().has_value(), c.legacyKept);
    }
}

TEST_F(KeychainTokenVaultTest, SaveThatDoesNotReadBackKeepsLegacyAndLogs)
{
    seedLegacy(legacySession.toJSON());
    // The write itself succeeds, but the item differs when read back, and the vault must treat
    // that as a failed save.
    store->afterWrite = [&] {
        seedCurrent("changed underneath");
    };
    test::MessageCapture messages;
    vault.save(session);
    EXPECT_TRUE(legacy());
    EXPECT_TRUE(messages.contains(QStringLiteral("KeychainTokenVault: save failed")));

    store->afterWrite = nullptr;
    store->failWrites = true;
    // Emptied so that the message from the first failure cannot satisfy the next check.
    messages.clear();
    vault.save(session);
    EXPECT_TRUE(messages.contains(QStringLiteral("KeychainTokenVault: save failed")));
    EXPECT_TRUE(legacy());

    store->failWrites = false;
    vault.save(session);
    EXPECT_FALSE(legacy()) << "a verified save removes legacy items";
}

TEST_F(KeychainTokenVaultTest, EmptyAccessGroupIsNoGroup)
{
    // The first argument for the group is an optional that holds an empty string, the one below is
    // an empty optional. Saving through one vault and loading through the other shows that both
    // address the same item.
    KeychainTokenVault empty(kKey, QString(), std::nullopt, {}, store);
    KeychainTokenVault none(kKey, std::nullopt, std::nullopt, {}, store);
    empty.save(session);
    EXPECT_EQ(none.load(), session);
    none.clear();
    EXPECT_FALSE(empty.load());
}

TEST(StoredSessionTest, JSONFormRoundTripsAndRejectsDamage)
{
    // The length is given because the first byte is zero and would otherwise end the string.
    const StoredSession session{QStringLiteral("tok"), QByteArray("\x00\xff{}", 4)};
    EXPECT_EQ(StoredSession::fromJSON(session.toJSON()), session);
    // Pins the stored form, key order included. The user bytes are kept as Base64 since they need
    // not be text: 00 ff 7b 7d becomes AP97fQ==.
    EXPECT_EQ(session.toJSON(), QByteArray(R"({"token":"tok","userJSON":"AP97fQ=="})"));
    // Key order and unknown keys do not matter when reading; e30= is {} in Base64.
    EXPECT_EQ(StoredSession::fromJSON(R"({"userJSON":"e30=","token":"t","extra":1})"),
              (StoredSession{QStringLiteral("t"), QByteArray("{}")}));

    // Base64 is read strictly: e30 lacks its padding and e3*= has a character outside the
    // alphabet. Qt's default decoding would let both through. A token or user part of the wrong
    // JSON type is refused, not converted.
    for (const char *bad : {R"({"userJSON":"e30="})",
                            R"({"token":null,"userJSON":"e30="})",
                            R"({"token":5,"userJSON":"e30="})",
                            R"({"token":"t"})",
                            R"({"token":"t","userJSON":"e30"})",
                            R"({"token":"t","userJSON":"e3*="})",
                            R"({"token":"t","userJSON":["e30="]})",
                            R"(["t"])",
                            "",
                            "{"}) {
        EXPECT_FALSE(StoredSession::fromJSON(QByteArray(bad))) << bad;
    }
}

} // namespace
} // namespace hv
