// Signaling client speed: request/reply round trips against the devserver on loopback (median and p99), and
// inbound envelopes decoded and dispatched per second. Reports only; asserts nothing.

#include "Async/VirtualClock.h"
#include "Networking/SignalEnvelope.h"
#include "Networking/SignalingClient.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cstdio>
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
    hv::SignalingClient::Environment environment;
    environment.watchSystemSleep = false;
    hv::SignalingClient client(hv::AppConfig(server.baseUrl(), server.baseUrl(), QString(), QUrl()), environment);
    client.start([token] {
        return tokenTask(token);
    });
    if (!hv::test::runUntil([&] {
            return client.isConnected();
        })) {
        std::printf("round trips: not connected\n");
        return;
    }
    std::vector<double> latencies;
    latencies.reserve(kRoundTrips);
    hv::test::runTask(roundTrips(&client, &latencies), std::chrono::minutes(5));
    hv::test::runTask(client.stop());
    std::sort(latencies.begin(), latencies.end());
    std::printf("round trips: %d  median %.3f ms  p99 %.3f ms  max %.3f ms\n",
                kRoundTrips,
                latencies[latencies.size() / 2],
                latencies[latencies.size() * 99 / 100],
                latencies.back());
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
