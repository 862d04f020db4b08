#pragma once

#include <QString>
#include <QStringList>

typedef struct _GstElement GstElement;

namespace hv {

//! Where a transport's ICE agent may look for candidates. UPnP (on by default in libnice, it probes
//! every interface) and ICE over TCP are always off; STUN is used only when a server is configured.
struct IcePolicy
{
    //! Addresses the agent gathers on; empty: every interface. Tests give 127.0.0.1.
    QStringList localAddresses;
    //! "stun://host:port", or empty for none.
    QString stunServer;

    //! Applies the policy to a webrtcbin before it gathers; false when the element has no ICE agent
    //! or refused an address.
    bool applyTo(GstElement *webrtc) const;
};

} // namespace hv
