#pragma once

#include "Async/Clock.h"
#include "Platform/ThermalStateSource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>

namespace hv {

//! The thermal state of a Linux machine, from the kernel's thermal zones and, when it answers, the
//! power-profiles daemon.
//!
//! Every few seconds it reads each enabled zone's temperature and trip points under the sysfs root
//! (/sys/class/thermal): a zone at or above its "hot" trip, or within 5 °C of its "critical" trip, is
//! critical; at or above its "passive" trip (where the kernel starts throttling) serious; within 10 °C below
//! that fair. A zone without those trips uses 70, 85 and 95 °C. The hottest zone decides. The daemon's
//! "PerformanceDegraded" reason "high-operating-temperature" means at least serious. Rising is taken at
//! once; falling needs two samples in a row, so the state does not flap around a threshold. Without thermal
//! zones (virtual machines, containers) the state is nominal.
class LinuxThermalSource : public ThermalStateSource
{
    Q_OBJECT

public:
    static constexpr auto kPollInterval = std::chrono::seconds(3);
    static constexpr const char *kDefaultSysfsRoot = "/sys/class/thermal";

    //! Reads the zones once at construction, then every `interval` on `clock` (which must outlive the source).
    //! `bus` is where the power-profiles daemon is looked for (the system bus in the app); none skips it.
    LinuxThermalSource(Clock &clock,
                       QString sysfsRoot = QString::fromLatin1(kDefaultSysfsRoot),
                       std::optional<QDBusConnection> bus = std::nullopt,
                       std::chrono::milliseconds interval = kPollInterval,
                       QObject *parent = nullptr);
    ~LinuxThermalSource() override;

    SystemThermalState currentState() const override;

    //! The state the zones under `sysfsRoot` show now, without smoothing.
    static SystemThermalState sampleZones(const QString &sysfsRoot);

private Q_SLOTS:
    void powerProfilesChanged(const QString &interfaceName, const QVariantMap &changed, const QStringList &invalidated);

private:
    void poll();
    void schedulePoll();
    void applySample(SystemThermalState sample);
    void setDegraded(bool degraded);
    void watchPowerProfiles(QDBusConnection bus);

    Clock &m_clock;
    const QString m_sysfsRoot;
    const std::chrono::milliseconds m_interval;
    std::unique_ptr<TimerHandle> m_timer;
    SystemThermalState m_zones = SystemThermalState::Nominal;
    int m_lowerSamples = 0;
    SystemThermalState m_lowerPeak = SystemThermalState::Nominal;
    bool m_degraded = false;
};

} // namespace hv
