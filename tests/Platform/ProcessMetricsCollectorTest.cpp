/*
 * Plays whole days of metrics collection in an instant by handing the collector a virtual clock
 * and a temporary directory. Collectors built one after another on the same directory stand for
 * successive runs of the app, since what one run leaves there is what a later one reports.
 * Payloads arrive at a recording subscriber as JSON bytes and are parsed for the checks. Two tests
 * need more than that: the crash test kills a real child process, and the watchdog test blocks its
 * own thread in real time.
 */
#include "Async/VirtualClock.h"
#include "Platform/MainThreadWatchdog.h"
#include "Platform/ProcessMetricsCollector.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace hv {
namespace {

// Appends the contents of each delivery, so the size of a list counts payloads and not calls.
class RecordingSubscriber final : public MetricPayloadSubscriber
{
public:
    void didReceiveMetricPayloads(QList<QByteArray> payloads) override { metrics.append(payloads); }
    void didReceiveDiagnosticPayloads(QList<QByteArray> payloads) override { diagnostics.append(payloads); }
    QList<QByteArray> metrics;
    QList<QByteArray> diagnostics;
};

class ProcessMetricsCollectorTest : public ::testing::Test
{
protected:
    // Every collector shares the fixture's clock and directory, so a second call within a test
    // acts as the next run of the same app.
    std::unique_ptr<ProcessMetricsCollector> makeCollector()
    {
        return std::make_unique<ProcessMetricsCollector>(
            clock,
            dir.path(),
            QVariantMap{{u"appVersion"_s, u"0.1.0"_s}, {u"appBuild"_s, u"7"_s}});
    }
    // A function that returns a value cannot use ASSERT, so a wrong count is only recorded here.
    // With no payload the empty object makes the caller's checks fail instead of reading the first
    // element of an empty list.
    QJsonObject onlyPayload()
    {
        EXPECT_EQ(subscriber.metrics.size(), 1);
        return subscriber.metrics.isEmpty() ? QJsonObject()
                                            : QJsonDocument::fromJson(subscriber.metrics.first()).object();
    }

