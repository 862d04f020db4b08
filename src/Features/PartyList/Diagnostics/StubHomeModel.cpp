/*
 * Runs three connection probes on demand: a health request, a signaling ping and a transport
 * check. Each resets its own result, awaits the answer, and stores a value or a failure through
 * the matching setter. The probes are coroutines that may outlive the model, so after the await
 * they reach it only through a QPointer.
 */
#include "Features/PartyList/Diagnostics/StubHomeModel.h"

#include "CoreModels/Notifying.h"
#include "Networking/Rest/APIClient.h"
#include "Networking/Signaling/SignalingClient.h"

#include <QCoreApplication>

namespace hv::partylist {

StubHomeModel::StubHomeModel(std::shared_ptr<APIClient> api, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
{ }

QCoro::Task<void> StubHomeModel::probeHealth()
{
    QPointer self(this);
    // The local copy keeps the client alive across the await even if the model, and m_api with it,
    // is destroyed meanwhile.
    const std::shared_ptr<APIClient> api = m_api;
    setHealth({});
    Load<HealthStatus> result;
    try {
        auto asking = api->health();
        result.state = co_await std::move(asking);
    } catch (const std::exception &error) {
        // A std::exception ends here as a Failed result, so the caller awaiting the probe does not
        // see it thrown.
        result.state = Load<HealthStatus>::Failed{QString::fromUtf8(error.what())};
    }
    if (self) {
        self->setHealth(std::move(result));
    }
}

namespace {

// Words the reason a ping could not be sent. Idle and Connected share the general text; listing
// them instead of using a default lets the compiler warn when a new kind is left out.
QString notConnectedText(const SignalingClient::ConnectionState &state)
{
    using Kind = SignalingClient::ConnectionState::Kind;
    switch (state.kind) {
    case Kind::Failed:
        return QCoreApplication::translate("StubHomeModel", "Not connected: %1").arg(state.failure);
    case Kind::Connecting:
        return QCoreApplication::translate("StubHomeModel", "Still connecting");
    case Kind::Idle:
    case Kind::Connected:
        break;
    }
    return QCoreApplication::translate("StubHomeModel", "Not connected");
}

} // namespace

QCoro::Task<void> StubHomeModel::probeWebSocket(SignalingClient *signaling, std::shared_ptr<Clock> clock)
{
    QPointer self(this);
    QPointer client(signaling);
    // Without a live connection no ping is sent and the failure is stored at once; a null client
    // has no state to describe, so it gets the plain text.
    if (!client || !client->isConnected()) {
        setWebSocketResult(
            {Load<double>::Failed{client ? notConnectedText(client->state())
                                         : QCoreApplication::translate("StubHomeModel", "Not connected")}});
        co_return;
    }
    setWebSocketResult({});
    Load<double> result;
    // Taken before the ping is started, so the figure covers the full round trip. The double keeps
    // fractions: 42.5 ms between the two readings is stored as 42.5, not 42.
    const Clock::TimePoint sent = clock->now();
    try {
        auto ping = client->ping();
        co_await std::move(ping);
        result.state = std::chrono::duration<double, std::milli>(clock->now() - sent).count();
    } catch (const std::exception &error) {
        result.state = Load<double>::Failed{QString::fromUtf8(error.what())};
    }
    if (self) {
        self->setWebSocketResult(std::move(result));
    }
}

// The probe is taken by value, so the coroutine holds its own copy while suspended. Unlike the
// other two results, success and failure both end up as display text.
QCoro::Task<void> StubHomeModel::probeTransport(TransportProbing probe)
{
    QPointer self(this);
    // No value means there is no outcome yet, which also removes the text of an earlier run.
    setTransportProbe(std::nullopt);
    QString text;
    try {
        auto probing = probe(kTransportTimeout);
        // The probe reports its own elapsed time in whole milliseconds; no clock is read here.
        const std::chrono::milliseconds elapsed = co_await std::move(probing);
        text = QCoreApplication::translate("TransportProbe", "WebRTC data channel connected in %1 ms")
                   .arg(elapsed.count());
    } catch (const std::exception &error) {
        text =
            QCoreApplication::translate("StubHomeModel", "Transport failed: %1").arg(QString::fromUtf8(error.what()));
    }
    // Empty once the model has been destroyed during the await; the text is then dropped.
    if (self) {
        self->setTransportProbe(std::move(text));
    }
}

void StubHomeModel::setWebSocketResult(Load<double> result)
{
    hv::setNotifying(m_ws, std::move(result), this, &StubHomeModel::wsChanged);
}

void StubHomeModel::setTransportProbe(std::optional<QString> result)
{
    hv::setNotifying(m_transportProbe, std::move(result), this, &StubHomeModel::transportProbeChanged);
}

void StubHomeModel::setHealth(Load<HealthStatus> health)
{
    hv::setNotifying(m_health, std::move(health), this, &StubHomeModel::healthChanged);
}

} // namespace hv::partylist

#include "moc_StubHomeModel.cpp"
