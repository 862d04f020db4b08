#pragma once

#include "Media/PixelBuffer.h"

#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <variant>

namespace hv {

//! What the user chose to share, as far as capture needs it.
struct ScreenContent
{
    enum class Kind { Display, Window };
    Kind kind = Kind::Display;
    QString title;
    //! The content's size in points and its point-to-pixel scale, for sizing the stream.
    QSizeF points;
    double scale = 1.0;
    //! X11: the window to follow, or (for a display) its area of the root window.
    std::uint32_t windowID = 0;
    QRect area;
    //! Portal: the PipeWire remote (a file descriptor the content keeps open) and the stream's node.
    int pipeWireFd = -1;
    std::uint32_t pipeWireNode = 0;
    //! Whatever must live as long as the capture (the portal session, the PipeWire descriptor).
    std::shared_ptr<void> keepAlive;
};

//! The picker's answer: the content, the user's dismissal, or a failure to show the picker.
struct ScreenPickerCancelled
{ };
using ScreenPickerAnswer = std::variant<ScreenContent, ScreenPickerCancelled, std::exception_ptr>;

//! How the system ended a stream.
enum class ScreenStreamEnd {
    EndedByDesktop, //!< the desktop's own sharing controls ended it: the user did, and knows
    WindowClosed, //!< the shared window was closed
    WindowHidden, //!< the shared window was minimised or withdrawn
    CaptureFailed, //!< the picture could no longer be captured
};

//! A running screen stream.
class ScreenStream
{
public:
    virtual ~ScreenStream() = default;
    //! Starts capture; false when it could not start.
    virtual bool start() = 0;
    //! Stops capture. No callback runs after it returns.
    virtual void stop() = 0;
};

//! The desktop's screen capture: a picker and streams of what was picked.
class ScreenCaptureBackend
{
public:
    using FrameHandler = std::function<void(PixelBuffer buffer, std::int64_t timestampNs)>;
    using StopHandler = std::function<void(ScreenStreamEnd why)>;

    virtual ~ScreenCaptureBackend() = default;
    //! Shows the picker for request `id`; calls `answer` exactly once, on any thread, unless `deactivatePicker`
    //! comes first. Runs on the main thread.
    virtual void presentPicker(QUuid id, std::function<void(ScreenPickerAnswer)> answer) = 0;
    //! Hides the picker and forgets its request. Runs on the main thread.
    virtual void deactivatePicker() = 0;
    //! A stream of `content` at `size` pixels (NV12, at most 15 frames per second, cursor shown, no audio).
    //! `onStopped` runs (on any thread) when the system ends the stream: the window closed, the
    //! session ended, capture failed.
    virtual std::unique_ptr<ScreenStream>
    makeStream(const ScreenContent &content, QSize size, FrameHandler onFrame, StopHandler onStopped) = 0;
};

} // namespace hv
