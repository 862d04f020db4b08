#include "Media/PixelBuffer.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace hv {

bool ensureGStreamer()
{
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // GStreamer's own trap of a segmentation fault while it loads a plugin takes the fault of any thread in
        // that window and calls exit() from the signal handler: with the app's other threads running, that hangs
        // the process instead of ending it, and loses the crash's stack. A broken plugin is still kept out of the
        // registry: the registry is scanned in a separate process.
        gst_segtrap_set_enabled(FALSE);
        ok = gst_init_check(nullptr, nullptr, nullptr);
    });
    return ok;
}

PixelBuffer PixelBuffer::adopt(GstSample *sample)
{
    return PixelBuffer(sample);
}

PixelBuffer PixelBuffer::retain(GstSample *sample)
{
    return PixelBuffer(sample ? gst_sample_ref(sample) : nullptr);
}

PixelBuffer::PixelBuffer(const PixelBuffer &other)
    : m_sample(other.m_sample ? gst_sample_ref(other.m_sample) : nullptr)
{ }

PixelBuffer::PixelBuffer(PixelBuffer &&other) noexcept
    : m_sample(std::exchange(other.m_sample, nullptr))
{ }

PixelBuffer &PixelBuffer::operator=(PixelBuffer other) noexcept
{
    std::swap(m_sample, other.m_sample);
    return *this;
}

PixelBuffer::~PixelBuffer()
{
    if (m_sample) {
        gst_sample_unref(m_sample);
    }
}

namespace {

bool videoInfo(GstSample *sample, GstVideoInfo *info)
{
    GstCaps *caps = sample ? gst_sample_get_caps(sample) : nullptr;
    return caps && gst_video_info_from_caps(info, caps);
}

int clampByte(int v)
{
    return std::clamp(v, 0, 255);
}

} // namespace

QSize PixelBuffer::size() const
{
    GstVideoInfo info;
    if (!videoInfo(m_sample, &info)) {
        return {};
    }
    return {GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)};
}

QString PixelBuffer::format() const
{
    GstVideoInfo info;
    if (!videoInfo(m_sample, &info)) {
        return {};
    }
    return QString::fromLatin1(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)));
}

QImage PixelBuffer::toImage() const
{
    GstVideoInfo info;
    if (!videoInfo(m_sample, &info)) {
        return {};
    }
    GstBuffer *buffer = gst_sample_get_buffer(m_sample);
    GstVideoFrame frame;
    if (!buffer || !gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        return {};
    }
    const int w = GST_VIDEO_INFO_WIDTH(&info);
    const int h = GST_VIDEO_INFO_HEIGHT(&info);
    QImage image;
    switch (GST_VIDEO_INFO_FORMAT(&info)) {
    case GST_VIDEO_FORMAT_BGRA:
    case GST_VIDEO_FORMAT_BGRx: {
        const bool alpha = GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGRA;
        // BGRA bytes are a little-endian 0xAARRGGBB word: Qt's ARGB32 layout.
        QImage view(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                    w,
                    h,
                    GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0),
                    alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        image = view.convertToFormat(QImage::Format_RGB32);
        break;
    }
    case GST_VIDEO_FORMAT_NV12: {
        image = QImage(w, h, QImage::Format_RGB32);
        const auto *yPlane = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
        const auto *uvPlane = static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 1));
        const int yStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        const int uvStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 1);
        for (int y = 0; y < h; ++y) {
            auto *out = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < w; ++x) {
                const int c = yPlane[y * yStride + x] - 16;
                const int d = uvPlane[(y / 2) * uvStride + (x / 2) * 2] - 128;
                const int e = uvPlane[(y / 2) * uvStride + (x / 2) * 2 + 1] - 128;
                out[x] = qRgb(clampByte((298 * c + 409 * e + 128) >> 8),
                              clampByte((298 * c - 100 * d - 208 * e + 128) >> 8),
                              clampByte((298 * c + 516 * d + 128) >> 8));
            }
        }
        break;
    }
    default:
        break;
    }
    gst_video_frame_unmap(&frame);
    return image;
}

} // namespace hv
