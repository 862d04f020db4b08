#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace hv::test {

// Slot and property types spelled out: D-Bus finds them by these names, and an alias is not registered under its own.
inline const QString kFakeSecretItemPath = QStringLiteral("/org/freedesktop/secrets/collection/login/1");
inline const QString kFakeSecretPromptPath = QStringLiteral("/org/freedesktop/secrets/prompt/p1");

//! A Secret Service on a test's bus. The service object: every search finds one locked item, or (when `holdSearches`) is never answered, as a keyring
// busy with its prompt is not.
class FakeSecretService : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Secret.Service")
    Q_PROPERTY(QList<QDBusObjectPath> Collections READ collections)

public:
    QList<QDBusObjectPath> collections() const
    {
        return {QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))};
    }

    bool holdSearches = false;
    int searches = 0;
    int unlocks = 0;
    QList<QDBusMessage> held;

public Q_SLOTS:
    QDBusVariant OpenSession(const QString &algorithm, const QDBusVariant &, QDBusObjectPath &result)
    {
        // Only plain sessions: a client asking for an encrypted one first falls back to plain on this error.
        if (algorithm != u"plain") {
            sendErrorReply(QDBusError::NotSupported, QStringLiteral("only plain sessions"));
            return {};
        }
        result = QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/session/s1"));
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
        locked = {QDBusObjectPath(kFakeSecretItemPath)};
        return {};
    }
    QList<QDBusObjectPath> Unlock(const QList<QDBusObjectPath> &, QDBusObjectPath &prompt)
    {
        ++unlocks;
        prompt = QDBusObjectPath(kFakeSecretPromptPath);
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
        return {{QStringLiteral("xdg:schema"), QStringLiteral("dev.hovella.Credential")}};
    }
    QString label() const { return QStringLiteral("Hovella"); }
    qulonglong created() const { return 1700000000; }
};

//! The unlock prompt: the user closes it without unlocking.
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
                QDBusMessage::createSignal(kFakeSecretPromptPath, QStringLiteral("org.freedesktop.Secret.Prompt"), QStringLiteral("Completed"));
            // Dismissed: nothing was unlocked.
            completed << true << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QList<QDBusObjectPath>())));
            m_bus.send(completed);
        });
    }
    void Dismiss() { }

private:
    QDBusConnection m_bus;
};

//! Every call on the keyring's collections (a store goes to "/org/freedesktop/secrets/aliases/default"): counted
//! and never answered, as a keyring busy with its unlock prompt does not answer.
class FakeSecretCollections : public QDBusVirtualObject
{
    Q_OBJECT

public:
    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        calls << message.member();
        return true; // handled, and the reply held back
    }

    QStringList calls;
};

//! The objects served under the keyring's name on `bus`; false when registering fails.
struct FakeSecretServiceObjects
{
    FakeSecretService service;
    FakeSecretItem item;
    FakeSecretCollections collections;
    std::unique_ptr<FakeSecretPrompt> prompt;

    bool serve(QDBusConnection bus)
    {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        prompt = std::make_unique<FakeSecretPrompt>(bus);
        return bus.registerObject(QStringLiteral("/org/freedesktop/secrets"),
                                  &service,
                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)
               && bus.registerObject(kFakeSecretItemPath, &item, QDBusConnection::ExportAllProperties)
               && bus.registerObject(kFakeSecretPromptPath, prompt.get(), QDBusConnection::ExportAllSlots)
               && bus.registerVirtualObject(
                   QStringLiteral("/org/freedesktop/secrets/aliases"), &collections, QDBusConnection::SubPath)
               && bus.registerService(QStringLiteral("org.freedesktop.secrets"));
    }
};

} // namespace hv::test
