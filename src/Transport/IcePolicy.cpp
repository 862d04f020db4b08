/*
 * Carries the ICE policy over to a webrtcbin, first its STUN server, then the agent it exposes,
 * whose TCP, UPnP and local addresses are set in turn.
 */
#include "Transport/IcePolicy.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

namespace hv {

bool IcePolicy::applyTo(GstElement *webrtc) const
{
    g_object_set(webrtc, "stun-server", stunServer.isEmpty() ? nullptr : stunServer.toUtf8().constData(), nullptr);
    GstWebRTCICE *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice) {
        return false;
    }
    g_object_set(ice, "ice-tcp", FALSE, nullptr);
    GObject *agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        g_object_set(agent, "upnp", FALSE, nullptr);
        g_object_unref(agent);
    }
    // A refused address does not end the loop: the remaining ones are still added, and the single
    // refusal makes the result false.
    bool allAdded = true;
    for (const QString &address : localAddresses) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(), &added);
        allAdded = allAdded && added;
    }
    gst_object_unref(ice);
    return allAdded;
}

} // namespace hv
