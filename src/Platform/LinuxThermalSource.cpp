/*
 * Combines two sources into one thermal state: zone temperatures read from sysfs on a timer, and
 * the power-profiles daemon's reason for degraded performance. A poll takes the hottest zone,
 * smooths it in applySample() and schedules the next poll; the daemon's first reply and later
 * signals go to setDegraded(). The two results are stored apart, so that one can clear without
 * losing the other, and currentState() joins them when asked. Both paths compare that joined state
 * before and after, and emit stateChanged() only when it differs.
 */
#include "Platform/LinuxThermalSource.h"

#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

#include <algorithm>

namespace hv {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kPowerProfilesService = "net.hadess.PowerProfiles";
constexpr auto kPowerProfilesPath = "/net/hadess/PowerProfiles";
constexpr auto kPowerProfilesInterface = "net.hadess.PowerProfiles";
constexpr auto kHotReason = "high-operating-temperature";

// Fallback thresholds in millidegrees Celsius, for zones that declare no trips.
constexpr qint64 kFallbackFair = 70000;
constexpr qint64 kFallbackSerious = 85000;
constexpr qint64 kFallbackCritical = 95000;
// The kernel shuts the machine down at the critical trip, so the critical state has to be reported
// before it is reached.
constexpr qint64 kCriticalMargin = 5000;
constexpr qint64 kFairMargin = 10000;

std::optional<QByteArray> readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Sysfs values end in a newline, which would break the comparisons with words such as
    // "disabled" and "hot".
    return file.read(256).trimmed();
}

std::optional<qint64> readNumber(const QString &path)
{
    const auto text = readSmallFile(path);
    if (!text) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

SystemThermalState higher(SystemThermalState a, SystemThermalState b)
{
    // Relies on the enumerators being declared in order of rising severity, as does applySample().
    return int(a) >= int(b) ? a : b;
}

SystemThermalState sampleZone(const QString &zone)
{
    // A zone without a readable mode file counts as enabled.
    if (readSmallFile(zone + "/mode"_L1).value_or(QByteArray()) == "disabled") {
        return SystemThermalState::Nominal;
    }
    const auto temperature = readNumber(zone + "/temp"_L1);
    // A zone whose temperature cannot be read reports the lowest state, so it does not affect the
    // maximum over the zones.
    if (!temperature) {
        return SystemThermalState::Nominal;
    }
    std::optional<qint64> hot, critical, passive;
    for (int n = 0;; ++n) {
        const QString prefix = zone + "/trip_point_"_L1 + QString::number(n);
        const auto type = readSmallFile(prefix + "_type"_L1);
        // Trips are numbered from 0 without gaps, so the first missing type file ends the list.
        if (!type) {
            break;
        }
        const auto at = readNumber(prefix + "_temp"_L1);
        if (!at || *at <= 0) {
            continue; // firmware leaves unused trips at 0 or at nonsense values
        }
        // Of several trips of one type the lowest counts: passive trips at 80000 and 75000 leave
        // 75000.
        auto lowest = [at](std::optional<qint64> &slot) {
            slot = slot ? std::min(*slot, *at) : *at;
        };
        if (*type == "hot") {
            lowest(hot);
        } else if (*type == "critical") {
            lowest(critical);
        } else if (*type == "passive") {
            lowest(passive);
        }
    }
    // A hot trip is used as it stands and takes precedence. With only a critical trip at 100000
    // the threshold is 95000.
    const qint64 criticalAt = hot ? *hot : critical ? *critical - kCriticalMargin : kFallbackCritical;
    // Capped so that serious never starts above critical: a passive trip at 98000 with a critical
    // trip at 100000 gives 95000 for both.
    const qint64 seriousAt = std::min(passive.value_or(kFallbackSerious), criticalAt);
    const qint64 fairAt = passive ? *passive - kFairMargin : kFallbackFair;
    // Tested from the top down, so the most severe match wins even where a fallback puts fairAt
    // above the other thresholds.
    if (*temperature >= criticalAt) {
        return SystemThermalState::Critical;
    }
    if (*temperature >= seriousAt) {
        return SystemThermalState::Serious;
    }
    if (*temperature >= fairAt) {
        return SystemThermalState::Fair;
    }
    return SystemThermalState::Nominal;
}

} // namespace

