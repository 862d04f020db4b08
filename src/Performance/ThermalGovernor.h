#pragma once

#include "Async/AsyncChannel.h"
#include "Platform/ThermalStateSource.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace hv {

class Clock;

//! Turns the machine's thermal state into four ordered rungs, publishes the current rung and sends every
//! change of rung to each subscriber's stream. Main thread only.
class ThermalGovernor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(hv::ThermalGovernor::Rung rung READ rung NOTIFY rungChanged)
    Q_PROPERTY(int captureStride READ captureStride NOTIFY rungChanged)
    Q_PROPERTY(bool isCool READ isCool NOTIFY rungChanged)
    Q_PROPERTY(QString label READ label NOTIFY rungChanged)

public:
    enum class Rung { Nominal = 0, Fair = 1, Serious = 2, Critical = 3 };
    Q_ENUM(Rung)

    //! The call transport keeps one captured video frame in this many.
    static int captureStride(Rung rung);
    //! True for nominal and fair.
    static bool isCool(Rung rung);
    //! "nominal", "fair", "serious" or "critical".
    static QString label(Rung rung);
    //! Raw values 0 to 3; none otherwise.
    static std::optional<Rung> rungFromRaw(int raw);
    //! The four named states map to the rung of that name; any other value to serious.
    static Rung rungFor(SystemThermalState state);

    //! A governor over the machine's thermal zones (under $HOVELLA_THERMAL_SYSFS_ROOT when set) and the
    //! power-profiles daemon on the system bus: made once by the application, on the main thread once the
    //! application object exists. `clock` must outlive it.
    static std::unique_ptr<ThermalGovernor> forThisMachine(Clock &clock);

    //! Starts at `initial`, or at the source's current state when none. The source must outlive the governor.
    explicit ThermalGovernor(ThermalStateSource &source,
                             std::optional<Rung> initial = std::nullopt,
                             QObject *parent = nullptr);
    ~ThermalGovernor() override;

    Rung rung() const { return m_rung; }
    int captureStride() const { return captureStride(m_rung); }
    bool isCool() const { return isCool(m_rung); }
    QString label() const { return label(m_rung); }

    //! A new stream of the rungs reached after this call, in order; the starting rung is not sent. It holds at
    //! most one undelivered rung: a consumer busy through several changes then receives only the newest. The
    //! stream ends when the governor is destroyed; each call makes an independent subscription.
    AsyncChannel<Rung> rungStream();

Q_SIGNALS:
    void rungChanged();

private:
    void sourceChanged();
    void apply(Rung rung);

    QPointer<ThermalStateSource> m_source;
    Rung m_rung;
    std::vector<AsyncChannel<Rung>> m_subscribers;
};

} // namespace hv
