// Join → first remote video frame: member A sends its camera into a party; member B joins (opens its signaling
// socket, joins the party, starts a transport) and waits for A's first decoded frame. Twenty joins on loopback;
// the median and the 90th percentile are printed beside the 3000 ms budget. Reports, never asserts.
//
//   QT_QPA_PLATFORM=offscreen HOVELLA_DEVSERVER_BIN=build/bin/devserver
//   build/ci/bench/Transport/hv_join_first_frame_bench

#include "Async/Detach.h"
#include "BenchCall.h"
#include "DevServerRelay.h"
#include "Media/SyntheticCaptureSource.h"
#include "Transport/CallTransport.h"
#include "support/DevServer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;
using namespace hv;
using namespace hv::bench;

namespace {

constexpr int kRuns = 20;
constexpr qint64 kBudgetMs = 3000;
// Applies to each wait on its own, not to a whole run. At ten times the budget, it lets a slow
// join still give a sample instead of being cut off near the target.
constexpr auto kLimit = std::chrono::seconds(30);

// Takes its own copy, so sorting leaves the caller's samples in run order. The list must not be
// empty, because size() - 1 would wrap around. Picks the nearest rank without interpolating: with
// 20 samples, 0.5 gives 0.5 * 19 + 0.5 = 10, the upper of the two middle values, and 0.9 gives
// 17.6, cut to index 17.
qint64 percentile(std::vector<qint64> values, double p)
{
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char **argv)
{
    // Set before the application object exists, so the rules hold from its start; a value already
    // in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES")) {
        qputenv("QT_LOGGING_RULES", "dev.hovella.app.*=false");
    }
    QGuiApplication app(argc, argv);
    if (!test::DevServer::available()) {
        std::printf("join_to_first_video: skipped, devserver is not built\n");
        return 0;
    }
    test::DevServer server;
    if (!server.start()) {
        std::printf("join_to_first_video: the devserver did not start\n");
        return 1;
    }
    const auto [a, b, tokenA, tokenB, partyId] = makeTwoMemberParty(server);

    auto relayA = std::make_shared<test::DevServerRelay>(server.baseUrl(), tokenA, partyId);
    if (!test::runTask(relayA->open(), kLimit)) {
        std::printf("join_to_first_video: A could not join\n");
        return 1;
    }
    // A's relay and transport serve all the runs, so the samples time B's side against a sender
    // that was started beforehand.
    auto sender = makeTransport(std::make_shared<SyntheticCaptureSource>(u"A"_s), QUuid::fromString(a));
    test::runTask(sender->start(relayA), kLimit);

    std::vector<qint64> samples;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        // Starts before B's relay opens, so a sample includes the signaling and the party join as
        // well as the transport.
        timer.start();
        auto relayB = std::make_shared<test::DevServerRelay>(server.baseUrl(), tokenB, partyId);
        if (!test::runTask(relayB->open(), kLimit)) {
            std::printf("run %d: B could not join\n", run + 1);
            continue;
        }
        auto receiver = makeTransport(std::make_shared<NoCamera>(), QUuid::fromString(b));
        // Shared with the detached waiter, which has no owner and may outlive this iteration when
        // the wait times out. It is launched before start(), so the wait for the frame is already
        // under way when the transport begins.
        auto seen = std::make_shared<bool>(false);
        detach(waitFirstFrame(receiver->events(), seen));
        test::runTask(receiver->start(relayB), kLimit);
        if (test::runUntil(
                [&] {
                    return *seen;
                },
                kLimit)) {
            samples.push_back(timer.elapsed());
            std::fprintf(stderr, "run %d: %lld ms\n", run + 1, samples.back());
        } else {
            std::printf("run %d: no first frame within %lld s\n", run + 1, qint64(kLimit.count()));
        }
        test::runTask(receiver->stop(), kLimit);
        relayB->close();
        // Let the unit notice B left before the next join.
        test::runUntil(
            [] {
                // Never true, so the event loop keeps turning for the whole 300 ms.
                return false;
            },
            std::chrono::milliseconds(300));
    }
    test::runTask(sender->stop(), kLimit);
    relayA->close();
    // Failed runs leave no sample, so the printed count can be below kRuns; with none at all,
    // percentile() must not be called.
    if (samples.empty()) {
        std::printf("join_to_first_video: no samples\n");
        return 1;
    }
    std::printf("join_to_first_video_ms runs=%zu median=%lld p90=%lld budget=%lld\n",
                samples.size(),
                percentile(samples, 0.5),
                percentile(samples, 0.9),
                kBudgetMs);
    return 0;
}
