#pragma once

#include "Media/PixelBuffer.h"
#include "Transport/IcePolicy.h"
#include "Transport/RemoteTrackMapper.h"
#include "Transport/TransportRecords.h"
#include "Transport/VideoTrack.h"

#include <QCoroTask>

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

typedef struct _GstElement GstElement;

namespace hv {

//! The decoding branch of one received stream. Made on a streaming thread when webrtcbin adds the pad; the
//! transport binds it to a track on its own context. Levels that come before the binding are measured but reach no
//! track; of the frames, the newest is kept and given to the track when it is bound, so a picture that came while
//! the transport's thread was busy shows as soon as there is a track to show it.
class RemoteFeed
{
public:
    explicit RemoteFeed(bool isVideo)
        : isVideo(isVideo)
    { }
    ~RemoteFeed();
    RemoteFeed(const RemoteFeed &) = delete;
    RemoteFeed &operator=(const RemoteFeed &) = delete;

    const bool isVideo;

    //! Where decoded video goes once bound; the newest frame that came before goes there at once. Unbinding
    //! (null) drops what was kept.
    void bind(std::shared_ptr<VideoTrack> track);
    std::shared_ptr<VideoTrack> track() const;
    //! The newest linear RMS level of the decoded audio, 0 to 1 (audio feeds only).
    double level() const { return m_level.load(); }
    //! The playback volume of a remote voice (audio feeds only); any thread.
    void setVolume(double volume);

    // Internal: written by the pipeline.
    void deliver(const QVideoFrame &frame);
    void setLevel(double level) { m_level.store(level); }
    void setVolumeElement(GstElement *volume, double initial);

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<VideoTrack> m_track;
    std::optional<QVideoFrame> m_unbound; //!< the newest frame while no track is bound
    GstElement *m_volume = nullptr; //!< a reference of ours, released with the feed
    std::atomic<double> m_level{0.0};
};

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
        QString videoSource; //!< a raw video source bin description; empty: frames pushed through pushFrame
        //! The playback element: one element's description, e.g. "pulsesink" or "pulsesink device=speakers".
        QString audioSink = QStringLiteral("pulsesink");
        //! Echo cancellation and noise suppression on the microphone, with the echo probe on the playback.
        bool voiceProcessing = true;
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
    //! Which of the microphone and the speaker are open. The pipeline builds and plays without either (no sound
    //! server, a device gone): the microphone's section then sends silence and received voices reach no speaker.
    LocalAudioDevices audioDevices() const;
    //! Where changes of audioDevices() go, posted to the context. Set after building.
    void setAudioDeviceHandler(QObject *context, std::function<void(LocalAudioDevices)> handler);
    //! Tries the missing devices again, off the caller's thread; what opens joins the call, and is told.
    void reopenAudioDevices();
    GstElement *webrtc() const;

    //! Creates an offer, names its tracks, puts VP8 first, sets it as the local description, gives the
    //! mid header extensions their values and starts playing. Returns the offer as sent.
    QCoro::Task<QString> offer();
    //! The local camera as shown on our own screen, fed from the same frames as the encoders.
    std::shared_ptr<VideoTrack> localVideoTrack() const;
    //! The microphone as sent: muted sends silence, so the audio stream keeps flowing. Any thread.
    void setMuted(bool muted);
    //! Hands a camera frame to the encoders and the local view (only without a video source description).
    //! Any thread; false when the pipeline takes no pushed frames or is not playing.
    bool pushCameraFrame(const PixelBuffer &frame);
    //! Hands the encoders the flat black picture of a camera switched off, at the full layer's size: what a
    //! disabled camera track sends, which tells the others at once that it is off. Same conditions as above.
    //! From then on camera frames are refused until resumeCameraFrames(): the capture's feed runs on a thread of its
    //! own, and a frame it had in hand when the camera was switched off would otherwise follow the black picture.
    bool pushCameraOffFrame();
    //! Camera frames are taken again: the camera's feed starts. Any thread.
    void resumeCameraFrames();
    //! Camera frames the encoders have put out, over every layer.
    qint64 framesEncoded() const;
    //! The statistics with the right "kind" on our outbound streams. Workaround (GStreamer 1.22): with one
    //! bundled transport webrtcbin names every outbound stream after the first codec it finds, and reports no
    //! "framesEncoded"; our SSRCs are fixed, so the kind follows from them.
    static QList<QVariantMap> withSendKinds(QList<QVariantMap> entries);
    //! Linear RMS of the microphone as sent, 0 to 1, or nothing before audio flowed.
    std::optional<double> localLevel() const;
    //! webrtcbin's statistics (see WebRtcStats); a stop of `token` ends the wait with CancelledError.
    QCoro::Task<QList<QVariantMap>> statistics(std::stop_token token = {});
    //! webrtcbin's signaling state (GstWebRTCSignalingState as a number) and its current descriptions, for logs.
    struct NegotiationState
    {
        int signaling = 0;
        QString local; //!< empty when there is none
        QString remote;
    };
    NegotiationState negotiationState() const;
    //! Where the ICE connection state goes (GstWebRTCICEConnectionState as a number), posted to the context.
    void setIceStateHandler(QObject *context, std::function<void(int)> handler);

