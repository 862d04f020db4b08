#pragma once

#include <QCoroTask>

#include <QList>
#include <QVariantMap>

#include <stop_token>

typedef struct _GstElement GstElement;

namespace hv {

//! webrtcbin's statistics in the shape of the W3C webrtc-stats dictionaries: one map per entry, its "type" the
//! dictionary's name ("outbound-rtp", "inbound-rtp", "media-source"…) and its other fields in camelCase
//! ("packets-sent" becomes "packetsSent"). Numbers are qint64, quint64 or double; texts QString.
class WebRtcStats
{
public:
    //! Asks the element for its statistics; the reply resumes the caller on its context. An element that drops
    //! the request answers an empty list. A stop of `token` ends the wait with CancelledError: an element that
    //! never answers must not hold its caller (the request itself goes when the element lets go of it).
    static QCoro::Task<QList<QVariantMap>> read(GstElement *webrtc, std::stop_token token = {});
    //! "packets-sent" → "packetsSent".
    static QString camelCase(const QString &gstName);
};

} // namespace hv
