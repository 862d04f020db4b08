/*
 * Runs one share at a time, from the user's choice to its end. Starting waits on a one-shot answer
 * that the back end's picker settles, sizes the content and opens a stream whose pictures go
 * straight to the subscribers. A share ends through our own stop or through the system's stop
 * callback; both clear the running flag under the mutex, and whichever finds it set finishes the
 * subscriptions. Back-end calls and answers are made with the mutex released, so that whatever
 * they wake or call back can take it.
 */
#include "Media/ScreenCaptureSource.h"

#include "Async/Cancellation.h"
#include "Async/Settled.h"
#include "Media/Logging.h"
#include "Media/ScreenCaptureSizing.h"

#include <QCoreApplication>
#include <QThread>

namespace hv {

const char *ScreenCaptureSource::Failure::what() const noexcept
{
    return m_kind == Kind::Cancelled ? "Screen sharing was cancelled." : "Couldn't start screen sharing.";
}

QString ScreenCaptureSource::Failure::description() const
{
    return QString::fromUtf8(what());
}

namespace {

// Work that belongs on the main thread: run now when already there, else posted.
void onMainThread(std::function<void()> work)
{
    auto *app = QCoreApplication::instance();
    // Without an application object there is no event loop to post to, so the work runs on the
    // calling thread.
    if (!app || QThread::currentThread() == app->thread()) {
        work();
    } else {
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }
}

} // namespace

// The constructor is private, out of reach of std::make_shared. The object has to be owned by a
// shared_ptr, because start() calls shared_from_this().
std::shared_ptr<ScreenCaptureSource> ScreenCaptureSource::create(std::shared_ptr<ScreenCaptureBackend> backend)
{
    return std::shared_ptr<ScreenCaptureSource>(new ScreenCaptureSource(std::move(backend)));
}

ScreenCaptureSource::ScreenCaptureSource(std::shared_ptr<ScreenCaptureBackend> backend)
    : m_backend(std::move(backend))
{ }

FrameStream ScreenCaptureSource::frames()
{
    return m_subscriptions->open();
}

bool ScreenCaptureSource::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

QString ScreenCaptureSource::interruption() const
{
    std::optional<ScreenStreamEnd> end;
    {
        std::lock_guard lock(m_mutex);
        end = m_end;
    }
    if (!end) {
        return {};
    }
    switch (*end) {
    case ScreenStreamEnd::EndedByDesktop:
        return {};
    case ScreenStreamEnd::WindowClosed:
        return QCoreApplication::translate("ScreenCaptureSource",
                                           "Screen sharing stopped because the window was closed.");
    case ScreenStreamEnd::WindowHidden:
        return QCoreApplication::translate("ScreenCaptureSource",
                                           "Screen sharing stopped because the window was minimized or hidden.");
    case ScreenStreamEnd::CaptureFailed:
        break;
    }
    // CaptureFailed breaks out of the switch to reach this general sentence.
    return QCoreApplication::translate("ScreenCaptureSource",
                                       "Screen sharing stopped because the screen could no longer be captured.");
}

// Rethrows the error to learn its type. Cancellation and Failure keep their meaning for the caller
// of start(); anything else, such as an exception from the back end's picker, becomes StartFailed.
std::exception_ptr ScreenCaptureSource::mapStartError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError &) {
        return std::make_exception_ptr(CancelledError());
    } catch (const Failure &) {
        return error;
    } catch (...) {
        return std::make_exception_ptr(Failure(Failure::Kind::StartFailed));
    }
}

QCoro::Task<void> ScreenCaptureSource::start()
{
    {
        // The lock ends with this block, before the first co_await: a mutex must be released by
        // the thread that took it, and not be held while the coroutine is suspended.
        std::lock_guard lock(m_mutex);
        if (m_running) {
            co_return;
        }
    }
    std::shared_ptr<ScreenCaptureSource> self = shared_from_this(); // alive until start ends
    auto choosing = chooseContent();
    // The outcome arrives as a value instead of being thrown, so the picker can be put away before
    // the error goes on to the caller.
    const auto content = co_await settled(choosing);
    if (!content) {
        bool newerRequestWaits = false;
        {
            std::lock_guard lock(m_mutex);
            // Whoever fails a request takes it out of m_pickerRequest first, so one found here
            // belongs to a later start().
            newerRequestWaits = m_pickerRequest.has_value();
        }
        // A newer start took the picker over: it stays up for that one.
        if (!newerRequestWaits) {
            m_backend->deactivatePicker();
        }
        std::rethrow_exception(mapStartError(content.failure()));
    }

    const QSize size = ScreenCaptureSizing::fitScreenCaptureSize(content->points, content->scale);
    std::weak_ptr<ScreenCaptureSource> weak = self;
    std::weak_ptr<FrameSubscriptions> subscriptions = m_subscriptions;
    // Both callbacks hold weak pointers: the source owns the stream, and a strong pointer back to
    // the source would let the two keep each other alive. Pictures go to the subscription table
    // directly, without taking m_mutex here.
    std::shared_ptr<ScreenStream> stream = m_backend->makeStream(
        *content,
        size,
        [subscriptions](PixelBuffer buffer, std::int64_t timestampNs) {
            if (auto table = subscriptions.lock()) {
                // An ended subscription is taken out by its own termination handler.
                table->deliver(CapturedFrame{std::move(buffer), timestampNs, CaptureOrientation::LandscapeLeft},
                               FrameSubscriptions::OnTerminatedYield::Leave);
            }
        },
        [weak](ScreenStreamEnd why) {
            if (auto source = weak.lock()) {
                source->systemStopped(why);
            }
        });
    {
        // Running before the stream starts, so that the system ending it at once (the window closed as it was
        // picked) is kept rather than lost on a share that would then never send a picture.
        std::lock_guard lock(m_mutex);
        m_running = true;
        m_end.reset();
    }
    const bool started = stream && stream->start();
    bool endedAtOnce = false;
    {
        std::lock_guard lock(m_mutex);
        // systemStopped() may have cleared m_running by now. For a window closed as it was picked,
        // started is true and m_running false, so the stream is not kept and start() throws
        // StartFailed, while m_end still holds WindowClosed for interruption().
        endedAtOnce = started && !m_running;
        if (started && !endedAtOnce) {
            m_stream = stream;
        } else {
            m_running = false;
        }
    }
    if (!started || endedAtOnce) {
        // In neither case did m_stream get this stream, so stop() could not reach it; it has to be
        // stopped here.
        if (stream) {
            stream->stop();
        }
        m_backend->deactivatePicker();
        throw Failure(Failure::Kind::StartFailed);
    }
    qCInfo(lcScreen,
           "screen share started: %s at %dx%d",
           content->kind == ScreenContent::Kind::Window ? "window" : "display",
           size.width(),
           size.height());
}

