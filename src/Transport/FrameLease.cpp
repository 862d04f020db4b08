#include "Transport/FrameLease.h"

#include <gst/video/video.h>

namespace hv {

namespace {

struct Lease
{
    GstBuffer *buffer;
    GstMapInfo map;
};

void endLease(gpointer data)
{
    auto *lease = static_cast<Lease *>(data);
    gst_buffer_unmap(lease->buffer, &lease->map);
    gst_buffer_unref(lease->buffer);
    delete lease;
}

} // namespace

GstBuffer *leaseFrame(GstBuffer *original)
{
    auto *lease = new Lease{gst_buffer_ref(original), GST_MAP_INFO_INIT};
    if (!gst_buffer_map(original, &lease->map, GST_MAP_READ)) {
        gst_buffer_unref(original);
        delete lease;
        return nullptr;
    }
    GstBuffer *buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY,
                                                    lease->map.data,
                                                    lease->map.size,
                                                    0,
                                                    lease->map.size,
                                                    lease,
                                                    endLease);
    gst_buffer_copy_into(buffer, original, GstBufferCopyFlags(GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_META), 0, -1);
    // The video layout is metadata about the memory, which a copy of the metadata alone leaves out; the mapping
    // covers the whole buffer from its start, so the planes keep their offsets and strides.
    if (const GstVideoMeta *layout = gst_buffer_get_video_meta(original);
        layout && !gst_buffer_get_video_meta(buffer)) {
        gst_buffer_add_video_meta_full(buffer,
                                       layout->flags,
                                       layout->format,
                                       layout->width,
                                       layout->height,
                                       layout->n_planes,
                                       const_cast<gsize *>(layout->offset),
                                       const_cast<gint *>(layout->stride));
    }
    return buffer;
}

} // namespace hv
