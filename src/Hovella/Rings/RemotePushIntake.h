#pragma once

#include "CoreModels/JSONCoding.h"
#include "Hovella/Rings/PushRingReceiving.h"

#include <QCoroTask>

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <concepts>

namespace hv {


//! The ring attempts taken in lately, to drop a push that repeats one: a duplicate arrives within the ring's
//! lifetime of seconds, so the newest few hundred are plenty, and the set does not grow with the process's life.
class SeenRingAttempts
{
public:
    static constexpr qsizetype kCapacity = 256;

    //! Records `attempt`; false when it is among the attempts recorded already (and then changes nothing).
    bool insert(const QUuid &attempt);
    bool contains(const QUuid &attempt) const { return m_attempts.contains(attempt); }
    qsizetype size() const { return m_attempts.size(); }

private:
    QSet<QUuid> m_attempts;
    //! Oldest first: the one forgotten when a new attempt comes in at capacity.
    QList<QUuid> m_order;
};

//! Where remote notification payloads enter the application. This platform has no push service for the back
//! end, so only the test injector below feeds it; a real transport would call `ingest` the same way.
//! A ring is handed to the composition root once per attempt; a payload that does not parse is dropped with a
//! log line. Ring cancels travel over the signaling channel while the application runs.
class RemotePushIntake : public QObject
{
    Q_OBJECT

public:
    //! `receiver` is a QObject as well (its lifetime is followed); it must not be deleted while a ring it was
    //! handed is being received.
    template<typename Receiver>
        requires std::derived_from<Receiver, QObject> && std::derived_from<Receiver, PushRingReceiving>
    explicit RemotePushIntake(Receiver *receiver, QObject *parent = nullptr)
        : RemotePushIntake(static_cast<PushRingReceiving *>(receiver), receiver, parent)
    { }

    //! True when the payload carried a ring this intake had not taken in before.
    QCoro::Task<bool> ingest(json::Json payload);
    //! `ingest` of a JSON object's text; false for text that is no JSON object.
    QCoro::Task<bool> ingestText(QByteArray text);

private:
    RemotePushIntake(PushRingReceiving *receiver, QObject *receiverObject, QObject *parent);

    PushRingReceiving *m_receiver;
    QPointer<QObject> m_receiverObject; // the receiver's lifetime
    SeenRingAttempts m_seenAttempts;
};

//! A D-Bus method that hands a payload (JSON text) to the push intake, for tests and development only:
//! `dev.hovella.Debug.InjectRemoteNotification(s) → b` on the object "/dev/hovella/Debug". Registered only when
//! HOVELLA_TEST_PUSH is "1".
class DebugPushInjector : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "dev.hovella.Debug")

public:
    static constexpr auto kObjectPath = "/dev/hovella/Debug";
    static constexpr auto kEnableVariable = "HOVELLA_TEST_PUSH";

    explicit DebugPushInjector(RemotePushIntake *intake, QObject *parent = nullptr);

    //! Registers the object on `bus`, and the name "dev.hovella.app" when it is free. False when registration failed.
    bool registerOn(QDBusConnection bus);
    static bool isEnabled();

public Q_SLOTS:
    //! True when the text is a JSON object that was handed to the intake; the ring itself is taken in afterwards.
    Q_SCRIPTABLE bool InjectRemoteNotification(const QString &payload);

private:
    QPointer<RemotePushIntake> m_intake;
};

} // namespace hv
