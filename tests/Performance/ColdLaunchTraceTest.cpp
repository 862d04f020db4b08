// Launches the application again and again with a shared trace file, each run quitting by itself after its
// main window's first frame: the file must stay one valid trace, with one cold-launch interval per process.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <map>

using namespace Qt::StringLiterals;

namespace {

// Also the number of distinct process ids expected in the trace, so a launch whose events were
// lost or overwritten by a later run fails the count.
constexpr int kLaunches = 20;

TEST(ColdLaunchTraceTest, TwentyLaunchesLeaveOneColdLaunchIntervalPerProcess)
{
    QTemporaryDir dir;
    const QString trace = dir.filePath(u"launches.json"_s);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // One path for every run: from the second launch on, the process finds a trace already there
    // and has to extend it.
    environment.insert(u"HOVELLA_TRACE_FILE"_s, trace);
    environment.insert(u"HOVELLA_QUIT_AFTER_LAUNCH"_s, u"1"_s);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // Each run keeps its files apart from the user's.
    environment.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"data"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));

    // Each process has finished before the next starts, so this covers appending across launches
    // and not two processes writing at once.
    for (int i = 0; i < kLaunches; ++i) {
        QProcess app;
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QString::fromUtf8(HV_APP_BIN), {});
        // Also false if the program could not be started. The limit is given in seconds and Qt
        // takes milliseconds.
        ASSERT_TRUE(app.waitForFinished(HV_LAUNCH_SECONDS * 1000)) << "launch " << i << " did not quit by itself";
        // Checked before the exit code, which means something only after a normal exit.
        ASSERT_EQ(app.exitStatus(), QProcess::NormalExit) << "launch " << i;
        ASSERT_EQ(app.exitCode(), 0) << "launch " << i;
    }

    QFile file(trace);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();

    struct Pair
    {
        int begins = 0;
        int ends = 0;
        QString beginID;
        QString endID;
        double beginTs = 0;
        double endTs = 0;
    };
    std::map<qint64, Pair> byProcess;
    for (const QJsonValue &value : document.object().value("traceEvents"_L1).toArray()) {
        const QJsonObject event = value.toObject();
        if (event.value("name"_L1).toString() != "coldLaunch"_L1) {
            continue;
        }
        EXPECT_EQ(event.value("cat"_L1).toString(), u"Launch"_s);
        // Creates an empty entry on first sight, so a process that wrote only one half of its
        // interval still counts and then fails the checks on begins and ends.
        Pair &pair = byProcess[event.value("pid"_L1).toInteger()];
        if (event.value("ph"_L1).toString() == "b"_L1) {
            ++pair.begins;
            // A second begin would overwrite the first one's id and time, so duplicates show only
            // in the counter.
            pair.beginID = event.value("id"_L1).toString();
            pair.beginTs = event.value("ts"_L1).toDouble();
        } else if (event.value("ph"_L1).toString() == "e"_L1) {
            ++pair.ends;
            pair.endID = event.value("id"_L1).toString();
            pair.endTs = event.value("ts"_L1).toDouble();
        }
    }
    ASSERT_EQ(byProcess.size(), std::size_t(kLaunches));
    for (const auto &[pid, pair] : byProcess) {
        EXPECT_EQ(pair.begins, 1) << pid;
        EXPECT_EQ(pair.ends, 1) << pid;
        EXPECT_EQ(pair.beginID, pair.endID) << pid;
        // Equal times are allowed, as both ends may fall on the same clock reading.
        EXPECT_LE(pair.beginTs, pair.endTs) << pid;
    }
}

} // namespace
