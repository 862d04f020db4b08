// Measures what can be measured of the performance budgets and prints each beside its budget:
//   hv_perf_budgets [launches]     (default 10)
// Cold launch: the application is started offscreen with a trace file and quits after its main window's first
// frame; the "coldLaunch" intervals of the trace give the figures. Link handover: a running instance is started
// signed out, then later launches with a link are timed from start to exit, which they reach once the running
// instance has the link (the desktop's 2 s for a link click to land). The other budgets time paths that are not
// measured here yet and are listed as not measured.
#include "Performance/Signposts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    // Nearest rank: the smallest value with at least p of the samples at or below it.
    const auto rank = std::size_t(std::ceil(p * double(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

std::optional<std::vector<double>> coldLaunches(int launches)
{
    QTemporaryDir dir;
    const QString trace = dir.filePath(u"trace.json"_s);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOVELLA_TRACE_FILE"_s, trace);
    environment.insert(u"HOVELLA_QUIT_AFTER_LAUNCH"_s, u"1"_s);
    if (!environment.contains(u"QT_QPA_PLATFORM"_s)) {
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    }
    environment.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"data"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
    for (int i = 0; i < launches; ++i) {
        QProcess app;
        app.setProcessEnvironment(environment);
        app.start(QString::fromUtf8(HV_APP_BIN), {});
        if (!app.waitForFinished(60000) || app.exitCode() != 0) {
            std::fprintf(stderr, "launch %d failed\n", i + 1);
            return std::nullopt;
        }
    }
    QFile file(trace);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    std::map<QString, double> begins;
    std::vector<double> durations;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).object().value("traceEvents"_L1).toArray()) {
        const QJsonObject event = value.toObject();
        if (event.value("name"_L1).toString() != "coldLaunch"_L1) {
            continue;
        }
        const QString key = QString::number(event.value("pid"_L1).toInteger()) + event.value("id"_L1).toString();
        if (event.value("ph"_L1).toString() == "b"_L1) {
            begins[key] = event.value("ts"_L1).toDouble();
        } else if (const auto it = begins.find(key); it != begins.end()) {
            durations.push_back((event.value("ts"_L1).toDouble() - it->second) / 1000.0);
        }
    }
    return durations;
}

std::optional<std::vector<double>> linkHandovers(int launches)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(u"runtime"_s));
    QFile::setPermissions(dir.filePath(u"runtime"_s),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, dir.path());
    environment.insert(u"XDG_RUNTIME_DIR"_s, dir.filePath(u"runtime"_s));
    environment.insert(u"XDG_DATA_HOME"_s, dir.filePath(u"data"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"config"_s));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"QT_LOGGING_RULES"_s, u"hv.app.info=true"_s);
    // Nothing listens there: the instance stays signed out and reaches no other address.
    environment.insert(u"HOVELLA_API_URL"_s, u"http://127.0.0.1:9"_s);
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    environment.remove(u"DISPLAY"_s);

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(QString::fromUtf8(HV_APP_BIN), {u"--autostart"_s});
    QByteArray output;
    while (!output.contains("running") && first.waitForReadyRead(60000)) {
        output += first.readAll();
    }
    std::vector<double> durations;
    for (int i = 0; output.contains("running") && i < launches; ++i) {
        QProcess later;
        later.setProcessEnvironment(environment);
        QElapsedTimer timer;
        timer.start();
        later.start(QString::fromUtf8(HV_APP_BIN), {u"hovella://invite/f/bench%1"_s.arg(i)});
        if (!later.waitForFinished(60000) || later.exitCode() != 0) {
            std::fprintf(stderr, "handover %d failed\n", i + 1);
            break;
        }
        durations.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    ::kill(pid_t(first.processId()), SIGTERM);
    first.waitForFinished(10000);
    if (durations.size() != std::size_t(launches)) {
        return std::nullopt;
    }
    return durations;
}

void row(const char *name, int budget, const char *unit, const std::optional<std::vector<double>> &samples)
{
    if (samples && !samples->empty()) {
        std::printf("%-26s n=%-3zu median %8.1f  p90 %8.1f  budget %6d %s\n",
                    name,
                    samples->size(),
                    percentile(*samples, 0.5),
                    percentile(*samples, 0.9),
                    budget,
                    unit);
    } else {
        std::printf("%-26s not measured yet             budget %6d %s\n", name, budget, unit);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int launches = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    using namespace hv::PerfBudgets;
    row("coldLaunch", kColdLaunchMs, "ms", coldLaunches(launches));
    row("linkHandover", 2000, "ms", linkHandovers(launches));
    const std::optional<std::vector<double>> none;
    row("joinToSeat", kJoinToSeatMs, "ms", none);
    row("seatToConnected", kSeatToConnectedMs, "ms", none);
    row("connectedToFirstVideo", kConnectedToFirstVideoMs, "ms", none);
    row("chatSendLocalEcho", kChatSendLocalEchoMs, "ms", none);
    row("chatSendAck", kChatSendAckMs, "ms", none);
    row("joinToFirstVideo", kJoinToFirstVideoMs, "ms", none);
    row("ringToPresented", kRingToPresentedMs, "ms", none);
    row("mainThreadStallsPerCall", kMainThreadStallsPerCall, "stalls", none);
    return 0;
}