    QTemporaryDir dir;
    VirtualClock clock;
    // Handed to collectors as a raw pointer. As a fixture member it outlives them, because they
    // are locals of the test bodies.
    RecordingSubscriber subscriber;
};

TEST_F(ProcessMetricsCollectorTest, DeliversOnePayloadADayCoveringEveryRunOfThatDay)
{
    auto first = makeCollector();
    first->start();
    first->recordLaunch(312ms);
    // This mark is what sets the run apart from the next one, which is dropped without it.
    first->markCleanExit();
    first.reset();

    clock.advance(1h);
    auto died = makeCollector(); // a run that never reaches its clean exit
    died->start();
    died->recordLaunch(450ms);
    died.reset();

    clock.advance(1h);
    auto current = makeCollector();
    current->start();
    current->recordLaunch(280ms);
    // Recorded before anyone subscribes, and still expected in the day's payload.
    current->recordStall(420ms);
    current->addSubscriber(&subscriber);
    EXPECT_TRUE(subscriber.metrics.isEmpty()); // the day is not over

    // 1 h + 1 h + 22 h brings the clock to exactly 24 h, the end of the day that began at
    // midnight.
    clock.advance(22h);
    const QJsonObject payload = onlyPayload();
    EXPECT_EQ(payload.value("schema"_L1).toString(), u"hovella.linux.metrics.v1"_s);
    EXPECT_EQ(payload.value("metaData"_L1)[u"platform"_s].toString(), u"linux"_s);
    EXPECT_EQ(payload.value("metaData"_L1)[u"appVersion"_s].toString(), u"0.1.0"_s);
    EXPECT_EQ(payload.value("timeStampBegin"_L1).toString(), u"2024-01-01T00:00:00.000Z"_s);
    EXPECT_EQ(payload.value("timeStampEnd"_L1).toString(), u"2024-01-02T00:00:00.000Z"_s);
    // One launch from each of the three runs: 312, 450 and 280 ms.
    EXPECT_EQ(payload.value("applicationLaunchMetrics"_L1)[u"coldLaunchMs"_s].toArray().size(), 3);
    EXPECT_TRUE(payload.value("applicationResponsivenessMetrics"_L1)[u"mainThreadStallsMs"_s].toArray().contains(420));
    // The first run ended cleanly and the second did not. The current run is still going, so it
    // counts as neither.
    EXPECT_EQ(payload.value("applicationExitMetrics"_L1).toObject(),
              (QJsonObject{{u"normalExitCount"_s, 1}, {u"abnormalExitCount"_s, 1}}));
    EXPECT_GE(payload.value("cpuMetrics"_L1)[u"cumulativeCPUTimeMs"_s].toInteger(), 0);
    EXPECT_GT(payload.value("memoryMetrics"_L1)[u"peakMemoryUsageKB"_s].toInteger(), 0);
    EXPECT_TRUE(payload.value("diskIOMetrics"_L1).toObject().contains("cumulativeLogicalWritesBytes"_L1));
    EXPECT_FALSE(payload.contains("lastCrash"_L1)); // no crash recorder was installed

    // The next day starts empty and reports once more a day later.
    subscriber.metrics.clear();
    // The list was emptied first because onlyPayload() insists on exactly one entry.
    clock.advance(24h);
    const QJsonObject next = onlyPayload();
    EXPECT_TRUE(next.value("applicationLaunchMetrics"_L1)[u"coldLaunchMs"_s].toArray().isEmpty());
    EXPECT_EQ(next.value("applicationExitMetrics"_L1)[u"abnormalExitCount"_s].toInteger(), 0);
}

TEST_F(ProcessMetricsCollectorTest, APayloadDueWhileNobodySubscribesWaitsForTheNextSubscriber)
{
    auto collector = makeCollector();
    collector->start();
    // The day ends at 24 h with nobody to deliver to, so the payload has to be kept for the hour
    // that follows.
    clock.advance(25h);
    collector->addSubscriber(&subscriber);
    // The clock has not moved since subscribing: the waiting payload is delivered by
    // addSubscriber() itself.
    EXPECT_EQ(subscriber.metrics.size(), 1);
    collector->removeSubscriber(&subscriber);
    // Another day ends within these 25 h, so an unchanged count shows that the removed subscriber
    // is left out.
    clock.advance(25h);
    EXPECT_EQ(subscriber.metrics.size(), 1);
}

TEST_F(ProcessMetricsCollectorTest, TheNextRunReportsTheSignalThePreviousRunDiedOf)
{
    // The dying run is a child process that re-runs this test up to the statement; it must write into the
    // parent's directory, which it learns from the environment it inherits.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr auto kDirVariable = "HV_CRASH_RECORDER_TEST_DIR";
    // The child runs this line too, with a fixture and temporary directory of its own. Setting the
    // variable unconditionally would replace the parent's path there, and the crash would be
    // recorded where the parent never looks.
    if (!qEnvironmentVariableIsSet(kDirVariable)) {
        qputenv(kDirVariable, QFile::encodeName(dir.path()));
    }
    // The recorder is installed only in the child. The child must really die of SIGSEGV, so a
    // recorder that swallowed the signal or exited normally would fail here; the empty pattern
    // accepts whatever is printed.
    EXPECT_EXIT(
        {
            ProcessMetricsCollector::installCrashRecorder(qEnvironmentVariable(kDirVariable));
            std::raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV),
        "");
    qunsetenv(kDirVariable);

    // Works on the directory the child wrote to, as the app's next start would.
    auto collector = makeCollector();
    collector->start();
    collector->addSubscriber(&subscriber);
    clock.advance(24h);
    EXPECT_EQ(onlyPayload().value("lastCrash"_L1).toObject(),
              (QJsonObject{{u"signal"_s, SIGSEGV}, {u"signalName"_s, u"SIGSEGV"_s}}));
}

TEST(ProcessMetricsCollectorFolderTest, KeepsItsFilesInTheAppsFolderAndMovesAnEarlierVersionsThere)
{
    QTemporaryDir home;
    const QString legacy = home.filePath(u"metrics"_s);
    QDir().mkpath(legacy);
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(legacy + u"/metrics-day.json"_s, "{\"day\":1}");
    write(legacy + u"/crash-signal"_s, "11");

    // One call does both jobs: it moves the earlier files and returns the folder they now live in.
    const QString directory = ProcessMetricsCollector::dataDirectory(home.path());
    EXPECT_EQ(directory, home.filePath(u"hovella/metrics"_s));
    QFile moved(directory + u"/metrics-day.json"_s);
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), QByteArray("{\"day\":1}"));
    EXPECT_TRUE(QFile::exists(directory + u"/crash-signal"_s));
    EXPECT_FALSE(QFileInfo::exists(legacy)) << "the emptied folder goes";

    // A "metrics" folder that holds another program's files stays, with them.
    QDir().mkpath(legacy);
    write(legacy + u"/other.db"_s, "x");
    // Called only for its effect on the old folder, this time with the new one already in place.
    ProcessMetricsCollector::dataDirectory(home.path());
    EXPECT_TRUE(QFile::exists(legacy + u"/other.db"_s));
}

TEST(MainThreadWatchdogTest, ReportsALoopThatStopsAnswering)
{
    // Declared before the watchdog, so it is destroyed after it and the callback never writes to a
    // dead vector.
    std::vector<std::chrono::milliseconds> stalls;
    MainThreadWatchdog watchdog([&stalls](std::chrono::milliseconds stall) {
        stalls.push_back(stall);
    });
    // Lets the loop answer for a while first, so that the stall has a responsive loop before it.
    test::spin(150ms);
    std::this_thread::sleep_for(600ms); // the loop is blocked
    // Turns the loop again, which gives a report that comes only after the block time to arrive.
    ASSERT_TRUE(test::runUntil([&] {
        return !stalls.empty();
    }));
    EXPECT_GE(stalls.front(), MainThreadWatchdog::kThreshold);
}

} // namespace
} // namespace hv