LinuxThermalSource::LinuxThermalSource(Clock &clock,
                                       QString sysfsRoot,
                                       std::optional<QDBusConnection> bus,
                                       std::chrono::milliseconds interval,
                                       QObject *parent)
    : ThermalStateSource(parent)
    , m_clock(clock)
    , m_sysfsRoot(std::move(sysfsRoot))
    , m_interval(interval)
    , m_zones(sampleZones(m_sysfsRoot))
{
    // The reading taken at construction is the starting state as it stands, with no second sample
    // needed.
    m_lowerPeak = m_zones;
    if (bus && bus->isConnected()) {
        watchPowerProfiles(*bus);
    }
    schedulePoll();
}

LinuxThermalSource::~LinuxThermalSource() = default;

SystemThermalState LinuxThermalSource::currentState() const
{
    // The daemon can only raise the state: zones that are critical stay critical.
    return m_degraded ? higher(m_zones, SystemThermalState::Serious) : m_zones;
}

SystemThermalState LinuxThermalSource::sampleZones(const QString &sysfsRoot)
{
    SystemThermalState hottest = SystemThermalState::Nominal;
    const QDir root(sysfsRoot);
    const QStringList zones = root.entryList({u"thermal_zone*"_s}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &zone : zones) {
        hottest = higher(hottest, sampleZone(root.filePath(zone)));
    }
    return hottest;
}

void LinuxThermalSource::schedulePoll()
{
    // The next poll is timed from the end of the last one, so slow sysfs reads delay polling
    // rather than pile up.
    m_timer = m_clock.schedule(m_clock.now() + m_interval, [this] {
        poll();
    });
}

void LinuxThermalSource::poll()
{
    applySample(sampleZones(m_sysfsRoot));
    schedulePoll();
}

void LinuxThermalSource::applySample(SystemThermalState sample)
{
    const SystemThermalState before = currentState();
    // A sample that is as warm or warmer also restarts the count, so cooler samples must follow
    // each other directly to lower the state.
    if (int(sample) >= int(m_zones)) {
        m_zones = sample;
        m_lowerSamples = 0;
    } else if (++m_lowerSamples == 1) {
        // The first cooler sample is only noted. From Serious, the samples Nominal and then Fair
        // keep Serious at first and settle on Fair at the second.
        m_lowerPeak = sample;
    } else {
        // The second cooler sample in a row: settle on the warmer of the two.
        m_zones = higher(m_lowerPeak, sample);
        m_lowerSamples = 0;
    }
    if (currentState() != before) {
        Q_EMIT stateChanged();
    }
}

void LinuxThermalSource::setDegraded(bool degraded)
{
    const SystemThermalState before = currentState();
    m_degraded = degraded;
    if (currentState() != before) {
        Q_EMIT stateChanged();
    }
}

void LinuxThermalSource::watchPowerProfiles(QDBusConnection bus)
{
    const QString service = QString::fromLatin1(kPowerProfilesService);
    const QString path = QString::fromLatin1(kPowerProfilesPath);
    // Subscribed before the current value is asked for, so that a change between the two is not
    // missed.
    bus.connect(service,
                path,
                u"org.freedesktop.DBus.Properties"_s,
                u"PropertiesChanged"_s,
                this,
                SLOT(powerProfilesChanged(QString, QVariantMap, QStringList)));
    QDBusMessage get = QDBusMessage::createMethodCall(service, path, u"org.freedesktop.DBus.Properties"_s, u"Get"_s);
    get << QString::fromLatin1(kPowerProfilesInterface) << u"PerformanceDegraded"_s;
    // Asynchronous, so construction does not wait for the daemon. As a child of this object, the
    // watcher goes away with it if the reply is still due.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        // The watcher is still emitting its signal here, so it must not be deleted directly.
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError()) {
            // A daemon that is not installed simply never answers with a value.
            setDegraded(reply.value().variant().toString() == QLatin1StringView(kHotReason));
        }
    });
}

void LinuxThermalSource::powerProfilesChanged(const QString &interfaceName,
                                              const QVariantMap &changed,
                                              const QStringList &invalidated)
{
    Q_UNUSED(invalidated);
    // The signal is shared by the interfaces on this object path, and the name tells whose
    // properties changed.
    if (interfaceName != QLatin1StringView(kPowerProfilesInterface)) {
        return;
    }
    const auto it = changed.constFind(u"PerformanceDegraded"_s);
    // A property missing from the map has not been reported as changed, so the flag stays. A
    // different reason, or an empty one, clears it.
    if (it != changed.constEnd()) {
        setDegraded(it->toString() == QLatin1StringView(kHotReason));
    }
}

} // namespace hv

#include "moc_LinuxThermalSource.cpp"
#include "moc_ThermalStateSource.cpp"
