// Measures what can be measured of the performance budgets and prints each beside its budget:
//   hv_perf_budgets [launches] [--trace FILE]     (default 10 launches)
// Cold launch: the application is started signed out, offscreen (or on the display QT_QPA_PLATFORM names) with a
// trace file and quits after its main window's first frame of the welcome; the "coldLaunch" intervals of the trace
// give the figures. Link handover: a running instance is started
// signed out, then later launches with a link are timed from start to exit, which they reach once the running
// instance has the link (the desktop's 2 s for a link click to land).
// The call-setup, ring and chat budgets come from a trace the app itself wrote while it was used (--trace): the
// "callSetup" intervals of the calls it joined with their marks (to "firstVideoShown", the first frame on screen
// with the other's picture), the main thread's stalls inside them, the "ringPresented" intervals (to the first
// frame that shows the ring whole), the chat's "userSend" intervals (from the send to its rows in the list,
// "localEcho", and to the server's acknowledgement, "acknowledged") and the "coldLaunch" intervals of a signed-in
// user's launches (to the first frame of the home). The two-app rounds of the Hovella tests write one:
//   HOVELLA_BENCH_CALL_ROUNDS=10 HOVELLA_BENCH_TRACE_FILE=/tmp/calls.json scripts/test -- -R CallSetupRounds
//   HOVELLA_BENCH_LAUNCH_ROUNDS=10 HOVELLA_BENCH_TRACE_FILE=/tmp/launches.json scripts/test -- -R LaunchRounds
// A budget with nothing in the trace to measure it is listed as not measured.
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
#include <QStringList>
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

//! One interval of a trace: its begin and end and the instants marked inside it, in ms on the process's clock.
struct TracedInterval
{
    qint64 pid = 0;
    std::optional<double> begin;
    std::optional<double> end;
    std::map<QString, double> marks; //!< the first time of each mark
};

//! The intervals named `name` in `category`, each process's apart.
std::vector<TracedInterval>
tracedIntervals(const QJsonArray &events, QLatin1StringView category, QLatin1StringView name)
{
    std::map<std::pair<qint64, QString>, TracedInterval> byKey;
    for (const QJsonValue &value : events) {
        const QJsonObject event = value.toObject();
        if (event.value("cat"_L1).toString() != category) {
            continue;
        }
        const QString phase = event.value("ph"_L1).toString();
        if (phase != "n"_L1 && event.value("name"_L1).toString() != name) {
            continue;
        }
        const qint64 pid = event.value("pid"_L1).toInteger();
        TracedInterval &interval = byKey[{pid, event.value("id"_L1).toString()}];
        interval.pid = pid;
        const double ms = event.value("ts"_L1).toDouble() / 1000.0;
        if (phase == "b"_L1) {
            interval.begin = ms;
        } else if (phase == "e"_L1) {
            interval.end = ms;
        } else {
            interval.marks.try_emplace(event.value("name"_L1).toString(), ms);
        }
    }
    std::vector<TracedInterval> intervals;
    for (auto &[key, interval] : byKey) {
        if (interval.begin) {
            intervals.push_back(std::move(interval));
        }
    }
    return intervals;
}

//! What the trace of a used app tells of the budgets, each a list of samples (empty: nothing to measure it).
struct TracedFigures
{
    std::vector<double> joinToSeat, seatToConnected, connectedToFirstVideo, joinToFirstVideo;
    std::vector<double> stallsPerCall, ringToPresented, chatSendLocalEcho, chatSendAck, homeLaunch, homeFirstFrame;
};

