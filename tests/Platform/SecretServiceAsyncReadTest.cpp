// Reading the keyring while it waits on the user, against a Secret Service of the test's own on a private bus: one
// that never answers (a prompt left open), one whose unlock prompt the user dismisses, and no bus at all.
#include "Platform/SecretServiceCredentialStore.h"
#include "support/FakeSecretService.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QStringList>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

class SecretServiceAsyncReadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available())
            GTEST_SKIP() << "no dbus-daemon";
        ASSERT_TRUE(bus.start());
        // The keyring's client library talks to the session bus: in this process, the private one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        ASSERT_TRUE(keyring.serve(bus.connect(u"keyring"_s)));
    }

    //! True once a timer of this thread has fired five times: nothing holds the thread up.
    static bool thisThreadKeepsTicking()
    {
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            ++ticks;
        });
        ticker.start(5);
        return test::runUntil([&] {
            return ticks >= 5;
        });
    }

    test::PrivateDBus bus;
    test::FakeSecretServiceObjects keyring;
    test::FakeSecretService &service = keyring.service;
};

TEST_F(SecretServiceAsyncReadTest, ADismissedUnlockPromptIsAReasonNotAnEmptyKeyring)
{
    SecretServiceCredentialStore store;
    const CredentialRead read = test::runTask(store.readAsync(u"dev.hovella.app.session"_s, u"session@x"_s, {}));
    EXPECT_EQ(service.unlocks, 1);
    EXPECT_FALSE(read.value);
    EXPECT_EQ(read.failure, SecretServiceCredentialStore::lockedMessage());
}

TEST_F(SecretServiceAsyncReadTest, WhileTheKeyringWaitsTheAppGoesOnAndGoingAwayEndsTheWait)
{
    service.holdSearches = true;
    auto store = std::make_unique<SecretServiceCredentialStore>();
    auto reading = store->readAsync(u"dev.hovella.app.session"_s, u"session@x"_s, {});
    // The fake service answers from this thread: the search reaches it only because this thread is not blocked.
    ASSERT_TRUE(test::runUntil([&] {
        return service.searches == 1;
    }));
    ASSERT_TRUE(thisThreadKeepsTicking());
    EXPECT_FALSE(reading.isReady());

    // Quitting: the wait is given up at once rather than holding the process.
    store.reset();
    const CredentialRead read = test::runTask(std::move(reading));
    EXPECT_FALSE(read.value);
    EXPECT_TRUE(read.failure);
}

TEST_F(SecretServiceAsyncReadTest, AWriteWaitingOnTheKeyringHoldsNothingUpAndGoingAwayEndsIt)
{
    auto store = std::make_unique<SecretServiceCredentialStore>();
    SecretServiceCredentialStore *writer = store.get();
    bool wrote = true;
    auto writing = store->inBackground([&] {
        wrote = writer->write("token", u"dev.hovella.app.session"_s, u"session@x"_s, {});
    });
    // The fake keyring answers from this thread: the write reaches it only because this thread is not blocked.
    ASSERT_TRUE(test::runUntil([&] {
        return !keyring.collections.calls.isEmpty();
    }));
    ASSERT_TRUE(thisThreadKeepsTicking());
    EXPECT_FALSE(writing.isReady());

    // Quitting: the write is given its grace, then dismissed rather than holding the process for ever.
    store.reset();
    test::runTask(std::move(writing));
    EXPECT_FALSE(wrote) << "a dismissed write is a failed write";
}

TEST(SecretServiceNoBusTest, NoKeyringToReachIsAReasonNotAnEmptyKeyring)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/hovella-test-bus");
    SecretServiceCredentialStore store;
    const CredentialRead read = test::runTask(store.readAsync(u"dev.hovella.app.session"_s, u"session@x"_s, {}));
    EXPECT_FALSE(read.value);
    EXPECT_EQ(read.failure, SecretServiceCredentialStore::unavailableMessage());
}

} // namespace
} // namespace hv

#include "support/moc_FakeSecretService.cpp"
