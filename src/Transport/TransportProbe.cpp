/*
 * Connects two webrtcbin elements in one pipeline and times a text message sent over a data
 * channel between them. startPeers wires the signals and requests an offer; the callbacks then
 * carry the exchange on through the answer, the candidates, the open channel and the message. They
 * share one ProbeState, whose OneShot the coroutine awaits under a timeout: the message resolves
 * it, a missing offer or answer fails it. Once startPeers has been tried, stopPeers runs before
 * the result is returned or thrown.
 */
#include "Transport/TransportProbe.h"

#include "Async/OneShot.h"
#include "Async/Settled.h"
#include "Async/WithTimeout.h"
#include "Media/PixelBuffer.h"

#include <QCoreApplication>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <memory>
#include <stdexcept>

namespace hv {

namespace {

constexpr const char *kMessage = "probe";

// Everything the GStreamer callbacks touch; shared with them so that a late callback finds it alive.
struct ProbeState
{
    GstElement *pipeline = nullptr;
    GstElement *offerer = nullptr;
    GstElement *answerer = nullptr;
    // An owned reference, handed over by create-data-channel and dropped in stopPeers.
    GstWebRTCDataChannel *channel = nullptr;
    OneShot<void> arrived;

    void fail(const char *step) { arrived.fail(std::runtime_error(step)); }
};

using StateRef = std::shared_ptr<ProbeState>;

// Gives each signal connection or promise its own heap copy of the shared pointer. The state
// therefore lives until the last of them is destroyed, and each copy must be paired with exactly
// one releaseState.
StateRef *holdState(const StateRef &state)
{
    return new StateRef(state);
}

void releaseState(gpointer data, GClosure * = nullptr)
{
    delete static_cast<StateRef *>(data);
}

// A promise's destroy notify takes one argument. The default argument of releaseState is not part
// of its type, so it cannot be passed there itself.
void releaseStateNotify(gpointer data)
{
    releaseState(data);
}

ProbeState &stateOf(gpointer data)
{
    return **static_cast<StateRef *>(data);
}

// Candidates go straight to the other peer: both live in this process.
void onOffererCandidate(GstElement *, guint line, gchar *candidate, gpointer data)
{
    g_signal_emit_by_name(stateOf(data).answerer, "add-ice-candidate", line, candidate);
}

void onAnswererCandidate(GstElement *, guint line, gchar *candidate, gpointer data)
{
    g_signal_emit_by_name(stateOf(data).offerer, "add-ice-candidate", line, candidate);
}

void onMessage(GstWebRTCDataChannel *, gchar *text, gpointer data)
{
    // Only the exact probe text counts as arrival; a null or different message leaves the probe
    // waiting.
    if (text && qstrcmp(text, kMessage) == 0) {
        stateOf(data).arrived.resolve();
    }
}

void onRemoteChannel(GstElement *, GstWebRTCDataChannel *channel, gpointer data)
{
    // This is the answerer's end of the channel. The connection outlives this call's use of data,
    // so it gets a state copy of its own.
    g_signal_connect_data(channel,
                          "on-message-string",
                          G_CALLBACK(onMessage),
                          holdState(*static_cast<StateRef *>(data)),
                          releaseState,
                          GConnectFlags(0));
}

// Runs on the offerer's end. The channel itself is all it needs, so it is connected without a
// state copy.
void onChannelOpen(GstWebRTCDataChannel *channel, gpointer)
{
    g_signal_emit_by_name(channel, "send-string", kMessage);
}

// Consumes the promise and returns a description the caller must free, or null when the promise
// was not replied to or the reply lacks the field. gst_structure_get hands out a copy, which is
// why the description survives the unref of the promise that held it.
GstWebRTCSessionDescription *takeDescription(GstPromise *promise, const char *field)
{
    GstWebRTCSessionDescription *description = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure *reply = gst_promise_get_reply(promise);
        if (reply) {
            gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
        }
    }
    gst_promise_unref(promise);
    return description;
}

void onAnswerCreated(GstPromise *promise, gpointer data)
{
    ProbeState &state = stateOf(data);
    GstWebRTCSessionDescription *answer = takeDescription(promise, "answer");
    if (!answer) {
        state.fail("the answer could not be made");
        return;
    }
    // The answer is local to the peer that made it and remote to the other. Passing null for the
    // promise means that neither result is waited for.
    g_signal_emit_by_name(state.answerer, "set-local-description", answer, nullptr);
    g_signal_emit_by_name(state.offerer, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
}

void onOfferCreated(GstPromise *promise, gpointer data)
{
    ProbeState &state = stateOf(data);
    GstWebRTCSessionDescription *offer = takeDescription(promise, "offer");
    if (!offer) {
        state.fail("the offer could not be made");
        return;
    }
    g_signal_emit_by_name(state.offerer, "set-local-description", offer, nullptr);
    // The answerer must be given the offer before create-answer is requested below, as an answer
    // is made from the remote description.
    g_signal_emit_by_name(state.answerer, "set-remote-description", offer, nullptr);
    gst_webrtc_session_description_free(offer);
    GstPromise *answering = gst_promise_new_with_change_func(onAnswerCreated,
                                                             holdState(*static_cast<StateRef *>(data)),
                                                             releaseStateNotify);
    g_signal_emit_by_name(state.answerer, "create-answer", nullptr, answering);
}

//! Builds the two peers and starts the offer; false with the failed step's name in `step`.
bool startPeers(const StateRef &state, const IcePolicy &policy, const char **step)
{
    state->pipeline = gst_pipeline_new("transport-probe");
    state->offerer = gst_element_factory_make("webrtcbin", "probe-offerer");
    state->answerer = gst_element_factory_make("webrtcbin", "probe-answerer");
    // The factory returns null for an element whose plugin is absent, so one check covers both
    // peers.
    if (!state->pipeline || !state->offerer || !state->answerer) {
        *step = "webrtcbin is not installed";
        return false;
    }
    // The bin takes over the floating references: from here on the peers are released with the
    // pipeline.
    gst_bin_add_many(GST_BIN(state->pipeline), state->offerer, state->answerer, nullptr);
    for (GstElement *peer : {state->offerer, state->answerer}) {
        g_object_set(peer, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
        // Applied before the pipeline starts and before any description is set, so no candidate is
        // gathered outside the policy.
        if (!policy.applyTo(peer)) {
            *step = "the ICE agent refused the candidate policy";
            return false;
        }
    }
    g_signal_connect_data(state->offerer,
                          "on-ice-candidate",
                          G_CALLBACK(onOffererCandidate),
                          holdState(state),
                          releaseState,
                          GConnectFlags(0));
    g_signal_connect_data(state->answerer,
                          "on-ice-candidate",
                          G_CALLBACK(onAnswererCandidate),
                          holdState(state),
                          releaseState,
                          GConnectFlags(0));
    g_signal_connect_data(state->answerer,
                          "on-data-channel",
                          G_CALLBACK(onRemoteChannel),
                          holdState(state),
                          releaseState,
                          GConnectFlags(0));
    if (gst_element_set_state(state->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        *step = "the WebRTC pipeline did not start";
        return false;
    }
    // Has to come before create-offer: with no media in this pipeline, the data channel is what
    // gives the offer a section to negotiate. It also follows the state change, since webrtcbin
    // counts as closed in the NULL state.
    g_signal_emit_by_name(state->offerer, "create-data-channel", "probe", nullptr, &state->channel);
    if (!state->channel) {
        *step = "no data channel (is the SCTP plugin installed?)";
        return false;
    }
    // Nothing has been negotiated yet, so the channel cannot have opened before this handler is in
    // place.
    g_signal_connect(state->channel, "on-open", G_CALLBACK(onChannelOpen), nullptr);
    GstPromise *offering = gst_promise_new_with_change_func(onOfferCreated, holdState(state), releaseStateNotify);
    g_signal_emit_by_name(state->offerer, "create-offer", nullptr, offering);
    return true;
}

// Stops the streaming threads, then takes our handlers off the peers: their closures hold the state, which
// holds the peers, so leaving them connected would keep both alive for good.
void stopPeers(const StateRef &state)
{
    if (state->pipeline) {
        gst_element_set_state(state->pipeline, GST_STATE_NULL);
    }
    const auto disconnect = [](gpointer instance, auto handler) {
        // Matching by function alone saves keeping handler ids. Each disconnect also destroys the
        // closure, which runs releaseState and drops that copy of the state.
        g_signal_handlers_disconnect_matched(instance,
                                             G_SIGNAL_MATCH_FUNC,
                                             0,
                                             0,
                                             nullptr,
                                             reinterpret_cast<gpointer>(handler),
                                             nullptr);
    };
    if (state->offerer) {
        disconnect(state->offerer, &onOffererCandidate);
    }
    if (state->answerer) {
        disconnect(state->answerer, &onAnswererCandidate);
        disconnect(state->answerer, &onRemoteChannel);
    }
    if (state->channel) {
        g_object_unref(state->channel);
        state->channel = nullptr;
    }
    if (state->pipeline) {
        gst_object_unref(state->pipeline);
    } else {
        for (GstElement *peer : {state->offerer, state->answerer}) {
            if (peer) {
                gst_object_unref(peer);
            }
        }
    }
    // With the pointers cleared, a repeated call finds nothing left to release.
    state->pipeline = state->offerer = state->answerer = nullptr;
}

} // namespace

// The clock outlives every task that waits on it.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<std::chrono::milliseconds> probeTransport(IcePolicy policy, Clock &clock, Clock::Duration timeout)
{
    if (!ensureGStreamer()) {
        throw std::runtime_error("GStreamer does not start");
    }
    auto state = std::make_shared<ProbeState>();
    // Read before the peers are built, so creating the elements and starting the pipeline count
    // towards the result.
    const Clock::TimePoint started = clock.now();
    const char *step = nullptr;
    if (!startPeers(state, policy, &step)) {
        stopPeers(state);
        // The text is a string literal, still valid after the peers are gone.
        throw std::runtime_error(step);
    }
    auto waiting = withTimeout(state->arrived.wait(), timeout, clock);
    // The outcome is kept rather than thrown here, so that the peers are also stopped after a
    // failure or a timeout; rethrow raises it afterwards.
    const auto waited = co_await settled(waiting);
    stopPeers(state);
    waited.rethrow();
    co_return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
}

} // namespace hv
