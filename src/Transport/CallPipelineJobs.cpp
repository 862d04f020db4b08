/*
 * Queues work for pool threads and guards its access to a pipeline that may be going away. A
 * posted job enters through use, which counts it under m_lock. The owner's release shuts that
 * entrance, then blocks until the count is back to zero.
 */
#include "Transport/CallPipelineJobs_p.h"
#include "Transport/PipelineHeld_p.h"

namespace hv::pipeline {

namespace {

using Job = std::function<void()>;

void runJob(gpointer data, gpointer)
{
    // Frees the job once it has run, and with it the job's share of the PipelineJobs.
    const std::unique_ptr<Job> job(static_cast<Job *>(data));
    (*job)();
}

//! Shares GLib's idle threads with GStreamer's own pools; made once, for the life of the process.
GThreadPool *pool()
{
    static GThreadPool *const threads = g_thread_pool_new(runJob, nullptr, -1, FALSE, nullptr);
    return threads;
}

} // namespace

std::shared_ptr<PipelineJobs> PipelineJobs::install(GstElement *pipeline)
{
    return holdOnPipeline(pipeline, kKey, std::make_shared<PipelineJobs>(pipeline));
}

std::shared_ptr<PipelineJobs> PipelineJobs::of(GstElement *pipeline)
{
    return heldByPipeline<PipelineJobs>(pipeline, kKey);
}

void PipelineJobs::callAsync(GstElement *pipeline, GstElementCallAsyncFunc call, gpointer data, GDestroyNotify destroy)
{
    const std::shared_ptr<PipelineJobs> jobs = of(pipeline);
    if (!jobs) {
        if (destroy) {
            destroy(data);
        }
        return;
    }
    jobs->post([call, data, destroy](PipelineJobs &self) {
        self.use([&](GstElement *held) {
            call(held, data);
        });
        // Outside use, so release does not wait for it.
        if (destroy) {
            destroy(data);
        }
    });
}

PipelineJobs::PipelineJobs(GstElement *pipeline)
    : m_pipeline(pipeline)
{ }

void PipelineJobs::post(std::function<void(PipelineJobs &)> job)
{
    // The job keeps this object, never the pipeline.
    Job *run = new Job([self = shared_from_this(), job = std::move(job)] {
        job(*self);
    });
    g_thread_pool_push(pool(), run, nullptr);
}

bool PipelineJobs::use(const std::function<void(GstElement *)> &work)
{
    {
        std::lock_guard lock(m_lock);
        if (m_released) {
            return false;
        }
        ++m_using;
    }
    // Runs unlocked, so jobs can overlap and a release can begin meanwhile.
    work(m_pipeline);
    {
        std::lock_guard lock(m_lock);
        --m_using;
    }
    m_idle.notify_all();
    return true;
}

void PipelineJobs::release()
{
    std::unique_lock lock(m_lock);
    // Set before the wait so that no job can join: with two inside, the count goes 2, 1, 0 while a
    // third gets false.
    m_released = true;
    m_idle.wait(lock, [this] {
        return m_using == 0;
    });
}

} // namespace hv::pipeline
