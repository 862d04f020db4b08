/*
 * Reduces the state of a thermal source to one of four rungs and reports changes through a Qt
 * signal and through channels. A source signal enters at sourceChanged, which reads the state at
 * once and queues apply on the event loop. There the rung is stored and announced first, then
 * logged and yielded to the subscribers, so the property already shows a new rung when a stream
 * delivers it.
 */
#include "Performance/ThermalGovernor.h"

#include "CoreModels/Notifying.h"
#include "Performance/Logging.h"
#include "Platform/LinuxThermalSource.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QMetaObject>

namespace hv {

using namespace Qt::StringLiterals;

int ThermalGovernor::captureStride(Rung rung)
{
    switch (rung) {
    case Rung::Nominal:
    case Rung::Fair:
        return 1;
    case Rung::Serious:
        return 2;
    case Rung::Critical:
        // Of 30 captured frames, stride 2 keeps 15 and stride 6 keeps 5.
        return 6;
    }
    return 1;
}

bool ThermalGovernor::isCool(Rung rung)
{
    return rung == Rung::Nominal || rung == Rung::Fair;
}

QString ThermalGovernor::label(Rung rung)
{
    switch (rung) {
    case Rung::Nominal:
        return u"nominal"_s;
    case Rung::Fair:
        return u"fair"_s;
    case Rung::Serious:
        return u"serious"_s;
    case Rung::Critical:
        return u"critical"_s;
    }
    return {};
}

std::optional<ThermalGovernor::Rung> ThermalGovernor::rungFromRaw(int raw)
{
    // Checked before the cast: Rung(7) would compile and then match no case in the switches above.
    if (raw < 0 || raw > 3) {
        return std::nullopt;
    }
    return Rung(raw);
}

ThermalGovernor::Rung ThermalGovernor::rungFor(SystemThermalState state)
{
    switch (state) {
    case SystemThermalState::Nominal:
        return Rung::Nominal;
    case SystemThermalState::Fair:
        return Rung::Fair;
    case SystemThermalState::Serious:
        return Rung::Serious;
    case SystemThermalState::Critical:
        return Rung::Critical;
    }
    // Reached only by a value outside the four names; it then counts as not cool and gives stride
    // 2.
    return Rung::Serious;
}

std::unique_ptr<ThermalGovernor> ThermalGovernor::forThisMachine(Clock &clock)
{
    QString root = qEnvironmentVariable("HOVELLA_THERMAL_SYSFS_ROOT");
    // An unset variable and an empty one both read as empty, so either selects the default root.
    if (root.isEmpty()) {
        root = QString::fromLatin1(LinuxThermalSource::kDefaultSysfsRoot);
    }
    auto *source = new LinuxThermalSource(clock, root, QDBusConnection::systemBus());
    auto made = std::make_unique<ThermalGovernor>(*source);
    // A child of the governor: the two go together.
    source->setParent(made.get());
    return made;
}

ThermalGovernor::ThermalGovernor(ThermalStateSource &source, std::optional<Rung> initial, QObject *parent)
    : QObject(parent)
    , m_source(&source)
    , m_rung(initial.value_or(rungFor(source.currentState())))
{
    connect(&source, &ThermalStateSource::stateChanged, this, &ThermalGovernor::sourceChanged);
}

ThermalGovernor::~ThermalGovernor()
{
    // Consumers still take a rung already buffered, then their iteration ends.
    for (AsyncChannel<Rung> &subscriber : m_subscribers) {
        subscriber.finish();
    }
}

AsyncChannel<ThermalGovernor::Rung> ThermalGovernor::rungStream()
{
    AsyncChannel<Rung> stream(Buffering::newest(1));
    m_subscribers.push_back(stream);
    return stream;
}

void ThermalGovernor::sourceChanged()
{
    if (!m_source) {
        return;
    }
    // The state is read when the change is reported; the rung changes on a later turn of the loop, never
    // inside the source's signal.
    const Rung next = rungFor(m_source->currentState());
    // With the governor as context object, Qt drops the queued call if the governor is destroyed
    // first. Two quick reports queue two calls, applied in order.
    QMetaObject::invokeMethod(
        this,
        [this, next] {
            apply(next);
        },
        Qt::QueuedConnection);
}

void ThermalGovernor::apply(Rung rung)
{
    // Copied first, since the next call overwrites m_rung and the log line needs both rungs.
    const Rung before = m_rung;
    if (!hv::setNotifying(m_rung, rung, this, &ThermalGovernor::rungChanged)) {
        return;
    }
    qCInfo(lcThermal, "thermal: %s → %s", qUtf8Printable(label(before)), qUtf8Printable(label(rung)));
    for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
        if (it->yield(rung).isTerminated()) {
            qCDebug(lcThermal, "thermal transition stream terminated");
            // A terminated stream is noticed only here, at the next change of rung; erase returns
            // the following iterator, so no subscriber is skipped.
            it = m_subscribers.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace hv

#include "moc_ThermalGovernor.cpp"
