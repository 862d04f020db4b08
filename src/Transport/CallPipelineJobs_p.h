#pragma once

// Work the call pipeline hands to other threads. Only the call pipeline's sources include this.

#include <gst/gst.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace hv::pipeline {

//! The pipeline's work on a thread of GLib's pool (what must not run on the streaming thread that asks for it: a
//! state change, a latency recalculation, a sound device's opening), which the pipeline's owner waits for before it
//! lets go of the pipeline.
//! A job reaches the pipeline only inside `use`, without a reference of its own: the owner's is the last, and the
//! pipeline (webrtcbin, its ICE agent and every element) ends on the owner's thread when the call does. A job that
//! held a reference for its whole run, as GStreamer's call_async does, dropped the last one when it outlasted the
//! call, and the pipeline was taken down on that pool thread later, even after main had returned, beside the
//! process's exit.
class PipelineJobs : public std::enable_shared_from_this<PipelineJobs>
{
public:
    static constexpr const char *kKey = "hv-pipeline-jobs";

    //! Made with the pipeline; the pipeline holds it.
    static std::shared_ptr<PipelineJobs> install(GstElement *pipeline);
    //! The one of `pipeline`, or null.
    static std::shared_ptr<PipelineJobs> of(GstElement *pipeline);
    //! Runs `call(pipeline, data)` on a pool thread while the owner holds the pipeline, as gst_element_call_async
    //! would; `destroy`, when given, frees `data` whether it ran or not.
    static void callAsync(GstElement *pipeline, GstElementCallAsyncFunc call, gpointer data, GDestroyNotify destroy);

    explicit PipelineJobs(GstElement *pipeline);
    PipelineJobs(const PipelineJobs &) = delete;
    PipelineJobs &operator=(const PipelineJobs &) = delete;

    //! Runs `job` on a pool thread; it reaches the pipeline through `use`.
    void post(std::function<void(PipelineJobs &)> job);
    //! Runs `work` with the pipeline and returns true, or returns false once the owner has let go of it.
    bool use(const std::function<void(GstElement *)> &work);
    //! The owner's, before it drops its reference: waits for the jobs inside `use`; none runs there after.
    void release();

private:
    GstElement *const m_pipeline; //!< not ours: the pipeline holds this object
    std::mutex m_lock;
    std::condition_variable m_idle;
    int m_using = 0;
    bool m_released = false;
};

} // namespace hv::pipeline
