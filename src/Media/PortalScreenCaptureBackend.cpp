/*
 * Shares a screen through the desktop portal, whose own dialog lets the user choose. A pick runs
 * as a detached coroutine that opens a portal session and answers with a content; that content's
 * keep-alive owns the session and the PipeWire descriptor. makeStream() reads the session handle
 * back from the keep-alive, so the stream also ends when the desktop closes that session. The
 * factory at the end chooses between this backend and the X11 one from the environment.
 */
#include "Media/PortalScreenCaptureBackend.h"

#include "Async/Cancellation.h"
#include "Async/Detach.h"
#include "Async/Settled.h"
#include "Media/GstScreenStream.h"
#include "Media/Logging.h"
#include "Media/X11ScreenCaptureBackend.h"
#include "Platform/ScreenCastPortal.h"

#include <QPointer>

#include <unistd.h>

namespace hv {

namespace {

// A portal stream also ends when the desktop closes its session.
class PortalStream final : public ScreenStream
{
public:
    PortalStream(std::unique_ptr<GstScreenStream> stream,
                 ScreenCastPortal *portal,
                 QString sessionHandle,
                 ScreenCaptureBackend::StopHandler onStopped)
        : m_stream(std::move(stream))
    {
        // The signal reports the closing of any session of the portal, so the handle picks out
        // this stream's own.
        m_closed = QObject::connect(portal,
                                    &ScreenCastPortal::sessionClosed,
                                    portal,
                                    [sessionHandle, onStopped](const QString &handle) {
                                        if (handle == sessionHandle) {
                                            onStopped(ScreenStreamEnd::EndedByDesktop);
                                        }
                                    });
    }
    ~PortalStream() override { stop(); }
    bool start() override { return m_stream->start(); }
    void stop() override
    {
        // Disconnected first, so a session closed from here on is not reported as the desktop's
        // stop. Repeating this is harmless, as when the destructor follows an explicit stop().
        QObject::disconnect(m_closed);
        m_stream->stop();
    }

private:
    std::unique_ptr<GstScreenStream> m_stream;
    QMetaObject::Connection m_closed;
};

// The portal's session handle travels in the content's keep-alive.
struct PortalSessionHold
{
    QPointer<ScreenCastPortal> portal;
    QString handle;
    int fd = -1;
    ~PortalSessionHold()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        if (portal) {
            // Queued to the portal's thread, because the last copy of the content may be dropped
            // on another one. The portal may be gone by the time the call runs, hence the second
            // check.
            QMetaObject::invokeMethod(
                portal.data(),
                [portal = portal, handle = handle] {
                    if (portal) {
                        portal->closeSession(handle);
                    }
                },
                Qt::QueuedConnection);
        }
    }
};

} // namespace

PortalScreenCaptureBackend::PortalScreenCaptureBackend(std::shared_ptr<ScreenCastPortal> portal)
    : m_portal(std::move(portal))
{ }

PortalScreenCaptureBackend::~PortalScreenCaptureBackend()
{
    m_picking.request_stop();
}

void PortalScreenCaptureBackend::presentPicker(QUuid, std::function<void(ScreenPickerAnswer)> answer)
{
    m_picking.request_stop();
    // A stopped source stays stopped, so each pick needs a fresh one.
    m_picking = std::stop_source();
    // The coroutine gets its own share of the portal and touches no member, so it may outlast the
    // backend.
    detach(pick(m_portal, std::move(answer), m_picking.get_token()));
}

QCoro::Task<void> PortalScreenCaptureBackend::pick(std::shared_ptr<ScreenCastPortal> portal,
                                                   std::function<void(ScreenPickerAnswer)> answer,
                                                   std::stop_token token)
{
    auto opening = portal->open(token);
    auto opened = co_await settled(opening);
    if (opened.cancelled()) {
        co_return; // withdrawn: nobody waits for an answer
    }
    if (!opened) {
        // The user closing the desktop's picker is a choice, not an error.
        answer(opened.failureAs<ScreenCastPortal::Cancelled>() ? ScreenPickerAnswer(ScreenPickerCancelled{})
                                                               : ScreenPickerAnswer(opened.failure()));
        co_return;
    }
    const ScreenCastPortal::Session *session = &*opened;
    // Filled before the stop check, so that every return from here on releases the session.
    auto hold = std::make_shared<PortalSessionHold>();
    hold->portal = portal.get();
    hold->handle = session->handle;
    hold->fd = session->pipeWireFd;
    if (token.stop_requested()) {
        co_return; // the hold closes the session and the descriptor
    }
    const auto &stream = session->streams.front();
    ScreenContent content;
    content.kind = ScreenContent::Kind::Display; // the portal does not say which; it changes nothing in capture
    // Without a reported size, 1920 × 1080 stands in; a reported 2560 × 1440 is kept as it is, at
    // scale 1.
    content.points = stream.size.isEmpty() ? QSizeF(1920, 1080) : QSizeF(stream.size);
    content.scale = 1.0; // the portal reports the stream's size in pixels
    // Only borrowed: the hold closes it, once the last copy of the content, the stream's included,
    // is gone.
    content.pipeWireFd = session->pipeWireFd;
    content.pipeWireNode = stream.node;
    content.keepAlive = hold;
    answer(std::move(content));
}

void PortalScreenCaptureBackend::deactivatePicker()
{
    // A session that still opens after this is closed again without an answer.
    m_picking.request_stop();
}

std::unique_ptr<ScreenStream> PortalScreenCaptureBackend::makeStream(const ScreenContent &content,
                                                                     QSize size,
                                                                     FrameHandler onFrame,
                                                                     StopHandler onStopped)
{
    // The cast is unchecked: a keep-alive must come from pick() or be null.
    const auto *hold = static_cast<const PortalSessionHold *>(content.keepAlive.get());
    // Both layers get the stop handler: the inner stream reports pipeline errors and the end of
    // the stream, the wrapper a closed session.
    return std::make_unique<PortalStream>(
        std::make_unique<GstScreenStream>(content, size, std::move(onFrame), onStopped),
        m_portal.get(),
        hold ? hold->handle : QString(),
        onStopped);
}

std::shared_ptr<ScreenCaptureBackend> makeScreenCaptureBackend()
{
    // Wayland wins when both variables are set, since an X server there shows only X11 clients.
    // X11 needs DISPLAY alone; with neither set, the portal is used.
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsEmpty("DISPLAY")) {
        qCInfo(lcScreen, "screen sharing through the desktop portal");
        return std::make_shared<PortalScreenCaptureBackend>(std::make_shared<ScreenCastPortal>());
    }
    qCInfo(lcScreen, "screen sharing on X11");
    return std::make_shared<X11ScreenCaptureBackend>();
}

} // namespace hv
