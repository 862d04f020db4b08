// Reading the keyring while it waits on the user, against a Secret Service of the test's own on a private bus: one
// that never answers (a prompt left open), one whose unlock prompt the user dismisses, and no bus at all.
#include "Platform/SecretServiceCredentialStore.h"
#include "support/PrivateDBus.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;

namespace hv {
namespace {

// Slot and property types spelled out: D-Bus finds them by these names, and an alias is not registered under its own.
const QString kItemPath = u"/org/freedesktop/secrets/collection/login/1"_s;
const QString kPromptPath = u"/org/freedesktop/secrets/prompt/p1"_s;

// The service object: every search finds one locked item, or (when `holdSearches`) is never answered, as a keyring
// busy with its prompt is not.
class FakeSecretService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")
    Q_PROPERTY(QList<QDBusObjectPath> Collections READ collections)

public:
    QList<QDBusObjectPath> collections() const
    {
        return {QDBusObjectPath(u"/org/freedesktop/secrets/collection/login"_s)};
    }

    bool holdSearches = false;
    int searches = 0;
    int unlocks = 0;
    QList<QDBusMessage> held;

public Q_SLOTS:
    QDBusVariant OpenSession(const QString &, const QDBusVariant &, QDBusObjectPath &result)
    {
        result = QDBusObjectPath(u"/org/freedesktop/secrets/session/s1"_s);
        return QDBusVariant(QString());
    }
    QList<QDBusObjectPath> SearchItems(const QMap<QString, QString> &, QList<QDBusObjectPath> &locked)
    {
        ++searches;
        if (holdSearches) {
            setDelayedReply(true);
            held << message();
            return {};
        }
        locked = {QDBusObjectPath(kItemPath)};
        return {};
    }
    QList<QDBusObjectPath> Unlock(const QList<QDBusObjectPath> &, QDBusObjectPath &prompt)
    {
        ++unlocks;
        prompt = QDBusObjectPath(kPromptPath);
        return {};
    }
};

class FakeSecretItem : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Item")
    Q_PROPERTY(bool Locked READ locked)
    Q_PROPERTY(QMap<QString, QString> Attributes READ attributes)
    Q_PROPERTY(QString Label READ label)
    Q_PROPERTY(qulonglong Created READ created)
    Q_PROPERTY(qulonglong Modified READ created)

public:
    bool locked() const { return true; }
    QMap<QString, QString> attributes() const
    {
        return {{u"xdg:schema"_s, QString::fromLatin1(SecretServiceCredentialStore::kSchemaName)}};
    }
    QString label() const { return u"Hovella"_s; }
    qulonglong created() const { return 1700000000; }
};

// The unlock prompt: the user closes it without unlocking.
class FakeSecretPrompt : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Prompt")

public:
    explicit FakeSecretPrompt(QDBusConnection bus)
        : m_bus(std::move(bus))
    { }

public Q_SLOTS:
    void Prompt(const QString &)
    {
        // After the call's reply, as a prompt answers when the user acts.
        QTimer::singleShot(10, this, [this] {
            QDBusMessage completed =
                QDBusMessage::createSignal(kPromptPath, u"org.freedesktop.Secret.Prompt"_s, u"Completed"_s);
            // Dismissed: nothing was unlocked.
            completed << true << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QList<QDBusObjectPath>())));
            m_bus.send(completed);
        });
    }
    void Dismiss() { }

private:
    QDBusConnection m_bus;
};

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
        qDBusRegisterMetaType<QMap<QString, QString>>();
        QDBusConnection keyring = bus.connect(u"keyring"_s);
        prompt = std::make_unique<FakeSecretPrompt>(keyring);
        ASSERT_TRUE(keyring.registerObject(u"/org/freedesktop/secrets"_s,
                                           &service,
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(keyring.registerObject(kItemPath, &item, QDBusConnection::ExportAllProperties));
        ASSERT_TRUE(keyring.registerObject(kPromptPath, prompt.get(), QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(keyring.registerService(u"org.freedesktop.secrets"_s));
    }

    test::PrivateDBus bus;
    FakeSecretService service;
    FakeSecretItem item;
    std::unique_ptr<FakeSecretPrompt> prompt;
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
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
    });
    ticker.start(5);
    ASSERT_TRUE(test::runUntil([&] {
        return ticks >= 5;
    }));
    EXPECT_FALSE(reading.isReady());

    // Quitting: the wait is given up at once rather than holding the process.
    store.reset();
    const CredentialRead read = test::runTask(std::move(reading));
    EXPECT_FALSE(read.value);
    EXPECT_TRUE(read.failure);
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

#include "SecretServiceAsyncReadTest.moc"
