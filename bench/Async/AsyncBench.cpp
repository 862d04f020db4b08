// Throughput of the toolkit's hand-offs. Each round trip includes the posted resumption on the event loop,
// which is what a real consumer pays. Run: build/<dir>/bench/Async/hv_async_bench
#include "Async/AsyncChannel.h"
#include "Async/OneShot.h"

#include <QCoreApplication>

#include <optional>

#include <benchmark/benchmark.h>

namespace {

struct Counter
{
    long received = 0;
};

QCoro::Task<void> consume(hv::AsyncChannel<int> channel, Counter *counter)
{
    for (;;) {
        auto element = co_await channel.next();
        if (!element) {
            co_return;
        }
        counter->received += 1;
    }
}

// A consumer waits in next(); each yield wakes it through a posted event.
void BM_ChannelYieldThenReceiveWaiting(benchmark::State &state)
{
    hv::AsyncChannel<int> channel;
    Counter counter;
    auto consuming = consume(channel, &counter);
    int i = 0;
    for (auto _ : state) {
        channel.yield(i++);
        QCoreApplication::sendPostedEvents();
    }
    channel.finish();
    QCoreApplication::sendPostedEvents();
    if (counter.received != i) {
        state.SkipWithError("lost elements");
    }
    state.SetItemsProcessed(counter.received);
}
BENCHMARK(BM_ChannelYieldThenReceiveWaiting);

// The producer runs ahead by a batch; the consumer drains the buffer without suspending.
void BM_ChannelYieldThenReceiveBuffered(benchmark::State &state)
{
    const auto batch = static_cast<int>(state.range(0));
    hv::AsyncChannel<int> channel;
    Counter counter;
    auto consuming = consume(channel, &counter);
    long yielded = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) {
            channel.yield(i);
        }
        yielded += batch;
        QCoreApplication::sendPostedEvents();
    }
    channel.finish();
    QCoreApplication::sendPostedEvents();
    if (counter.received != yielded) {
        state.SkipWithError("lost elements");
    }
    state.SetItemsProcessed(counter.received);
}
BENCHMARK(BM_ChannelYieldThenReceiveBuffered)->Arg(64);

void BM_ChannelNewestDropping(benchmark::State &state)
{
    hv::AsyncChannel<int> channel(hv::Buffering::newest(8));
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel.yield(i++));
    }
    state.SetItemsProcessed(i);
}
BENCHMARK(BM_ChannelNewestDropping);

QCoro::Task<void> awaitOne(const hv::OneShot<int> *oneShot, long *sum)
{
    *sum += co_await oneShot->wait();
}

// Create, await, resolve, deliver: one request/reply round trip.
void BM_OneShotRoundTrip(benchmark::State &state)
{
    long sum = 0;
    long trips = 0;
    for (auto _ : state) {
        hv::OneShot<int> oneShot;
        auto waiting = awaitOne(&oneShot, &sum);
        oneShot.resolve(1);
        QCoreApplication::sendPostedEvents();
        ++trips;
    }
    if (sum != trips) {
        state.SkipWithError("lost replies");
    }
    state.SetItemsProcessed(trips);
}
BENCHMARK(BM_OneShotRoundTrip);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
