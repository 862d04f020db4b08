#pragma once

// An object of the call pipeline's own that the pipeline holds, found again from the pipeline by the GStreamer
// callbacks that get only the element. Only the call pipeline's sources include this.

#include <gst/gst.h>

#include <memory>

namespace hv::pipeline {

//! Hands `pipeline` a reference to `object` under `key`, dropped when the pipeline is finalised; returns `object`.
template <typename T>
std::shared_ptr<T> holdOnPipeline(GstElement *pipeline, const char *key, std::shared_ptr<T> object)
{
    using Held = std::shared_ptr<T>;
    g_object_set_data_full(G_OBJECT(pipeline), key, new Held(object), [](gpointer data) {
        delete static_cast<Held *>(data);
    });
    return object;
}

//! The object `pipeline` holds under `key`, or null when it holds none.
template <typename T> std::shared_ptr<T> heldByPipeline(GstElement *pipeline, const char *key)
{
    const auto *held = static_cast<const std::shared_ptr<T> *>(g_object_get_data(G_OBJECT(pipeline), key));
    return held ? *held : nullptr;
}

} // namespace hv::pipeline
