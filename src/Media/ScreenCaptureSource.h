#pragma once

#include "Async/OneShot.h"
#include "Media/FrameStream.h"
#include "Media/ScreenCaptureBackend.h"

#include <QCoroTask>

#include <QString>
#include <QUuid>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>

namespace hv {

//! Shares a display or a window in a call: shows the desktop's picker, streams the choice at a size fit for the
//! call (at most 1920 × 1080 and 15 frames per second, cursor shown, no audio) and hands every picture to its
//! frame subscribers (newest only). The system ending the stream (the window closed, the desktop's session
//! ended) finishes the subscriptions, which is how the call learns that the share ended.
//!
//! `start` and `stop` are awaited on the main thread; frames and system stops arrive on any thread.
class ScreenCaptureSource : public std::enable_shared_from_this<ScreenCaptureSource>
{
public:
    //! Why a share did not start.
    class Failure : public std::exception
    {
    public:
        enum class Kind { StartFailed, Cancelled };
        explicit Failure(Kind kind)
            : m_kind(kind)
        { }
        Kind kind() const { return m_kind; }
        //! "Couldn't start screen sharing." or "Screen sharing was cancelled."
        QString description() const;
        const char *what() const noexcept override;

    private:
        Kind m_kind;
    };

    static std::shared_ptr<ScreenCaptureSource> create(std::shared_ptr<ScreenCaptureBackend> backend);

    FrameStream frames();
    //! Picker, then stream; returns once capture runs, at once when it already does. Throws `Failure`, or
    //! `CancelledError` when `stop` came while the picker was open.
    QCoro::Task<void> start();
    //! Ends the stream, withdraws a waiting picker and finishes the subscriptions. Never throws.
    QCoro::Task<void> stop();
    bool isRunning() const;
    //! Why the system ended the last share, as a sentence for the sharer ("Screen sharing stopped because the
    //! window was closed."); empty while it runs, after a stop of ours, and when the desktop's own sharing
    //! controls ended it (the user did that and knows).
    QString interruption() const;

private:
    explicit ScreenCaptureSource(std::shared_ptr<ScreenCaptureBackend> backend);
    QCoro::Task<ScreenContent> chooseContent();
    void answerPicker(const QUuid &id, ScreenPickerAnswer answer);
    void systemStopped(ScreenStreamEnd why);
    static std::exception_ptr mapStartError(std::exception_ptr error);

    struct PickerRequest
    {
        QUuid id;
        std::shared_ptr<OneShot<ScreenContent>> answer;
    };

    const std::shared_ptr<ScreenCaptureBackend> m_backend;
    const std::shared_ptr<FrameSubscriptions> m_subscriptions = FrameSubscriptions::create();
    mutable std::mutex m_mutex; // guards the fields below
    bool m_running = false;
    std::optional<ScreenStreamEnd> m_end; // how the system ended the last stream
    std::shared_ptr<ScreenStream> m_stream;
    std::optional<PickerRequest> m_pickerRequest;
};

} // namespace hv
