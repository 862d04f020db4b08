// Signaling client speed: request/reply round trips against the devserver on loopback (median and p99) beside
// the same exchange over a bare QWebSocket, and inbound envelopes decoded and dispatched per second beside a
// bare parse. Reports only; asserts nothing.

#include "Async/VirtualClock.h"
#include "Networking/Signaling/SignalEnvelope.h"
#include "Networking/Signaling/SignalingClient.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <QCoroSignal>

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRoundTrips = 10'000;

QCoro::Task<std::optional<QString>> tokenTask(QString token)
{
    co_return token;
}

QCoro::Task<void> roundTrips(hv::SignalingClient *client, std::vector<double> *latenciesMs)
{
    for (int i = 0; i < kRoundTrips; ++i) {
        const auto started = std::chrono::steady_clock::now();
        auto requesting = client->request("ping", hv::JSONObjectBuilder().set("t", hv::JSONValue::number(1.5)).build());
        co_await std::move(requesting);
        latenciesMs->push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
}

// Runs `task` on a blocking event loop: the thread sleeps until an event arrives, as in the app. (The tests'
// runTask polls with short sleeps, which would dominate a loopback round trip.)
QCoro::Task<void> quitWhenDone(QCoro::Task<void> task, QEventLoop *loop)
{
    co_await std::move(task);
    loop->quit();
}

void runBlocking(QCoro::Task<void> task)
{
    QEventLoop loop;
    auto running = quitWhenDone(std::move(task), &loop);
    if (!running.isReady()) {
        loop.exec();
    }
}

std::string summary(std::vector<double> latencies)
{
    std::sort(latencies.begin(), latencies.end());
    char line[160];
    std::snprintf(line,
                  sizeof line,
                  "median %.3f ms  p99 %.3f ms  max %.3f ms",
                  latencies[latencies.size() / 2],
                  latencies[latencies.size() * 99 / 100],
                  latencies.back());
    return line;
}

// The floor under the client: the same ping and pong over a bare QWebSocket, on the same kind of loop.
std::optional<std::vector<double>> bareRoundTrips(const QUrl &url, const QString &token)
{
    QWebSocket socket;
    QEventLoop loop;
    std::vector<double> latencies;
    latencies.reserve(kRoundTrips);
    std::chrono::steady_clock::time_point started;
    std::uint64_t seq = 0;
    bool failed = false;
    auto sendPing = [&] {
        seq += 1;
        started = std::chrono::steady_clock::now();
        socket.sendTextMessage(u"{\"v\":3,\"seq\":%1,\"kind\":\"ping\",\"payload\":{\"t\":1.5}}"_s.arg(seq));
    };
    QObject::connect(&socket, &QWebSocket::textMessageReceived, &loop, [&](const QString &text) {
        if (seq == 0) { // the hello
            sendPing();
            return;
        }
        if (!text.contains(u"\"pong\""_s)) {
            return;
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        if (latencies.size() == std::size_t(kRoundTrips)) {
            loop.quit();
        } else {
            sendPing();
        }
    });
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, [&] {
        failed = true;
        loop.quit();
    });
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    socket.open(request);
    loop.exec();
    socket.disconnect();
    if (failed) {
        return std::nullopt;
    }
    return latencies;
}

QCoro::Task<void> waitUntilConnected(hv::SignalingClient *client)
{
    while (!client->isConnected()) {
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(5);
        co_await qCoro(&tick, &QTimer::timeout);
    }
}

void measureRoundTrips()
{
    if (!hv::test::DevServer::available()) {
        std::printf("round trips: skipped (devserver not built)\n");
        return;
    }
    hv::test::DevServer server;
    if (!server.start({u"--quiet"_s})) {
        std::printf("round trips: devserver did not start\n");
        return;
    }
    const auto user = server.request("POST", u"/_test/users"_s, R"({"display_name":"Bench"})");
    const QString token = user.json().object().value(u"token"_s).toString();
    const hv::AppConfig config(server.baseUrl(), server.baseUrl(), QString(), QUrl());
    hv::SignalingClient::Environment environment;
    environment.watchSystemSleep = false;
    hv::SignalingClient client(config, environment);
    client.start([token] {
        return tokenTask(token);
    });
    runBlocking(waitUntilConnected(&client));
    std::vector<double> latencies;
    latencies.reserve(kRoundTrips);
    runBlocking(roundTrips(&client, &latencies));
    runBlocking(client.stop());
    std::printf("round trips (client):        %d  %s\n", kRoundTrips, summary(latencies).c_str());
    if (auto bare = bareRoundTrips(config.signalingURL(), token)) {
        std::printf("round trips (bare QWebSocket): %d  %s\n", kRoundTrips, summary(*bare).c_str());
    } else {
        std::printf("round trips (bare QWebSocket): connection closed\n");
    }
}

void decodeAndDispatch(benchmark::State &state, const std::string &message)
{
    hv::SignalingClient::Environment environment;
    environment.clock = std::make_shared<hv::VirtualClock>();
    environment.watchSystemSleep = false;
    environment.socketFactory = [](const QNetworkRequest &) {
        return std::shared_ptr<hv::SignalingSocket>();
    };
    environment.instrumentation = [](QNetworkRequest &, const QString &) {
        return std::unique_ptr<hv::ClientSpan>();
    };
    const QUrl base(u"http://127.0.0.1:8000"_s);
    hv::SignalingClient client(hv::AppConfig(base, base, QString(), QUrl()), environment);
    const auto now = std::chrono::time_point_cast<hv::Clock::Duration>(std::chrono::system_clock::now());
    for (auto _ : state) {
        auto envelope = hv::SignalEnvelope::decode(message);
        client.handleInbound(*envelope, now);
        // The feed keeps the newest 64; reading it keeps the loop on the common path, not the overflow path.
        auto events = client.eventStream();
        while (events.size() > 0) {
            benchmark::DoNotOptimize(hv::test::runTask(events.next()));
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_DispatchPartyState(benchmark::State &state)
{
    decodeAndDispatch(
        state,
        R"({"v":3,"seq":2,"kind":"party_state","payload":{"party":{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Friday","creator_user_id":"6f9619ff-8b86-d011-b42d-00c04fc964fe","members":[],"created_at":"2024-01-01T00:00:00Z","last_activity_at":"2024-01-01T00:00:00Z"}}})");
}
BENCHMARK(BM_DispatchPartyState);

// The floor under the dispatch above: reading the same envelope and nothing else.
void BM_ParsePartyStateOnly(benchmark::State &state)
{
    const std::string message =
        R"({"v":3,"seq":2,"kind":"party_state","payload":{"party":{"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","name":"Friday","creator_user_id":"6f9619ff-8b86-d011-b42d-00c04fc964fe","members":[],"created_at":"2024-01-01T00:00:00Z","last_activity_at":"2024-01-01T00:00:00Z"}}})";
    for (auto _ : state) {
        benchmark::DoNotOptimize(hv::SignalEnvelope::decode(message));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParsePartyStateOnly);

void BM_DispatchUnroutedReply(benchmark::State &state)
{
    decodeAndDispatch(
        state,
        R"({"v":3,"seq":9,"kind":"rtc_connected","re":77,"payload":{"party_id":"6f9619ff-8b86-d011-b42d-00c04fc964ff","transport_generation":3}})");
}
BENCHMARK(BM_DispatchUnroutedReply);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(u"dev.hovella.app.*=false"_s);
    measureRoundTrips();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
