/*
 * Stands in for the real sink and records beacons and uploads in memory, from whichever thread
 * posts them. A metric post is first recorded, then may throw, then is counted as in flight and
 * waits if a gate was closed when it began. Opening the gate releases the posts it holds. The
 * mutex guards the two lists and the gate, while the counters are atomic so tests can poll them
 * without locking.
 */
#pragma once

#include "Async/OneShot.h"
#include "Performance/TelemetrySink.h"

#include <QCoroTask>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace hv::test {

//! Records what is posted. A closed gate holds every post in flight until `openGate`, like a slow network.
class FakeTelemetrySink final : public TelemetrySink
{
public:
    QCoro::Task<void> postBeacon(CallQoSBeacon beacon) override
    {
        std::lock_guard lock(mutex);
        beacons.push_back(std::move(beacon));
        co_return;
    }

    QCoro::Task<void> postMetrics(MetricPayloadUpload upload) override
    {
        return postMetricsImpl(this, std::move(upload));
    }

    void closeGate()
    {
        std::lock_guard lock(mutex);
        gate = std::make_shared<OneShot<bool>>();
    }
    // Takes the gate out under the lock but resolves it after unlocking: a post that resumes
    // inside resolve may lead to another post, which locks the same non-recursive mutex.
    void openGate()
    {
        std::shared_ptr<OneShot<bool>> opened;
        {
            std::lock_guard lock(mutex);
            opened = std::exchange(gate, nullptr);
        }
        if (opened) {
            opened->resolve(true);
        }
    }
    std::vector<MetricPayloadUpload> uploadsPosted()
    {
        std::lock_guard lock(mutex);
        return uploads;
    }

    std::mutex mutex;
    std::vector<CallQoSBeacon> beacons;
    std::vector<MetricPayloadUpload> uploads; // in the order the posts began
    std::atomic<int> inFlight = 0;
    std::atomic<int> maxInFlight = 0;
    std::atomic<int> finished = 0;
    //! The next this many metric posts throw, as a sink that breaks its contract would.
    std::atomic<int> failPosts = 0;

private:
    // The coroutine uses the sink again after it was suspended, so the sink must outlive each post
    // it holds.
    static QCoro::Task<void> postMetricsImpl(FakeTelemetrySink *self, MetricPayloadUpload upload)
    {
        std::shared_ptr<OneShot<bool>> held;
        {
            std::lock_guard lock(self->mutex);
            self->uploads.push_back(std::move(upload));
            // Taken together with the record, so closing the gate later does not hold this post.
            held = self->gate;
        }
        // A failing post is already in uploads, but it never counts as in flight or finished.
        if (self->failPosts > 0) {
            --self->failPosts;
            throw std::runtime_error("post failed");
        }
        const int now = ++self->inFlight;
        int seen = self->maxInFlight.load();
        // Raises the maximum without losing a concurrent raise: with now 2 and seen 1 it stores 2,
        // and if another thread stored 3 first, seen becomes 3 and the loop ends.
        while (now > seen && !self->maxInFlight.compare_exchange_weak(seen, now)) { }
        if (held) {
            auto wait = held->wait();
            co_await std::move(wait);
        }
        --self->inFlight;
        ++self->finished;
    }

    std::shared_ptr<OneShot<bool>> gate;
};

} // namespace hv::test
