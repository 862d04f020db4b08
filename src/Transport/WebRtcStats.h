#pragma once

#include <QCoroTask>

#include <QList>
#include <QVariantMap>

typedef struct _GstElement GstElement;

namespace hv {

//! webrtcbin's statistics in the shape of the W3C webrtc-stats dictionaries: one map per entry, its "type" the
//! dictionary's name ("outbound-rtp", "inbound-rtp", "media-source"…) and its other fields in camelCase
//! ("packets-sent" becomes "packetsSent"). Numbers are qint64, quint64 or double; texts QString.
class WebRtcStats
{
public:
    //! Asks the element for its statistics; the reply resumes the caller on its context. An element that drops
    //! the request answers an empty list.
    static QCoro::Task<QList<QVariantMap>> read(GstElement *webrtc);
    //! "packets-sent" → "packetsSent".
    static QString camelCase(const QString &gstName);
};

} // namespace hv