    //! Applies the forwarding unit's answer; the DTLS role it leaves is kept for later answers.
    QCoro::Task<void> applyAnswer(QString sdp);
    struct ServerAnswer
    {
        QString sdp; //!< the answer as sent
        QList<ReceivedTrackInfo> removed; //!< receivers the offer ended, which webrtcbin does not report
    };
    //! Answers an offer of the forwarding unit: applies it (its ended sections trimmed), answers with the tracks
    //! named and the first DTLS role kept, and sets the answer as the local description.
    QCoro::Task<ServerAnswer> answerServerOffer(QString offer);

    //! Where received tracks are announced with their decoding branch: posted to the context's thread, resolved
    //! against the remote description applied last. Set before offering.
    void setRemoteTrackHandler(QObject *context,
                               std::function<void(ReceivedTrackInfo, std::shared_ptr<RemoteFeed>)> handler);

    // ---- the screen share's send section ----

    enum class ScreenSection {
        Reused, //!< the section of an earlier share, still negotiated as sending, or of a refused publish
        Replaced, //!< the forwarding unit stopped the earlier one; a new one was added
        Built, //!< the first share of this pipeline
    };
    //! Readies the send-only screen section ("s-" + member, one VP8 layer at `maxBitrateBps` and at most
    //! 15 frames per second). webrtcbin 1.22 reports no stopped transceiver and cannot turn one back to
    //! sending, so a section counts as stopped when the remote description has it at port 0, inactive or
    //! gone, and then a new one is added. Throws TransportFailure(PeerConnectionUnavailable) when
    //! webrtcbin refuses a pad or the branch does not link.
    ScreenSection prepareScreenSection(qint64 maxBitrateBps);
    //! An offer with every section and the screen's named, not set locally. webrtcbin 1.22 cannot roll
    //! back a local offer, so a publish sets it only once the forwarding unit accepted it; a refused
    //! one is dropped and the signaling state never left stable.
    QCoro::Task<QString> screenOffer();
    //! Sets the accepted offer locally and the forwarding unit's answer remotely, back to back, then
    //! lets screen frames through. Returns the receivers the answer no longer sends (see ServerAnswer).
    QCoro::Task<QList<ReceivedTrackInfo>> applyScreenAnswer(QString offer, QString answer);
    //! Parks the branch of a screen section that no description carried yet (its publish was refused): its
    //! transceiver receives until the next publish sends on it again, or is taken meanwhile by a section the
    //! forwarding unit offers (the next publish then builds a new one).
    void discardUnnegotiatedScreen();
    //! The screen's track id, "s-" + member.
    QString screenTrackId() const;
    //! The shared screen as shown on our own screen.
    std::shared_ptr<VideoTrack> localScreenTrack() const;
    //! Whether screen frames reach the encoder (the track's enabled flag). Frames are held back anyway
    //! until the section is negotiated. Any thread.
    void setScreenEnabled(bool enabled);
    //! Hands a screen frame to the encoder and the local view; every frame, no stride. Any thread;
    //! false when it was not taken.
    bool pushScreenFrame(const PixelBuffer &frame);

    //! Stops and releases everything; safe to call twice.
    void stop();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace hv
