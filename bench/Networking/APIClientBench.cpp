// Cost of the REST pipeline per request: 1,000 sequential GETs of the health route against a local devserver,
// once through APIClient and once through a bare QNetworkAccessManager loop. The difference of the two means is
// what the pipeline adds (URL building, span, identifying headers, log line, status classification, decoding).

#include "CoreModels/HealthStatus.h"
#include "Networking/APIClient.h"

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <cstdio>
#include <memory>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRequests = 1000;

std::unique_ptr<QProcess> s_server;
QUrl s_baseUrl;
double s_pipelineNs = 0;
double s_bareNs = 0;

bool startDevServer()
{
    const QString binary = qEnvironmentVariableIsSet("HOVELLA_DEVSERVER_BIN")
                               ? qEnvironmentVariable("HOVELLA_DEVSERVER_BIN")
                               : QStringLiteral(HV_DEFAULT_DEVSERVER_BIN);
    s_server = std::make_unique<QProcess>();
    s_server->setStandardErrorFile(QProcess::nullDevice());
    s_server->start(binary, {u"--listen"_s, u"127.0.0.1:0"_s, u"--quiet"_s});
    if (!s_server->waitForStarted(5000) || !s_server->waitForReadyRead(10000)) {
        return false;
    }
    const QByteArray line = s_server->readLine().trimmed();
    const QByteArray prefix = "listening on ";
    if (!line.startsWith(prefix)) {
        return false;
    }
    s_baseUrl = QUrl(u"http://"_s + QString::fromLatin1(line.mid(prefix.size())));
    return true;
}

void pipelineHealth(benchmark::State &state)
{
    QNetworkAccessManager network;
    const hv::APIClient client(s_baseUrl, &network);
    for (auto _ : state) {
        const hv::HealthStatus health = QCoro::waitFor(client.health());
        benchmark::DoNotOptimize(health.ok);
    }
}

void bareHealth(benchmark::State &state)
{
    QNetworkAccessManager network;
    QUrl url = s_baseUrl;
    url.setPath(u"/v1/health"_s);
    for (auto _ : state) {
        QNetworkReply *reply = network.get(QNetworkRequest(url));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        benchmark::DoNotOptimize(reply->readAll());
        reply->deleteLater();
    }
}

// Reports wall time per request; the pipeline's overhead is printed after both have run.
class OverheadReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const double ns = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMicrosecond ? 1e3 : 1.0);
            if (run.benchmark_name().find("pipelineHealth") != std::string::npos) {
                s_pipelineNs = ns;
            } else if (run.benchmark_name().find("bareHealth") != std::string::npos) {
                s_bareNs = ns;
            }
        }
    }
};

} // namespace

BENCHMARK(bareHealth)->Iterations(kRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(pipelineHealth)->Iterations(kRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The pipeline's log line is part of its cost, but printing it would measure the terminal.
    QLoggingCategory::setFilterRules(u"dev.hovella.app.net.info=false"_s);
    benchmark::Initialize(&argc, argv);
    if (!startDevServer()) {
        std::fprintf(stderr, "devserver not available (set HOVELLA_DEVSERVER_BIN)\n");
        return 1;
    }
    OverheadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (s_pipelineNs > 0 && s_bareNs > 0) {
        std::printf("pipeline overhead per request: %.1f us (pipeline %.1f us, bare %.1f us)\n",
                    (s_pipelineNs - s_bareNs) / 1e3,
                    s_pipelineNs / 1e3,
                    s_bareNs / 1e3);
    }
    s_server->terminate();
    s_server->waitForFinished(3000);
    benchmark::Shutdown();
    return 0;
}
