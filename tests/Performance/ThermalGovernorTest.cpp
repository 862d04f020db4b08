/*
 * Tests the path from zone temperatures to the app's thermal rungs. The Linux source polls
 * sysfs-like files and turns them into a system state, and the governor maps that state to a rung,
 * logs the change and passes it to its streams. Governor tests drive a fake source and then run
 * the event loop, because a change is applied on a later turn. Source tests rewrite temperature
 * files and move a virtual clock by one poll interval for each sample.
 */
#include "Async/VirtualClock.h"
#include "Performance/ThermalGovernor.h"
#include "Platform/LinuxThermalSource.h"
#include "support/FakeThermalSource.h"
#include "support/MessageCapture.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace hv {
namespace {

using Rung = ThermalGovernor::Rung;

using test::FakeThermalSource;

// Gives the next rung of a stream, or nullopt once the stream has ended.
std::optional<Rung> take(AsyncChannel<Rung> &stream)
{
    return test::runTask(stream.next(), 1s);
}

TEST(ThermalRungTest, CarriesItsStrideCoolnessAndLabel)
{
    struct Row
    {
        Rung rung;
        int stride;
        bool cool;
        QString label;
    };
    // The stride stays 1 while the rung is cool, then grows to 2 and 6.
    const Row rows[] = {{Rung::Nominal, 1, true, u"nominal"_s},
                        {Rung::Fair, 1, true, u"fair"_s},
                        {Rung::Serious, 2, false, u"serious"_s},
                        {Rung::Critical, 6, false, u"critical"_s}};
    for (const Row &row : rows) {
        EXPECT_EQ(ThermalGovernor::captureStride(row.rung), row.stride);
        EXPECT_EQ(ThermalGovernor::isCool(row.rung), row.cool);
        EXPECT_EQ(ThermalGovernor::label(row.rung), row.label);
        EXPECT_EQ(ThermalGovernor::rungFromRaw(int(row.rung)), row.rung);
    }
    // The raw values of the rungs run from 0 to 3, so these are the nearest ones outside on both
    // sides.
    EXPECT_EQ(ThermalGovernor::rungFromRaw(4), std::nullopt);
    EXPECT_EQ(ThermalGovernor::rungFromRaw(-1), std::nullopt);
    // Rungs compare by heat, so code may use them as thresholds.
    EXPECT_GT(Rung::Serious, Rung::Fair);
    // A state that is not in the enumeration counts as serious instead of failing or passing as
    // cool.
    EXPECT_EQ(ThermalGovernor::rungFor(SystemThermalState(7)), Rung::Serious);
}

TEST(ThermalGovernorTest, AnInitialRungHoldsUntilTheNextChange)
{
    FakeThermalSource source;
    ThermalGovernor governor(source, Rung::Critical);
    EXPECT_EQ(governor.rung(), Rung::Critical);
    // Nothing queued during construction may replace the given rung.
    test::spin();
    EXPECT_EQ(governor.rung(), Rung::Critical);
    source.set(SystemThermalState::Fair);
    EXPECT_EQ(governor.rung(), Rung::Critical); // applied on a later turn, not inside the signal
    ASSERT_TRUE(test::runUntil([&] {
        return governor.rung() == Rung::Fair;
    }));
}

TEST(ThermalGovernorTest, AnUnchangedRungChangesNothingAndAnUnknownStateIsSerious)
{
    FakeThermalSource source;
    // Set directly and before the governor exists, so it is read as the starting state and not
    // signalled as a change.
    source.state = SystemThermalState::Fair;
    ThermalGovernor governor(source);
    EXPECT_EQ(governor.rung(), Rung::Fair);
    QSignalSpy changes(&governor, &ThermalGovernor::rungChanged);
    auto stream = governor.rungStream();
    test::MessageCapture log;
    source.set(SystemThermalState::Fair);
    test::spin();
    EXPECT_EQ(changes.count(), 0);
    // A new stream starts empty: it carries changes, not the current rung.
    EXPECT_EQ(stream.size(), 0u);
    EXPECT_TRUE(log.messages().isEmpty());

    source.set(SystemThermalState(9));
    test::spin();
    EXPECT_EQ(governor.rung(), Rung::Serious);
    EXPECT_EQ(changes.count(), 1);
    // The unknown state gives exactly one line, and it names the rung that was chosen.
    EXPECT_EQ(log.messages(), QStringList{u"thermal: fair → serious"_s});
    EXPECT_EQ(take(stream), Rung::Serious);
}

TEST(ThermalGovernorTest, EachSubscriberGetsTheChangesAfterItSubscribedAndTheStreamEndsWithTheGovernor)
{
    FakeThermalSource source;
    auto governor = std::make_unique<ThermalGovernor>(source);
    auto early = governor->rungStream();
    source.set(SystemThermalState::Fair);
    test::spin();
    // Subscribed after the change to fair, so that change is not in this stream.
    auto late = governor->rungStream();
    source.set(SystemThermalState::Serious);
    test::spin();
    EXPECT_EQ(take(early), Rung::Serious); // newest only: fair was replaced
    EXPECT_EQ(take(late), Rung::Serious);

    // A consumer that left does not stop the others.
    early.cancel();
    source.set(SystemThermalState::Critical);
    test::spin();
    EXPECT_EQ(take(late), Rung::Critical);

    source.set(SystemThermalState::Nominal);
    test::spin();
    // The governor goes away while the last rung is still waiting in the stream.
    governor.reset();
    EXPECT_EQ(take(late), Rung::Nominal); // a buffered rung is still delivered
    // Only after the buffered rung is taken does the stream report its end.
    EXPECT_EQ(take(late), std::nullopt);
}

//! A directory shaped like /sys/class/thermal whose zone temperatures the test rewrites.
class SysfsFixture
{
public:
    // Temperatures are in thousandths of a degree, so 90000 is 90 °C. The second zone has no
    // passive trip, which makes the source fall back to fixed limits for it.
    SysfsFixture()
    {
        addZone(u"thermal_zone0"_s, u"x86_pkg_temp"_s, {{u"passive"_s, 90000}, {u"critical"_s, 105000}});
        addZone(u"thermal_zone1"_s, u"acpitz"_s, {{u"critical"_s, 110000}});
        setTemperature(0, 45000);
        setTemperature(1, 40000);
    }
    QString root() const { return m_dir.path(); }

