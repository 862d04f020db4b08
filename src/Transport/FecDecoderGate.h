#pragma once

#include <QString>

typedef struct _GstElement GstElement;

namespace hv {

//! Lets webrtcbin give each received stream a loss repairer (a ULPFEC decoder) only while the call's local
//! description negotiates ULPFEC. Call it with each local description before it applies.
void gateFecDecoders(GstElement *webrtc, const QString &localSdp);

//! Whether `sdp` negotiates ULPFEC in any section.
bool negotiatesUlpFec(const QString &sdp);

} // namespace hv
