/*
 * Keeps the latest outcome of three back-end probes and signals a change only when a new value
 * differs from the stored one. The health probe is a coroutine that resets its result to loading,
 * awaits the client, then stores a value or an error message.
 */
#include "Features/PartyList/StubHomeModel.h"

#include "Networking/Rest/APIClient.h"

namespace hv::partylist {

StubHomeModel::StubHomeModel(std::shared_ptr<APIClient> api, QObject *parent)
    : QObject(parent)
    , m_api(std::move(api))
{ }

QCoro::Task<void> StubHomeModel::probeHealth()
{
    // The model may be destroyed during the request, so the guarded pointer is checked before
    // storing, and the local share keeps the client alive.
    QPointer self(this);
    const std::shared_ptr<APIClient> api = m_api;
    setHealth({});
    Load<HealthStatus> result;
    try {
        auto asking = api->health();
        result.state = co_await std::move(asking);
    } catch (const std::exception &error) {
        result.state = Load<HealthStatus>::Failed{QString::fromUtf8(error.what())};
    }
    if (self) {
        self->setHealth(std::move(result));
    }
}

void StubHomeModel::setWebSocketResult(Load<double> result)
{
    if (result != m_ws) {
        m_ws = std::move(result);
        Q_EMIT wsChanged();
    }
}

void StubHomeModel::setTransportProbe(std::optional<QString> result)
{
    if (result != m_transportProbe) {
        m_transportProbe = std::move(result);
        Q_EMIT transportProbeChanged();
    }
}

void StubHomeModel::setHealth(Load<HealthStatus> health)
{
    if (health != m_health) {
        m_health = std::move(health);
        Q_EMIT healthChanged();
    }
}

} // namespace hv::partylist
