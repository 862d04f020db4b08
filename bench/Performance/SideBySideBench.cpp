// The app beside bare baselines, in one run, each pair pinned to the same cores and alternated round by round:
//   hv_side_by_side [rounds] [--cores LIST] [--idle SECONDS]     (defaults: 5 rounds, cores 0,1, 10 s idle)
// - Cold launch: the app (started signed out, quitting after its main window's first frame) beside a bare Qt Quick
//   window: the first frame from the first line of main() (the app's "coldLaunch" signpost, the window's own
//   timer) and the whole process from start to exit.
// - The idle first screen: the app's welcome screen beside the bare window, frames per second and CPU (% of one
//   core) over the idle seconds, after both have settled, and the app's resident memory.
// The machine may be shared: the load average is printed beside the figures. Windows are offscreen unless
// QT_QPA_PLATFORM says otherwise, on the software renderer. Reports only; asserts nothing.
#include "Hovella/AppProcess.h" // tests/Hovella

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(u' ', 0, 2) : u"?"_s;
}

//! CPU time (user and system) of a process, in seconds; none once it is gone.
std::optional<double> cpuSeconds(qint64 pid)
{
    QFile file(u"/proc/%1/stat"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray stat = file.readAll();
    // The fields after the command name, which is in parentheses and may hold spaces.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return std::nullopt;
    }
    return double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

double residentMegabytes(qint64 pid)
{
    QFile file(u"/proc/%1/status"_s.arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return 0;
}

class Runner
{
public:
    Runner(QString cores, int idleSeconds)
        : m_cores(std::move(cores))
        , m_idleSeconds(idleSeconds)
    {
        m_base = QProcessEnvironment::systemEnvironment();
        if (!m_base.contains(u"QT_QPA_PLATFORM"_s)) {
            m_base.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        }
        // The renderer the app is given below, so that both draw alike.
        m_base.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
        m_taskset = QStandardPaths::findExecutable(u"taskset"_s);
    }

    //! Starts `program` pinned to the cores, in `environment`.
    void start(QProcess &process,
               const QString &program,
               const QStringList &arguments,
               const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        if (m_taskset.isEmpty()) {
            process.start(program, arguments);
        } else {
            process.start(m_taskset, QStringList{u"-c"_s, m_cores, program} + arguments);
        }
    }

    //! The app's environment: a home of its own, signed out, against an address where nothing listens.
    QProcessEnvironment appEnvironment(const QTemporaryDir &dir) const
    {
        QProcessEnvironment environment = hv::test::appProcessEnvironment(dir.path(), u"http://127.0.0.1:9"_s);
        environment.insert(u"QT_QPA_PLATFORM"_s, m_base.value(u"QT_QPA_PLATFORM"_s));
        if (m_base.contains(u"DISPLAY"_s)) {
            environment.insert(u"DISPLAY"_s, m_base.value(u"DISPLAY"_s));
        }
        environment.insert(u"XDG_CACHE_HOME"_s, dir.filePath(u"cache"_s));
        environment.insert(u"HOVELLA_NO_DESKTOP_ENTRY"_s, u"1"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"*.info=false"_s);
        return environment;
    }

    struct Launch
    {
        double firstFrameMs = 0;
        double processMs = 0;
    };

    std::optional<Launch> launchApp()
    {
        QTemporaryDir dir;
        QProcessEnvironment environment = appEnvironment(dir);
        const QString trace = dir.filePath(u"trace.json"_s);
        environment.insert(u"HOVELLA_TRACE_FILE"_s, trace);
        environment.insert(u"HOVELLA_QUIT_AFTER_LAUNCH"_s, u"1"_s);
        QProcess app;
        QElapsedTimer timer;
        timer.start();
        start(app, QStringLiteral(HOVELLA_BINARY), {}, environment);
        if (!app.waitForFinished(60000) || app.exitCode() != 0) {
            return std::nullopt;
        }
        Launch launch;
        launch.processMs = double(timer.nsecsElapsed()) / 1e6;
        QFile file(trace);
        if (!file.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        std::optional<double> begin;
        for (const QJsonValue &value :
             QJsonDocument::fromJson(file.readAll()).object().value("traceEvents"_L1).toArray()) {
            const QJsonObject event = value.toObject();
            if (event.value("name"_L1).toString() != "coldLaunch"_L1) {
                continue;
            }
            const double ms = event.value("ts"_L1).toDouble() / 1000.0;
            if (event.value("ph"_L1).toString() == "b"_L1) {
                begin = ms;
            } else if (begin) {
                launch.firstFrameMs = ms - *begin;
                return launch;
            }
        }
        return std::nullopt;
    }

    std::optional<Launch> launchBare()
    {
        QProcess bare;
        QElapsedTimer timer;
        timer.start();
        start(bare, QString::fromUtf8(HV_BARE_BIN), {}, m_base);
        if (!bare.waitForFinished(60000) || bare.exitCode() != 0) {
            return std::nullopt;
        }
        Launch launch;
        launch.processMs = double(timer.nsecsElapsed()) / 1e6;
        const QByteArray out = bare.readAllStandardOutput();
        const qsizetype at = out.indexOf("firstFrame ");
        if (at < 0) {
            return std::nullopt;
        }
        launch.firstFrameMs = out.mid(at + 11).split('\n').first().toDouble();
        return launch;
    }

    struct Idle
    {
        double fps = 0;
        double cpuPercent = 0;
        double rssMb = 0;
    };

    //! The app's welcome screen, settled, over the idle seconds.
    std::optional<Idle> idleApp()
    {
        QTemporaryDir dir;
        QProcessEnvironment environment = appEnvironment(dir);
        const QString socketPath = dir.filePath(u"automation"_s);
        environment.insert(u"HOVELLA_TEST_AUTOMATION"_s, socketPath);
        QProcess app;
        start(app, QStringLiteral(HOVELLA_BINARY), {}, environment);
        QLocalSocket socket;
        const auto ask = [&socket](const QJsonObject &request) {
            socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
            socket.flush();
            while (!socket.canReadLine() && socket.waitForReadyRead(10000)) { }
            return QJsonDocument::fromJson(socket.readLine()).object();
        };
        std::optional<Idle> idle;
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000 && app.state() != QProcess::NotRunning) {
            socket.connectToServer(socketPath);
            if (socket.waitForConnected(200)
                && ask({{u"op"_s, u"find"_s}, {u"name"_s, u"onboarding.continue"_s}}).value(u"visible"_s).toBool()) {
                break;
            }
            socket.abort();
            QThread::msleep(100);
        }
        if (socket.state() == QLocalSocket::ConnectedState) {
            QThread::msleep(kSettleMs);
            const qint64 pid = app.processId();
            const qint64 framesBefore = ask({{u"op"_s, u"frames"_s}}).value(u"value"_s).toInteger();
            const std::optional<double> cpuBefore = cpuSeconds(pid);
            QThread::msleep(m_idleSeconds * 1000);
            const qint64 framesAfter = ask({{u"op"_s, u"frames"_s}}).value(u"value"_s).toInteger();
            const std::optional<double> cpuAfter = cpuSeconds(pid);
            if (cpuBefore && cpuAfter) {
                idle = Idle{double(framesAfter - framesBefore) / m_idleSeconds,
                            (*cpuAfter - *cpuBefore) * 100.0 / m_idleSeconds,
                            residentMegabytes(pid)};
            }
        }
        app.terminate();
        if (!app.waitForFinished(10000)) {
            app.kill();
            app.waitForFinished(5000);
        }
        return idle;
    }

    //! The bare window, settled, over the same seconds.
    std::optional<Idle> idleBare()
    {
        QProcess bare;
        // It outlives the sampling by two seconds, so its memory is read while it still runs.
        const int seconds = m_idleSeconds + kSettleMs / 1000 + 2;
        start(bare, QString::fromUtf8(HV_BARE_BIN), {u"--idle"_s, QString::number(seconds)}, m_base);
        QByteArray out;
        while (!out.contains("firstFrame") && bare.waitForReadyRead(60000)) {
            out += bare.readAllStandardOutput();
        }
        QThread::msleep(kSettleMs);
        const qint64 pid = bare.processId();
        const std::optional<double> cpuBefore = cpuSeconds(pid);
        QThread::msleep(m_idleSeconds * 1000);
        const std::optional<double> cpuAfter = cpuSeconds(pid);
        const double rss = residentMegabytes(pid);
        if (!bare.waitForFinished(30000) || !cpuBefore || !cpuAfter) {
            return std::nullopt;
        }
        out += bare.readAllStandardOutput();
        const qsizetype at = out.indexOf("idleFrames ");
        const double frames = at < 0 ? 0 : out.mid(at + 11).split('\n').first().toDouble();
        // Frames over the whole idle time including the settling: a still window draws none in either.
        return Idle{frames / seconds, (*cpuAfter - *cpuBefore) * 100.0 / m_idleSeconds, rss};
    }

private:
    static constexpr int kSettleMs = 3000;

    QString m_cores;
    int m_idleSeconds;
    QProcessEnvironment m_base;
    QString m_taskset;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const auto option = [&arguments](const QString &name, const QString &fallback) {
        const qsizetype at = arguments.indexOf(name);
        if (at < 0 || at + 1 >= arguments.size()) {
            return fallback;
        }
        const QString value = arguments.at(at + 1);
        arguments.remove(at, 2);
        return value;
    };
    const QString cores = option(u"--cores"_s, u"0,1"_s);
    const int idleSeconds = std::max(1, option(u"--idle"_s, u"10"_s).toInt());
    const int rounds = arguments.isEmpty() ? 5 : std::max(1, arguments.first().toInt());
    Runner runner(cores, idleSeconds);
    std::printf("cores %s, %d rounds, platform %s; load average before: %s\n",
                qPrintable(cores),
                rounds,
                qPrintable(qEnvironmentVariable("QT_QPA_PLATFORM", u"offscreen"_s)),
                qPrintable(loadAverage()));

    // Alternated round by round: neither side always runs on caches the other warmed. False when a run failed.
    const auto alternate = [rounds](const char *what, const auto &run) {
        for (int round = 0; round < rounds; ++round) {
            for (int side = 0; side < 2; ++side) {
                const bool app = (round + side) % 2 == 0;
                if (!run(app)) {
                    std::fprintf(stderr, "%s: the %s run failed\n", what, app ? "app" : "bare window");
                    return false;
                }
            }
        }
        return true;
    };

    std::vector<double> appFrame, appProcess, bareFrame, bareProcess;
    const bool launched = alternate("cold launch", [&](bool app) {
        const auto launch = app ? runner.launchApp() : runner.launchBare();
        if (launch) {
            (app ? appFrame : bareFrame).push_back(launch->firstFrameMs);
            (app ? appProcess : bareProcess).push_back(launch->processMs);
        }
        return launch.has_value();
    });
    if (!launched) {
        return 1;
    }
    std::printf("cold launch, first frame   app %8.1f ms   bare window %8.1f ms   ratio %.2f\n",
                median(appFrame),
                median(bareFrame),
                median(appFrame) / median(bareFrame));
    std::printf("cold launch, whole process app %8.1f ms   bare window %8.1f ms   ratio %.2f\n",
                median(appProcess),
                median(bareProcess),
                median(appProcess) / median(bareProcess));

    std::vector<double> appFps, appCpu, appRss, bareFps, bareCpu, bareRss;
    const bool idled = alternate("idle screen", [&](bool app) {
        const auto idle = app ? runner.idleApp() : runner.idleBare();
        if (idle) {
            (app ? appFps : bareFps).push_back(idle->fps);
            (app ? appCpu : bareCpu).push_back(idle->cpuPercent);
            (app ? appRss : bareRss).push_back(idle->rssMb);
        }
        return idle.has_value();
    });
    if (!idled) {
        return 1;
    }
    std::printf("idle welcome screen        app %5.1f frames/s %5.2f %% CPU %6.1f MB   bare window %5.1f frames/s "
                "%5.2f %% CPU %6.1f MB\n",
                median(appFps),
                median(appCpu),
                median(appRss),
                median(bareFps),
                median(bareCpu),
                median(bareRss));
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
    return 0;
}
