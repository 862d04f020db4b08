#pragma once

#include <QImage>
#include <QSize>
#include <QString>

typedef struct _GstSample GstSample;

namespace hv {

//! A captured picture: a reference to a GStreamer sample (the buffer and the caps that describe it). Copies
//! share the picture; the last copy gives the buffer back to its pool. Safe to pass between threads.
class PixelBuffer
{
public:
    PixelBuffer() = default;
    //! Takes over the caller's reference.
    static PixelBuffer adopt(GstSample *sample);
    //! Adds a reference of its own.
    static PixelBuffer retain(GstSample *sample);
    PixelBuffer(const PixelBuffer &other);
    PixelBuffer(PixelBuffer &&other) noexcept;
    PixelBuffer &operator=(PixelBuffer other) noexcept;
    ~PixelBuffer();

    bool isNull() const { return m_sample == nullptr; }
    //! The sample, still owned by this buffer (for the transport's appsrc and for tests).
    GstSample *sample() const { return m_sample; }
    //! The picture's size in pixels from its caps; empty when null or undescribed.
    QSize size() const;
    //! The raw video format name from the caps ("NV12", "BGRA"); empty when null.
    QString format() const;
    //! A copy as an RGB image, for previews and checks. Handles NV12 (BT.601 video range), BGRA and BGRx;
    //! a null image for anything else.
    QImage toImage() const;

private:
    explicit PixelBuffer(GstSample *sample)
        : m_sample(sample)
    { }
    GstSample *m_sample = nullptr;
};

//! Initialises GStreamer once per process (safe from any thread); false when it cannot start.
bool ensureGStreamer();

} // namespace hv
