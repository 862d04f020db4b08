#pragma once

#include "Media/ScreenCaptureBackend.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

typedef struct _GstElement GstElement;

namespace hv {

class X11WindowCapture;

//! A screen stream through GStreamer: ximagesrc for an X11 screen, pipewiresrc for a portal's stream, and for an
//! X11 window pictures of its own pixmap (so covered and off-screen parts come whole), read no larger than the
//! fitted size and pushed 15 times a second into an appsrc; scaled (aspect kept, bordered) to the fitted size in NV12
//! at most 15 frames per second, into an appsink that keeps at most four pictures. An error or the end of the stream
//! is the system's stop; for an X11 window, so is the window being closed or hidden.
class GstScreenStream final : public ScreenStream
{
public:
    GstScreenStream(ScreenContent content,
                    QSize size,
                    ScreenCaptureBackend::FrameHandler onFrame,
                    ScreenCaptureBackend::StopHandler onStopped,
                    QByteArray x11Display = {});
    ~GstScreenStream() override;

    bool start() override;
    void stop() override;

private:
    void stopped(ScreenStreamEnd why);
    void pumpWindow(std::unique_ptr<X11WindowCapture> capture);

    const ScreenContent m_content;
    const QSize m_size;
    const ScreenCaptureBackend::FrameHandler m_onFrame;
    const ScreenCaptureBackend::StopHandler m_onStopped;
    const QByteArray m_display;
    GstElement *m_pipeline = nullptr;
    std::atomic<bool> m_live = false; // stopped() reports once, and only for a stream that ran

    // The window's pictures are taken on a thread of their own, which holds the capture and ends with stop().
    std::mutex m_pumpMutex;
    std::condition_variable m_pumpWake;
    bool m_pumpStop = false;
    std::thread m_pump;
};

} // namespace hv
