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

class X11Desktop;

//! A screen stream through GStreamer: ximagesrc for X11 windows and screens, pipewiresrc for a portal's stream,
//! scaled (aspect kept, bordered) to the fitted size in NV12 at most 15 frames per second, into an appsink that
//! keeps at most four pictures. An error or the end of the stream is the system's stop; for an X11 window, so is
//! the window being closed or hidden.
class GstScreenStream final : public ScreenStream
{
public:
    GstScreenStream(ScreenContent content,
                    QSize size,
                    ScreenCaptureBackend::FrameHandler onFrame,
                    std::function<void()> onStopped,
                    QByteArray x11Display = {});
    ~GstScreenStream() override;

    bool start() override;
    void stop() override;

private:
    void stopped();
    void watchWindow();

    const ScreenContent m_content;
    const QSize m_size;
    const ScreenCaptureBackend::FrameHandler m_onFrame;
    const std::function<void()> m_onStopped;
    const QByteArray m_display;
    GstElement *m_pipeline = nullptr;
    std::atomic<bool> m_live = false; // stopped() reports once, and only for a stream that ran

    std::mutex m_watchMutex;
    std::condition_variable m_watchWake;
    bool m_watchStop = false;
    std::thread m_watcher;
};

} // namespace hv
