#pragma once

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
    QDBusVariant OpenSession(const QString &, const QDBusVariant &, QDBusObjectPath &result)
    {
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

//! The three objects served under the keyring's name on `bus`; false when registering fails.
struct FakeSecretServiceObjects
{
    FakeSecretService service;
    FakeSecretItem item;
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
               && bus.registerService(QStringLiteral("org.freedesktop.secrets"));
    }
};

} // namespace hv::test
