// The desktop's own keyring daemon with its login collection stored locked on disk, as at the start of a session
// that did not unlock it: reading the sign-in asks the desktop to unlock it, and so does deleting it.
#include "Platform/SecretServiceCredentialStore.h"
#include "support/PrivateDBus.h"
#include "support/PrivateGnomeKeyring.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

const QString kService = u"dev.hovella.app.session"_s;
const QString kAccount = u"session@x"_s;

class SecretServiceLockedKeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::PrivateDBus::available() || !test::PrivateGnomeKeyring::available()
            || !test::MockPrompter::available()) {
            GTEST_SKIP() << "no dbus-daemon, gnome-keyring-daemon, secret-tool or gcr's mock prompter";
        }
        ASSERT_TRUE(bus.start());
        // The keyring's client library and the prompter talk to the session bus: in this process, the private one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
        keyring = std::make_unique<test::PrivateGnomeKeyring>(bus.address());
        // The item as the store writes it, under its schema's name.
        ASSERT_TRUE(keyring->storeLocked(
            u"login-password"_s,
            attributes() + QStringList{u"xdg:schema"_s, QString::fromUtf8(SecretServiceCredentialStore::kSchemaName)},
            "token-bytes"));
        const QString prompterName = prompter.start();
        ASSERT_FALSE(prompterName.isEmpty());
        ASSERT_TRUE(keyring->start(prompterName));
    }

    static QStringList attributes()
    {
        return {u"service"_s, kService, u"account"_s, kAccount, u"access_group"_s, QString()};
    }

    test::PrivateDBus bus;
    test::MockPrompter prompter;
    std::unique_ptr<test::PrivateGnomeKeyring> keyring;
};

TEST_F(SecretServiceLockedKeyringTest, ReadingAsksTheDesktopToUnlockTheCollection)
{
    prompter.expectPassword("login-password");
    {
        SecretServiceCredentialStore store;
        const CredentialRead read = test::runTask(store.readAsync(kService, kAccount, {}));
        EXPECT_FALSE(prompter.expecting()) << "the desktop was not asked to unlock the keyring";
        EXPECT_EQ(read.value, QByteArray("token-bytes"));
        EXPECT_EQ(read.failure, std::nullopt);
    }
}

TEST_F(SecretServiceLockedKeyringTest, ADismissedUnlockPromptIsTheLockedSentence)
{
    prompter.expectDismissed();
    SecretServiceCredentialStore store;
    const CredentialRead read = test::runTask(store.readAsync(kService, kAccount, {}));
    EXPECT_FALSE(prompter.expecting());
    EXPECT_FALSE(read.value);
    EXPECT_EQ(read.failure, SecretServiceCredentialStore::lockedMessage());
}

TEST_F(SecretServiceLockedKeyringTest, DeletingUnlocksFirstOrSaysTheItemStays)
{
    SecretServiceCredentialStore store;
    bool removed = true;

    prompter.expectDismissed();
    test::runTask(store.inBackground([&] {
        removed = store.remove(kService, kAccount, std::nullopt);
    }));
    EXPECT_FALSE(prompter.expecting());
    EXPECT_FALSE(removed) << "a delete the keyring stayed locked for is no delete";
    EXPECT_EQ(keyring->countItems(attributes()), 1);

    prompter.expectPassword("login-password");
    test::runTask(store.inBackground([&] {
        removed = store.remove(kService, kAccount, std::nullopt);
    }));
    EXPECT_FALSE(prompter.expecting());
    EXPECT_TRUE(removed);
    EXPECT_EQ(keyring->countItems(attributes()), 0);
}

} // namespace
} // namespace hv
