/*
 * Turns pushed JSON into rings for the receiver, passing each attempt on once for as long as it is
 * remembered. Text goes through `ingestText`, which parses it and calls `ingest`; that drops what
 * is no ring and checks the attempt against `SeenRingAttempts` before it awaits the receiver. The
 * debug injector is a D-Bus entry to the same path and starts it without waiting for its end.
 */
#include "Hovella/Rings/RemotePushIntake.h"

#include "Async/Detach.h"
#include "Hovella/Common/Logging.h"
#include "Session/VoipPushPayload.h"

namespace hv {

using namespace Qt::StringLiterals;

bool SeenRingAttempts::insert(const QUuid &attempt)
{
    if (m_attempts.contains(attempt)) {
        return false;
    }
    // The set answers lookups and the list holds the same attempts by age, so both must change
    // together. With 256 held, the 257th pushes out the first, which would then count as new
    // again.
    if (m_order.size() >= kCapacity) {
        m_attempts.remove(m_order.takeFirst());
    }
    m_attempts.insert(attempt);
    m_order.append(attempt);
    return true;
}

RemotePushIntake::RemotePushIntake(PushRingReceiving *receiver, QObject *receiverObject, QObject *parent)
    : QObject(parent)
    , m_receiver(receiver)
    , m_receiverObject(receiverObject)
{ }

QCoro::Task<bool> RemotePushIntake::ingest(json::Json payload)
{
    const auto parsed = VoipPushPayload::parse(payload);
    if (!parsed) {
        qCInfo(lcPush, "push payload dropped: not a ring");
        co_return false;
    }
    const auto *ring = parsed->ring();
    if (!ring) {
        qCInfo(lcPush, "push ring cancel ignored: cancels arrive over signaling");
        co_return false;
    }
    const QUuid attempt = ring->event.attemptID;
    if (m_seenAttempts.contains(attempt) || !m_receiverObject) {
        co_return false;
    }
    // Recorded before the await, so a repeat of this push that comes in while the receiver is
    // still busy is already refused.
    m_seenAttempts.insert(attempt);
    auto receiving = m_receiver->receivePushRing(ring->event);
    co_await receiving;
    co_return true;
}

QCoro::Task<bool> RemotePushIntake::ingestText(QByteArray text)
{
    auto payload = json::parse(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!payload || !payload->is_object()) {
        co_return false;
    }
    auto ingesting = ingest(std::move(*payload));
    co_return co_await ingesting;
}

DebugPushInjector::DebugPushInjector(RemotePushIntake *intake, QObject *parent)
    : QObject(parent)
    , m_intake(intake)
{ }

bool DebugPushInjector::isEnabled()
{
    return qEnvironmentVariable(kEnableVariable) == u"1";
}

bool DebugPushInjector::registerOn(QDBusConnection bus)
{
    if (!bus.isConnected()
        || !bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportScriptableSlots)) {
        qCWarning(lcPush, "push injector not registered");
        return false;
    }
    // The outcome does not change the result: the object stays reachable under the connection's
    // unique name when the service name is taken.
    bus.registerService(u"dev.hovella.app"_s);
    return true;
}

bool DebugPushInjector::InjectRemoteNotification(const QString &payload)
{
    const QByteArray text = payload.toUtf8();
    const auto parsed = json::parse(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!parsed || !parsed->is_object() || !m_intake) {
        return false;
    }
    detach(m_intake->ingestText(text));
    return true;
}

} // namespace hv

#include "moc_RemotePushIntake.cpp"
