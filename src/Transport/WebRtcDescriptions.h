#pragma once

#include <QCoroTask>
#include <QString>

#include <stdexcept>

typedef struct _GstElement GstElement;

namespace hv {

//! webrtcbin refused a description or an offer or answer, with its own message.
class WebRtcError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

//! Awaitable offer, answer and description calls on a webrtcbin. Each suspends the caller until the
//! element replies on its own thread; the reply is handed back as a posted resumption on the
//! caller's context, never run on GStreamer's thread. Offers and answers are asked for with no options.
class WebRtcDescriptions
{
public:
    enum class Type { Offer, Answer };

    //! The text of a new offer; throws WebRtcError with the element's error, else TransportFailure(SdpFailed)
    //! when no description came.
    static QCoro::Task<QString> createOffer(GstElement *webrtc);
    static QCoro::Task<QString> createAnswer(GstElement *webrtc);
    //! Throws TransportFailure(SdpFailed) for a text that does not parse, WebRtcError when the element
    //! refuses it.
    static QCoro::Task<void> setLocal(GstElement *webrtc, Type type, QString sdp);
    static QCoro::Task<void> setRemote(GstElement *webrtc, Type type, QString sdp);
};

} // namespace hv