// Registers a request under a fresh id, posts the picker to the main thread and waits until
// answerPicker(), stop() or a newer request settles it.
QCoro::Task<ScreenContent> ScreenCaptureSource::chooseContent()
{
    const QUuid id = QUuid::createUuid();
    auto answer = std::make_shared<OneShot<ScreenContent>>();
    auto waiting = answer->wait();
    std::optional<PickerRequest> superseded;
    {
        std::lock_guard lock(m_mutex);
        superseded = std::exchange(m_pickerRequest, PickerRequest{id, answer});
    }
    if (superseded) {
        // Failed outside the lock, because the start() that this wakes takes m_mutex itself. It
        // then finds the new request and leaves the picker up.
        superseded->answer->fail(Failure(Failure::Kind::StartFailed));
    }
    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    // Queued even when already on the main thread, so a stop() or a newer start() can come in
    // between; the id check then drops this request before any picker shows.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, id] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            {
                std::lock_guard lock(self->m_mutex);
                if (!self->m_pickerRequest || self->m_pickerRequest->id != id) {
                    return; // superseded, withdrawn or answered
                }
            }
            self->m_backend->presentPicker(id, [weak, id](ScreenPickerAnswer answer) {
                if (auto source = weak.lock()) {
                    source->answerPicker(id, std::move(answer));
                }
            });
        },
        Qt::QueuedConnection);
    co_return co_await waiting;
}

// Takes the request out under the lock before settling it, so a second answer with the same id
// finds nothing and is ignored.
void ScreenCaptureSource::answerPicker(const QUuid &id, ScreenPickerAnswer answer)
{
    std::optional<PickerRequest> request;
    {
        std::lock_guard lock(m_mutex);
        if (!m_pickerRequest || m_pickerRequest->id != id) {
            return; // a new choice while sharing: neither desktop back end can retarget a running stream
        }
        request = std::exchange(m_pickerRequest, std::nullopt);
    }
    if (auto *content = std::get_if<ScreenContent>(&answer)) {
        request->answer->resolve(std::move(*content));
    } else if (std::holds_alternative<ScreenPickerCancelled>(answer)) {
        request->answer->fail(Failure(Failure::Kind::Cancelled));
    } else {
        request->answer->fail(std::get<std::exception_ptr>(answer));
    }
}

// The running flag lets the first end win: a report that comes after stop(), or a second report,
// changes nothing. m_stream stays set; stop() or the next successful start() lets go of it.
void ScreenCaptureSource::systemStopped(ScreenStreamEnd why)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_running) {
            return;
        }
        m_running = false;
        m_end = why;
    }
    qCInfo(lcScreen, "screen share ended by the system");
    m_subscriptions->finishAll();
    std::weak_ptr<ScreenCaptureSource> weak = weak_from_this();
    // The report may come on any thread, but the picker belongs to the main one. The source may be
    // gone by the time the posted work runs, hence the weak pointer.
    onMainThread([weak] {
        if (auto self = weak.lock()) {
            self->m_backend->deactivatePicker();
        }
    });
}

QCoro::Task<void> ScreenCaptureSource::stop()
{
    bool wasRunning = false;
    std::shared_ptr<ScreenStream> stream;
    std::optional<PickerRequest> request;
    {
        std::lock_guard lock(m_mutex);
        // Everything is taken in one locked step, so a repeated stop() finds no stream or request.
        // With m_running cleared before the stream is stopped, a stop report raised meanwhile is
        // not mistaken for an end by the system.
        wasRunning = std::exchange(m_running, false);
        stream = std::exchange(m_stream, nullptr);
        request = std::exchange(m_pickerRequest, std::nullopt);
    }
    if (request) {
        request->answer->fail(CancelledError());
    }
    if (stream) {
        stream->stop();
    }
    m_backend->deactivatePicker();
    // The stream runs no callback after its stop(), so no picture follows the finish. After an end
    // by the system wasRunning is false, and systemStopped() has seen to the subscriptions.
    if (wasRunning) {
        m_subscriptions->finishAll();
    }
    co_return;
}

} // namespace hv
