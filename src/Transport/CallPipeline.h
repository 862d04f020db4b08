#pragma once

#include "Transport/IcePolicy.h"
#include "Transport/RemoteTrackMapper.h"
#include "Transport/TransportRecords.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QObject;

typedef struct _GstElement GstElement;

namespace hv {

//! The one GStreamer pipeline of a transport: webrtcbin with a send-only Opus section and a send-only
//! VP8 camera section in simulcast layers, each layer its own encoder chain into one funnel. It
//! offers and applies answers; which media feeds it is the caller's choice of source elements.
class CallPipeline
{
public:
    struct Options
    {
        QString member; //!< lower-case UUID text: the stream id, and the track ids "a-"/"v-" + it
        TransportConfig config;
        IcePolicy ice;
        QString audioSource; //!< a source bin description, e.g. "pulsesrc" or "audiotestsrc is-live=true"
        QString videoSource; //!< a raw video source bin description
        int width = 640; //!< size of the full layer
        int height = 360;
    };

    CallPipeline();
    ~CallPipeline();
    CallPipeline(const CallPipeline &) = delete;
    CallPipeline &operator=(const CallPipeline &) = delete;

    //! Builds the pipeline in READY; false with error() when an element is missing or does not link.
    bool build(const Options &options);
    QString error() const;
    GstElement *webrtc() const;

    //! Creates an offer, names its tracks, puts VP8 first, sets it as the local description, gives the
    //! mid header extensions their values and starts playing. Returns the offer as sent.
    QCoro::Task<QString> offer();
    //! Applies the forwarding unit's answer; the DTLS role it leaves is kept for later answers.
    QCoro::Task<void> applyAnswer(QString sdp);
    struct ServerAnswer
    {
        QString sdp; //!< the answer as sent
        QList<ReceivedTrackInfo> removed; //!< receivers the offer ended, which webrtcbin does not report
    };
    //! Answers an offer of the forwarding unit: applies it, answers with the tracks named and the
    //! first DTLS role kept, and sets the answer as the local description.
    QCoro::Task<ServerAnswer> answerServerOffer(QString offer);

    //! Where received tracks are announced: posted to the context's thread, resolved against the
    //! remote description applied last. Set before offering.
    void setRemoteTrackHandler(QObject *context, std::function<void(ReceivedTrackInfo)> handler);

    //! Stops and releases everything; safe to call twice.
    void stop();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace hv
