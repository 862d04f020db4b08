/*
 * Turns webrtcbin's promise-based description signals into coroutines. create() and apply() make a
 * promise, emit the signal with it and wait on a one-shot; onPromiseChanged() fills that one-shot
 * from the element's reply, and the waiting coroutine then returns or throws. Descriptions cross
 * this boundary as SDP text: describe() parses it on the way in, and onPromiseChanged() prints it
 * on the way out. If the promise is freed without a reply, dropReplyShot() ends the wait with a
 * failure.
 */
#include "Transport/WebRtcDescriptions.h"

#include "Async/OneShot.h"
#include "Transport/FecDecoderGate.h"
#include "Transport/TransportRecords.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>

namespace hv {

namespace {

//! What a promise replied: the description's text when one came, the element's error text when it
//! gave one; neither when it gave nothing.
struct Reply
{
    std::optional<QString> sdp;
    std::optional<QString> error;
};

using ReplyShot = std::shared_ptr<OneShot<Reply>>;

void onPromiseChanged(GstPromise *promise, gpointer data)
{
    auto *shot = static_cast<ReplyShot *>(data);
    Reply reply;
    // The promise has already left its pending state when this callback runs, so the wait returns
    // at once and only reads the result.
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure *structure = gst_promise_get_reply(promise);
        GError *error = nullptr;
        GstWebRTCSessionDescription *description = nullptr;
        if (structure && gst_structure_has_field(structure, "error")) {
            gst_structure_get(structure, "error", G_TYPE_ERROR, &error, nullptr);
        }
        if (structure) {
            // A reply with neither a description nor an error leaves Reply empty: apply() takes
            // that as success, create() as SdpFailed.
            for (const char *field : {"offer", "answer"}) {
                if (!description && gst_structure_has_field(structure, field)) {
                    gst_structure_get(structure, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
                }
            }
        }
        if (error) {
            reply.error = QString::fromUtf8(error->message);
            // gst_structure_get() hands out copies of the error and the description, so both are
            // freed here; the reply structure itself stays with the promise.
            g_error_free(error);
        }
        if (description) {
            gchar *text = gst_sdp_message_as_text(description->sdp);
            reply.sdp = QString::fromUtf8(text);
            g_free(text);
            gst_webrtc_session_description_free(description);
        }
    } else {
        reply.error = QStringLiteral("the element dropped the request");
    }
    (*shot)->resolve(std::move(reply));
}

void dropReplyShot(gpointer data)
{
    // Runs when the promise is freed, after a normal reply too; the one-shot is then already
    // resolved and this failure changes nothing.
    auto *shot = static_cast<ReplyShot *>(data);
    // A promise freed without a reply must not leave its caller waiting.
    (*shot)->fail(TransportFailure(TransportError::SdpFailed));
    delete shot;
}

//! A promise whose reply resolves the returned one-shot from whatever thread replies.
std::pair<GstPromise *, ReplyShot> makePromise()
{
    auto shot = std::make_shared<OneShot<Reply>>();
    // The promise owns a heap-allocated shared pointer, deleted in dropReplyShot(), and the caller
    // keeps another, so the one-shot lives until both sides are done with it.
    GstPromise *promise = gst_promise_new_with_change_func(onPromiseChanged, new ReplyShot(shot), dropReplyShot);
    return {promise, shot};
}

// Returns null for empty text, text that does not parse and a description without any media
// section. On success the session description takes over the message, so the message is freed only
// on the failing path.
GstWebRTCSessionDescription *describe(WebRtcDescriptions::Type type, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty()) {
        return nullptr;
    }
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(utf8.constData()), guint(utf8.size()), message)
            != GST_SDP_OK
        || gst_sdp_message_medias_len(message) == 0) {
        gst_sdp_message_free(message);
        return nullptr;
    }
    return gst_webrtc_session_description_new(
        type == WebRtcDescriptions::Type::Offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
}

QCoro::Task<QString> create(GstElement *webrtc, const char *signal)
{
    const auto made = makePromise();
    GstPromise *promise = made.first;
    const ReplyShot shot = made.second;
    g_signal_emit_by_name(webrtc, signal, nullptr, promise);
    // Gives up our reference before waiting. If we kept it, a promise dropped by the element would
    // not be freed, dropReplyShot() would not run and the wait below would not end.
    gst_promise_unref(promise);
    const Reply reply = co_await shot->wait();
    if (reply.error) {
        throw WebRtcError(reply.error->toStdString());
    }
    if (!reply.sdp) {
        throw TransportFailure(TransportError::SdpFailed);
    }
    co_return *reply.sdp;
}

QCoro::Task<void> apply(GstElement *webrtc, const char *signal, WebRtcDescriptions::Type type, QString sdp)
{
    GstWebRTCSessionDescription *description = describe(type, sdp);
    // Bad text is turned down here, before a promise exists or the element has been asked for
    // anything.
    if (!description) {
        throw TransportFailure(TransportError::SdpFailed);
    }
    const auto made = makePromise();
    GstPromise *promise = made.first;
    const ReplyShot shot = made.second;
    g_signal_emit_by_name(webrtc, signal, description, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(description);
    const Reply reply = co_await shot->wait();
    if (reply.error) {
        throw WebRtcError(reply.error->toStdString());
    }
}

} // namespace

QCoro::Task<QString> WebRtcDescriptions::createOffer(GstElement *webrtc)
{
    return create(webrtc, "create-offer");
}

QCoro::Task<QString> WebRtcDescriptions::createAnswer(GstElement *webrtc)
{
    return create(webrtc, "create-answer");
}

QCoro::Task<void> WebRtcDescriptions::setLocal(GstElement *webrtc, Type type, QString sdp)
{
    // Before it applies: the streams it starts ask for their loss repairers.
    gateFecDecoders(webrtc, sdp);
    return apply(webrtc, "set-local-description", type, std::move(sdp));
}

QCoro::Task<void> WebRtcDescriptions::setRemote(GstElement *webrtc, Type type, QString sdp)
{
    return apply(webrtc, "set-remote-description", type, std::move(sdp));
}

} // namespace hv
