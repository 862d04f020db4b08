// Cost of the REST pipeline per request: sequential GETs of the health route against a local devserver, through
// APIClient and through a bare QNetworkAccessManager loop, in alternating blocks. The ratio of the two medians
// is what the pipeline adds (URL building, span, identifying headers, log line, status classification, decoding).

#include "CoreModels/HealthStatus.h"
#include "Networking/Rest/APIClient.h"
#include "Observability/BatchSpanProcessor.h"
#include "Observability/InMemorySpanExporter.h"
#include "Observability/SdkTracerProvider.h"

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRequests = 2000;
constexpr int kBlock = 50;
constexpr int kWarmUp = 200;

std::unique_ptr<QProcess> s_server;
QUrl s_baseUrl;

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

// One request's wall time in microseconds, each on a blocking event loop.
double pipelineOnce(const hv::APIClient &client)
{
    const auto started = std::chrono::steady_clock::now();
    const hv::HealthStatus health = QCoro::waitFor(client.health());
    benchmark::DoNotOptimize(health.ok);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
}

double bareOnce(QNetworkAccessManager &network, const QUrl &url)
{
    const auto started = std::chrono::steady_clock::now();
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    benchmark::DoNotOptimize(reply->readAll());
    reply->deleteLater();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The two loops take turns in short blocks, after a warm-up of both, so that drift of the machine (frequency,
// other load, the server's own warm-up) falls on both alike; spans are recorded and exported in batches as
// in the app, so the pipeline's price includes its tracing.
void measureOverhead()
{
    auto exporter = std::make_shared<hv::trace::InMemorySpanExporter>();
    hv::trace::SdkTracerProvider::Options options;
    options.processors.push_back(std::make_shared<hv::trace::BatchSpanProcessor>(exporter));
    hv::trace::setGlobalTracerProvider(std::make_shared<hv::trace::SdkTracerProvider>(options));

    QNetworkAccessManager network;
    const hv::APIClient client(s_baseUrl, &network);
    QUrl url = s_baseUrl;
    url.setPath(u"/v1/health"_s);
    for (int i = 0; i < kWarmUp; ++i) {
        pipelineOnce(client);
        bareOnce(network, url);
    }
    std::vector<double> pipeline;
    std::vector<double> bare;
    for (int block = 0; block < kRequests / kBlock; ++block) {
        const bool pipelineFirst = block % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            for (int i = 0; i < kBlock; ++i) {
                if ((turn == 0) == pipelineFirst) {
                    pipeline.push_back(pipelineOnce(client));
                } else {
                    bare.push_back(bareOnce(network, url));
                }
            }
        }
    }
    hv::trace::setGlobalTracerProvider(nullptr);
    const double p = median(pipeline);
    const double b = median(bare);
    std::printf("health GET, %d each, alternating blocks of %d after %d warm-up, tracing on:\n",
                kRequests,
                kBlock,
                kWarmUp);
    std::printf("  bare QNetworkAccessManager  median %.1f us\n", b);
    std::printf("  APIClient pipeline          median %.1f us\n", p);
    std::printf("  pipeline / bare             %.2fx  (overhead %.1f us per request)\n", p / b, p - b);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The pipeline's log line is part of its cost, but printing it would measure the terminal.
    QLoggingCategory::setFilterRules(u"dev.hovella.app.net.info=false"_s);
    if (!startDevServer()) {
        std::fprintf(stderr, "devserver not available (set HOVELLA_DEVSERVER_BIN)\n");
        return 1;
    }
    measureOverhead();
    s_server->terminate();
    s_server->waitForFinished(3000);
    return 0;
}
