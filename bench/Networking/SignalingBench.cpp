// Signaling client speed: request/reply round trips against the devserver on loopback beside the same exchange
// over a bare QWebSocket, and inbound envelopes decoded and dispatched per second beside a bare parse. Reports
// only; asserts nothing.
//   hv_signaling_bench [--rounds N] [--round-trips M] [--cores LIST] [--only client|bare] [google benchmark flags]
// Like with like: one devserver serves both sides, each side keeps one connection open for the whole run, both send
// the same "ping" frame and wait for its "pong", both wait on a blocking event loop. The rounds alternate which side
// goes first, and with --cores the process and its devserver are pinned to the same cores (the machine may be
// shared: the load average is printed beside the figures). The ratio is the median of the rounds' ratios.
// --only runs one side, for a profiler (perf, strace -c, callgrind) to see that side alone. Beside the latencies it
// prints this process's CPU time per round trip on each side (the devserver's is left out): under a heavy load the
// latencies follow the scheduler, the CPU time much less.

#include "Async/VirtualClock.h"
#include "Networking/Signaling/SignalEnvelope.h"
#include "Networking/Signaling/SignalingClient.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <QCoroSignal>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

using namespace Qt::StringLiterals;

namespace {

// Round trips at the start of each run that are left out: the first ones pay for caches and allocations.
constexpr int kWarmUp = 200;

QCoro::Task<std::optional<QString>> tokenTask(QString token)
{
    co_return token;
}

QCoro::Task<void> clientRoundTrips(hv::SignalingClient *client, int count, std::vector<double> *latenciesMs)
{
    for (int i = 0; i < count; ++i) {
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

// CPU time of this process so far, in microseconds.
double processCpuMicroseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

double percentileOf(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly)) {
        return u"unknown"_s;
    }
    return QString::fromLatin1(file.readAll().split(' ').mid(0, 3).join(' '));
}

// Pins this process (and the devserver it starts afterwards, which inherits the mask) to `cores`, e.g. "0,1".
bool pinTo(const QString &cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const QString &core : cores.split(u',', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int index = core.trimmed().toInt(&ok);
        if (!ok || index < 0 || index >= CPU_SETSIZE) {
            return false;
        }
        CPU_SET(index, &set);
    }
    return CPU_COUNT(&set) > 0 && ::sched_setaffinity(0, sizeof set, &set) == 0;
}

// The floor under the client: the same ping and pong over a bare QWebSocket, on the same kind of loop.
class BareSocket
{
public:
    bool open(const QUrl &url, const QString &token)
    {
        QEventLoop loop;
        bool greeted = false;
        auto hello = QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &loop, [&](const QString &text) {
            greeted = text.contains(u"\"hello\""_s);
            loop.quit();
        });
        auto closed = QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        m_socket.open(request);
        loop.exec();
        QObject::disconnect(hello);
        QObject::disconnect(closed);
        return greeted;
    }

    std::optional<std::vector<double>> roundTrips(int count)
    {
        QEventLoop loop;
        std::vector<double> latencies;
        latencies.reserve(std::size_t(count));
        std::chrono::steady_clock::time_point started;
        bool failed = false;
        auto sendPing = [&] {
            m_seq += 1;
            started = std::chrono::steady_clock::now();
            m_socket.sendTextMessage(u"{\"v\":3,\"seq\":%1,\"kind\":\"ping\",\"payload\":{\"t\":1.5}}"_s.arg(m_seq));
        };
        auto replies = QObject::connect(&m_socket, &QWebSocket::textMessageReceived, &loop, [&](const QString &text) {
            if (!text.contains(u"\"pong\""_s)) {
                return;
            }
            latencies.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
            if (latencies.size() == std::size_t(count)) {
                loop.quit();
            } else {
                sendPing();
            }
        });
        auto closed = QObject::connect(&m_socket, &QWebSocket::disconnected, &loop, [&] {
            failed = true;
            loop.quit();
        });
        sendPing();
        loop.exec();
        QObject::disconnect(replies);
        QObject::disconnect(closed);
        if (failed) {
            return std::nullopt;
        }
        return latencies;
    }

private:
    QWebSocket m_socket;
    std::uint64_t m_seq = 0;
};

QCoro::Task<void> waitUntilConnected(hv::SignalingClient *client)
{
    while (!client->isConnected()) {
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(5);
        co_await qCoro(&tick, &QTimer::timeout);
    }
}

enum class Sides { Both, ClientOnly, BareOnly };

