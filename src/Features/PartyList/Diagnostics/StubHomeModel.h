#pragma once

#include "Async/Clock.h"
#include "CoreModels/HealthStatus.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace hv {
class APIClient;
class SignalingClient;
} // namespace hv

namespace hv::partylist {

//! A probe's result: still running, a value, or the failure's message.
template <typename T> struct Load
{
    struct Loading
    {
        bool operator==(const Loading &) const = default;
    };
    struct Failed
    {
        QString message;
        bool operator==(const Failed &) const = default;
    };
    std::variant<Loading, T, Failed> state = Loading{};

    bool isLoading() const { return std::holds_alternative<Loading>(state); }
    const T *value() const { return std::get_if<T>(&state); }
    const Failed *failure() const { return std::get_if<Failed>(&state); }
    bool operator==(const Load &) const = default;
};

//! The results of the back-end probes, for diagnostics: the health endpoint, the round trip of a ping over the
//! signaling WebSocket in milliseconds, and the transport (a data channel between two local WebRTC peers).
class StubHomeModel : public QObject
{
    Q_OBJECT

public:
    //! How long the transport probe may take before it counts as failed.
    static constexpr auto kTransportTimeout = std::chrono::seconds(10);

    explicit StubHomeModel(std::shared_ptr<APIClient> api, QObject *parent = nullptr);

    const Load<HealthStatus> &health() const { return m_health; }
    const Load<double> &ws() const { return m_ws; }
    const std::optional<QString> &transportProbe() const { return m_transportProbe; }

    //! Asks the health endpoint; the outcome lands in `health`.
    QCoro::Task<void> probeHealth();
    //! Times one ping over `signaling`'s socket. A client that is not connected fails at once with the reason
    //! its state gives; so does a ping that fails or times out.
    QCoro::Task<void> probeWebSocket(SignalingClient *signaling, std::shared_ptr<Clock> clock);
    //! Checks this machine's WebRTC stack within the timeout it is given: the time it took, or a throw with the
    //! step that failed. The root gives the transport layer's two-peer probe.
    using TransportProbing = std::function<QCoro::Task<std::chrono::milliseconds>(Clock::Duration timeout)>;
    //! Runs `probe` with `kTransportTimeout`; the outcome's words land in `transportProbe`.
    QCoro::Task<void> probeTransport(TransportProbing probe);
    void setWebSocketResult(Load<double> result);
    void setTransportProbe(std::optional<QString> result);

Q_SIGNALS:
    void healthChanged();
    void wsChanged();
    void transportProbeChanged();

private:
    void setHealth(Load<HealthStatus> health);

    std::shared_ptr<APIClient> m_api;
    Load<HealthStatus> m_health;
    Load<double> m_ws;
    std::optional<QString> m_transportProbe;
};

} // namespace hv::partylist