std::optional<TracedFigures> tracedFigures(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return std::nullopt;
    }
    const QJsonArray events = QJsonDocument::fromJson(file.readAll()).object().value("traceEvents"_L1).toArray();
    TracedFigures figures;
    // From `from` (the interval's begin when null) to the mark `to`, when both are in the interval.
    const auto between =
        [](const TracedInterval &interval, const char *from, const char *to, std::vector<double> &into) {
            const auto finish = interval.marks.find(QLatin1StringView(to));
            if (finish == interval.marks.end()) {
                return;
            }
            if (!from) {
                into.push_back(finish->second - interval.begin.value_or(finish->second));
                return;
            }
            if (const auto start = interval.marks.find(QLatin1StringView(from)); start != interval.marks.end()) {
                into.push_back(finish->second - start->second);
            }
        };
    const std::vector<TracedInterval> stalls = tracedIntervals(events, "MainThread"_L1, "stall"_L1);
    for (const TracedInterval &call : tracedIntervals(events, "CallSetup"_L1, "callSetup"_L1)) {
        between(call, nullptr, "seated", figures.joinToSeat);
        between(call, "seated", "connected", figures.seatToConnected);
        // To the first frame on screen with the other's picture, where the user's wait ends.
        between(call, "connected", "firstVideoShown", figures.connectedToFirstVideo);
        between(call, nullptr, "firstVideoShown", figures.joinToFirstVideo);
        if (call.end) {
            const auto inside = std::count_if(stalls.begin(), stalls.end(), [&call](const TracedInterval &stall) {
                return stall.pid == call.pid && *stall.begin >= *call.begin && *stall.begin <= *call.end;
            });
            figures.stallsPerCall.push_back(double(inside));
        }
    }
    for (const TracedInterval &ring : tracedIntervals(events, "Ring"_L1, "ringPresented"_L1)) {
        if (ring.end) {
            figures.ringToPresented.push_back(*ring.end - *ring.begin);
        }
    }
    for (const TracedInterval &launch : tracedIntervals(events, "Launch"_L1, "coldLaunch"_L1)) {
        if (launch.begin && launch.end) {
            figures.homeLaunch.push_back(*launch.end - *launch.begin);
        }
        between(launch, nullptr, "firstFrame", figures.homeFirstFrame);
    }
    for (const TracedInterval &send : tracedIntervals(events, "ChatSend"_L1, "userSend"_L1)) {
        between(send, nullptr, "localEcho", figures.chatSendLocalEcho);
        between(send, nullptr, "acknowledged", figures.chatSendAck);
    }
    return figures;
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
    QStringList arguments = QCoreApplication::arguments().mid(1);
    QString tracePath;
    if (const qsizetype at = arguments.indexOf(u"--trace"_s); at >= 0 && at + 1 < arguments.size()) {
        tracePath = arguments.at(at + 1);
        arguments.remove(at, 2);
    }
    const int launches = arguments.isEmpty() ? 10 : std::max(1, arguments.first().toInt());
    using namespace hv::PerfBudgets;
    row("coldLaunch", kColdLaunchMs, "ms", coldLaunches(launches));
    row("linkHandover", 2000, "ms", linkHandovers(launches));
    const std::optional<TracedFigures> traced = tracePath.isEmpty() ? std::nullopt : tracedFigures(tracePath);
    const auto from = [&traced](std::vector<double> TracedFigures::*samples) -> std::optional<std::vector<double>> {
        if (!traced) {
            return std::nullopt;
        }
        return (*traced).*samples;
    };
    row("coldLaunch (traced: a signed-in user's home)", kColdLaunchMs, "ms", from(&TracedFigures::homeLaunch));
    row("  of which to the first frame", kColdLaunchMs, "ms", from(&TracedFigures::homeFirstFrame));
    row("joinToSeat", kJoinToSeatMs, "ms", from(&TracedFigures::joinToSeat));
    row("seatToConnected", kSeatToConnectedMs, "ms", from(&TracedFigures::seatToConnected));
    row("connectedToFirstVideo", kConnectedToFirstVideoMs, "ms", from(&TracedFigures::connectedToFirstVideo));
    row("chatSendLocalEcho", kChatSendLocalEchoMs, "ms", from(&TracedFigures::chatSendLocalEcho));
    row("chatSendAck", kChatSendAckMs, "ms", from(&TracedFigures::chatSendAck));
    row("joinToFirstVideo", kJoinToFirstVideoMs, "ms", from(&TracedFigures::joinToFirstVideo));
    row("ringToPresented", kRingToPresentedMs, "ms", from(&TracedFigures::ringToPresented));
    row("mainThreadStallsPerCall", kMainThreadStallsPerCall, "stalls", from(&TracedFigures::stallsPerCall));
    return 0;
}