void measureRoundTrips(int rounds, int perRound, Sides sides)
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
    BareSocket bare;
    if (!bare.open(config.signalingURL(), token)) {
        std::printf("round trips: the bare socket was not greeted\n");
        return;
    }

    std::printf("round trips: %d rounds of %d each (the first %d of each run left out); load average before: %s\n",
                rounds,
                perRound,
                kWarmUp,
                qPrintable(loadAverage()));
    std::vector<double> allClient, allBare, ratios;
    double clientCpu = 0, bareCpu = 0; // microseconds, warm-up included
    int clientTrips = 0, bareTrips = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<double> clientRun, bareRun;
        for (int side = 0; side < 2; ++side) {
            const bool clientTurn = (round + side) % 2 == 0;
            if ((clientTurn && sides == Sides::BareOnly) || (!clientTurn && sides == Sides::ClientOnly)) {
                continue;
            }
            const double cpuBefore = processCpuMicroseconds();
            if (clientTurn) {
                clientRun.reserve(std::size_t(perRound + kWarmUp));
                runBlocking(clientRoundTrips(&client, perRound + kWarmUp, &clientRun));
                clientRun.erase(clientRun.begin(), clientRun.begin() + kWarmUp);
                clientCpu += processCpuMicroseconds() - cpuBefore;
                clientTrips += perRound + kWarmUp;
            } else if (auto latencies = bare.roundTrips(perRound + kWarmUp)) {
                bareRun.assign(latencies->begin() + kWarmUp, latencies->end());
                bareCpu += processCpuMicroseconds() - cpuBefore;
                bareTrips += perRound + kWarmUp;
            } else {
                std::printf("round trips: the bare socket was closed\n");
                return;
            }
        }
        if (sides == Sides::Both) {
            const double clientMedian = percentileOf(clientRun, 0.5);
            const double bareMedian = percentileOf(bareRun, 0.5);
            ratios.push_back(clientMedian / bareMedian);
            std::printf("  round %d: client median %.4f ms  bare median %.4f ms  ratio %.2f\n",
                        round + 1,
                        clientMedian,
                        bareMedian,
                        ratios.back());
        }
        allClient.insert(allClient.end(), clientRun.begin(), clientRun.end());
        allBare.insert(allBare.end(), bareRun.begin(), bareRun.end());
    }
    runBlocking(client.stop());
    const auto line = [](const char *name, const std::vector<double> &latencies) {
        if (latencies.empty()) {
            return;
        }
        std::printf("round trips (%s): %zu  median %.4f ms  p90 %.4f ms  p99 %.4f ms\n",
                    name,
                    latencies.size(),
                    percentileOf(latencies, 0.5),
                    percentileOf(latencies, 0.9),
                    percentileOf(latencies, 0.99));
    };
    line("client", allClient);
    line("bare QWebSocket", allBare);
    if (clientTrips > 0) {
        std::printf("CPU per round trip (client): %.1f us\n", clientCpu / clientTrips);
    }
    if (bareTrips > 0) {
        std::printf("CPU per round trip (bare QWebSocket): %.1f us\n", bareCpu / bareTrips);
    }
    if (clientTrips > 0 && bareTrips > 0) {
        std::printf("CPU client / bare: %.2f\n", (clientCpu / clientTrips) / (bareCpu / bareTrips));
    }
    if (!ratios.empty()) {
        std::printf("client / bare: %.2f (median of the rounds' ratios)\n", percentileOf(ratios, 0.5));
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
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
        auto events = client.feeds().eventStream();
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
    // Our options first, so that google benchmark sees only its own.
    int rounds = 5;
    int perRound = 2000;
    Sides sides = Sides::Both;
    std::vector<char *> rest;
    for (int i = 0; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (hasValue && std::strcmp(argv[i], "--rounds") == 0) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (hasValue && std::strcmp(argv[i], "--round-trips") == 0) {
            perRound = std::max(1, std::atoi(argv[++i]));
        } else if (hasValue && std::strcmp(argv[i], "--only") == 0) {
            const char *side = argv[++i];
            if (std::strcmp(side, "client") == 0) {
                sides = Sides::ClientOnly;
            } else if (std::strcmp(side, "bare") == 0) {
                sides = Sides::BareOnly;
            } else {
                std::fprintf(stderr, "--only takes client or bare\n");
                return 2;
            }
        } else if (hasValue && std::strcmp(argv[i], "--cores") == 0) {
            const char *cores = argv[++i];
            if (!pinTo(QString::fromLatin1(cores))) {
                std::fprintf(stderr, "cannot pin to cores %s\n", cores);
                return 2;
            }
            std::printf("pinned to cores %s\n", cores);
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = int(rest.size());
    QCoreApplication app(restCount, rest.data());
    QLoggingCategory::setFilterRules(u"dev.hovella.app.*=false"_s);
    measureRoundTrips(rounds, perRound, sides);
    benchmark::Initialize(&restCount, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