    void addZone(const QString &name, const QString &type, const std::vector<std::pair<QString, int>> &trips)
    {
        // The directory has to exist first, since opening a file for writing does not create it.
        QDir(m_dir.path()).mkpath(name);
        write(name + u"/type"_s, type);
        write(name + u"/mode"_s, u"enabled"_s);
        // Trips are numbered from 0 in the order given, so the first becomes trip_point_0_type and
        // trip_point_0_temp.
        for (std::size_t n = 0; n < trips.size(); ++n) {
            write(name + u"/trip_point_%1_type"_s.arg(n), trips[n].first);
            write(name + u"/trip_point_%1_temp"_s.arg(n), QString::number(trips[n].second));
        }
    }
    void setTemperature(int zone, int milliCelsius)
    {
        write(u"thermal_zone%1/temp"_s.arg(zone), QString::number(milliCelsius));
    }
    void write(const QString &relative, const QString &text)
    {
        QFile file(m_dir.filePath(relative));
        // The old text has to go: 45000 written over 100000 would otherwise leave a digit behind.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8() + '\n');
    }

private:
    QTemporaryDir m_dir;
};

TEST(LinuxThermalSourceTest, ZonesMapToStatesByTheirTrips)
{
    SysfsFixture sysfs;
    struct Row
    {
        int zone0;
        int zone1;
        SystemThermalState expected;
    };
    // The hotter result of the two zones decides. After the first row, each row warms one zone and
    // leaves the other at its nominal value.
    const Row rows[] = {
        {45000, 40000, SystemThermalState::Nominal},
        {80000, 40000, SystemThermalState::Fair}, // within 10 °C of the passive trip
        {90000, 40000, SystemThermalState::Serious}, // at the passive trip
        {100000, 40000, SystemThermalState::Critical}, // within 5 °C of the critical trip
        {45000, 86000, SystemThermalState::Serious}, // no passive trip: 85 °C
        {45000, 71000, SystemThermalState::Fair}, // no passive trip: 70 °C
        {45000, 105000, SystemThermalState::Critical}, // 5 °C under its own critical trip
    };
    for (const Row &row : rows) {
        sysfs.setTemperature(0, row.zone0);
        sysfs.setTemperature(1, row.zone1);
        EXPECT_EQ(LinuxThermalSource::sampleZones(sysfs.root()), row.expected) << row.zone0 << " " << row.zone1;
    }
    sysfs.write(u"thermal_zone0/mode"_s, u"disabled"_s);
    // Far above this zone's critical trip of 105 °C, so a nominal result shows that a disabled
    // zone is ignored.
    sysfs.setTemperature(0, 120000);
    sysfs.setTemperature(1, 40000);
    EXPECT_EQ(LinuxThermalSource::sampleZones(sysfs.root()), SystemThermalState::Nominal);

    QTemporaryDir empty; // a machine without thermal zones
    EXPECT_EQ(LinuxThermalSource::sampleZones(empty.path()), SystemThermalState::Nominal);
}

TEST(LinuxThermalSourceTest, ABusyConsumerReceivesOnlyTheNewestRung)
{
    SysfsFixture sysfs;
    VirtualClock clock;
    LinuxThermalSource source(clock, sysfs.root());
    ThermalGovernor governor(source);
    EXPECT_EQ(governor.rung(), Rung::Nominal);
    auto stream = governor.rungStream(); // the consumer is busy: nothing is taken yet
    test::MessageCapture log;

    sysfs.setTemperature(0, 92000);
    clock.advance(LinuxThermalSource::kPollInterval);
    // Warming up takes effect with the first sample: 92 °C is past the passive trip at 90 °C.
    EXPECT_EQ(governor.rung(), Rung::Serious);
    sysfs.setTemperature(0, 101000);
    clock.advance(LinuxThermalSource::kPollInterval);
    // 101 °C is within 5 °C of the critical trip at 105 °C.
    EXPECT_EQ(governor.rung(), Rung::Critical);
    EXPECT_EQ(log.messages(), (QStringList{u"thermal: nominal → serious"_s, u"thermal: serious → critical"_s}));

    // The stream keeps one rung, so critical has replaced the untaken serious, although both
    // changes were logged.
    EXPECT_EQ(take(stream), Rung::Critical);
    EXPECT_EQ(stream.size(), 0u);
}

TEST(LinuxThermalSourceTest, CoolingDownNeedsTwoSamplesInARow)
{
    SysfsFixture sysfs;
    // Set before the source is created, so that it starts out as serious.
    sysfs.setTemperature(0, 92000);
    VirtualClock clock;
    LinuxThermalSource source(clock, sysfs.root());
    QSignalSpy changes(&source, &ThermalStateSource::stateChanged);
    EXPECT_EQ(source.currentState(), SystemThermalState::Serious);

    sysfs.setTemperature(0, 45000);
    clock.advance(LinuxThermalSource::kPollInterval);
    // One cool sample alone does not lower the state.
    EXPECT_EQ(source.currentState(), SystemThermalState::Serious);
    sysfs.setTemperature(0, 93000); // back up: the cool sample does not count
    clock.advance(LinuxThermalSource::kPollInterval);
    // The first cool sample of a new pair: 81 °C is within 10 °C of the passive trip and so counts
    // as fair.
    sysfs.setTemperature(0, 81000);
    clock.advance(LinuxThermalSource::kPollInterval);
    EXPECT_EQ(source.currentState(), SystemThermalState::Serious);
    // The second cool sample is nominal, but the pair lowers the state only as far as its warmer
    // one.
    sysfs.setTemperature(0, 45000);
    clock.advance(LinuxThermalSource::kPollInterval);
    EXPECT_EQ(source.currentState(), SystemThermalState::Fair); // the warmer of the two cool samples
    // The ignored dips are not signalled either; only the final step to fair is.
    EXPECT_EQ(changes.count(), 1);
    // One read per interval, not a busy loop.
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

} // namespace
} // namespace hv
