#pragma once

#include "CoreModels/HealthStatus.h"

#include <QCoroTask>

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace hv {
class APIClient;
}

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

//! The results of the back-end probes, for diagnostics: the health endpoint, the WebSocket round trip and the
//! transport. Only the health probe runs here; the other two results are set by whoever measures them.
class StubHomeModel : public QObject
{
    Q_OBJECT

public:
    explicit StubHomeModel(std::shared_ptr<APIClient> api, QObject *parent = nullptr);

    const Load<HealthStatus> &health() const { return m_health; }
    const Load<double> &ws() const { return m_ws; }
    const std::optional<QString> &transportProbe() const { return m_transportProbe; }

    //! Asks the health endpoint; the outcome lands in `health`.
    QCoro::Task<void> probeHealth();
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
