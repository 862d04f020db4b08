/*
 * Exercises the credential store against a running Secret Service, with items told apart by
 * service, account and an optional group. Direct calls cover writing, replacing, inserting and
 * removing, while the asynchronous ones are run to their end on the event loop. The keyring
 * outlasts the tests and is shared between them, so each test works under a random account and
 * removes its items afterwards. The last test relies on background work and asynchronous reads
 * going through one order.
 */
#include "Platform/SecretServiceCredentialStore.h"
#include "support/SecretServiceProbe.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QUuid>

namespace hv {
namespace {

class SecretServiceCredentialStoreTest : public ::testing::Test
{
protected:
    void SetUp() override { HV_REQUIRE_SECRET_SERVICE(); }
    void TearDown() override
    {
        // Covers the two groups the tests write under, none and "team.group"; a test that uses
        // another must add it here or its item stays in the keyring. It also cleans up after a
        // test that stopped at a failed assertion, and removing an absent item does no harm.
        for (const auto &group : {std::optional<QString>(), std::optional<QString>(QStringLiteral("team.group"))}) {
            store.remove(service, account, group);
        }
    }

    SecretServiceCredentialStore store;
    const QString service = QStringLiteral("dev.hovella.test.credentials");
    // Tests run in parallel against one keyring: each uses an account of its own.
    const QString account = u"acct-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

TEST_F(SecretServiceCredentialStoreTest, WritesReadsReplacesAndDeletes)
{
    EXPECT_FALSE(store.read(service, account, std::nullopt));
    // The length is given because the data starts with a NUL, at which a plain C string would end:
    // 1 + 1 + 5 + 1 = 8 bytes. The last byte is not valid UTF-8, so a store that treated secrets
    // as text would fail.
    const QByteArray binary("\0\x01token\xff", 8);
    ASSERT_TRUE(store.write(binary, service, account, std::nullopt));
    EXPECT_EQ(store.read(service, account, std::nullopt), binary);

    ASSERT_TRUE(store.write("replaced", service, account, std::nullopt));
    EXPECT_EQ(store.read(service, account, std::nullopt), QByteArray("replaced"));

    // Refusing is not enough: the read after it checks that the existing value was left as it was.
    EXPECT_FALSE(store.insertIfAbsent("again", service, account, std::nullopt));
    EXPECT_EQ(store.read(service, account, std::nullopt), QByteArray("replaced"));

    store.remove(service, account, std::nullopt);
    EXPECT_FALSE(store.read(service, account, std::nullopt));
    store.remove(service, account, std::nullopt); // deleting what is not there is fine
    EXPECT_TRUE(store.insertIfAbsent("fresh", service, account, std::nullopt));
    EXPECT_EQ(store.read(service, account, QString()), QByteArray("fresh")) << "an empty group is no group";
}

TEST_F(SecretServiceCredentialStoreTest, ReadsAsynchronouslyTheItemOrNothing)
{
    CredentialRead read = test::runTask(store.readAsync(service, account, std::nullopt));
    EXPECT_FALSE(read.value);
    // With both fields empty the keyring answered and holds no such item, which a caller can tell
    // from a keyring that gave no answer.
    EXPECT_FALSE(read.failure) << "no item is not a failure";
    const QByteArray binary("\0\x01token\xff", 8);
    ASSERT_TRUE(store.write(binary, service, account, std::nullopt));
    read = test::runTask(store.readAsync(service, account, std::nullopt));
    EXPECT_EQ(read.value, binary);
    EXPECT_FALSE(read.failure);
}

TEST_F(SecretServiceCredentialStoreTest, QueriesWithoutGroupNeverTouchTheGroupCopy)
{
    const std::optional<QString> group = QStringLiteral("team.group");
    ASSERT_TRUE(store.write("in group", service, account, group));
    // Only the group's item exists at this point, so a query that merely left the group out would
    // find it.
    EXPECT_FALSE(store.read(service, account, std::nullopt)) << "a query without group matched the group's item";

    ASSERT_TRUE(store.write("no group", service, account, std::nullopt));
    // The later write without a group must add a second item instead of replacing this one.
    EXPECT_EQ(store.read(service, account, group), QByteArray("in group"));
    EXPECT_EQ(store.read(service, account, std::nullopt), QByteArray("no group"));

    // Removal has to be as exact as reading, or it would take the group's copy along.
    store.remove(service, account, std::nullopt);
    EXPECT_FALSE(store.read(service, account, std::nullopt));
    EXPECT_EQ(store.read(service, account, group), QByteArray("in group"));
}

} // namespace
} // namespace hv

namespace hv {
namespace {

TEST_F(SecretServiceCredentialStoreTest, BackgroundWorkRunsInTheOrderAskedBesideReads)
{
    const QString first = QStringLiteral("first"), second = QStringLiteral("second");
    bool wrote = false;
    // The lambda holds references to locals, so the test must wait for the task before it returns.
    auto writing = store.inBackground([&] {
        wrote = store.write(first.toUtf8(), service, account, std::nullopt)
                && store.write(second.toUtf8(), service, account, std::nullopt);
    });
    // Asked for after the writes, so it sees the last of them although nothing waited in between.
    auto reading = store.readAsync(service, account, std::nullopt);
    bool removed = false;
    auto removing = store.inBackground([&] {
        removed = store.remove(service, account, std::nullopt);
    });
    // Queued behind the removal, so it finds nothing, while the earlier read still gets "second".
    auto readingAfter = store.readAsync(service, account, std::nullopt);
    EXPECT_EQ(test::runTask(std::move(reading)).value, second.toUtf8());
    EXPECT_FALSE(test::runTask(std::move(readingAfter)).value);
    // The flags are set by the background work, so they are read only after both tasks have
    // finished.
    test::runTask(std::move(writing));
    test::runTask(std::move(removing));
    EXPECT_TRUE(wrote);
    EXPECT_TRUE(removed);
    EXPECT_TRUE(store.remove(service, account, std::nullopt)) << "deleting what is not there is no failure";
}

} // namespace
} // namespace hv
