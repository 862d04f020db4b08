#pragma once

#include "Async/AsyncChannel.h"
#include "Async/OneShot.h"
#include "Async/TaskHandle.h"
#include "Media/CaptureSource.h"
#include "Media/MicrophonePermission.h"
#include "Media/ScreenCaptureSource.h"
#include "Transport/CallAudioSession.h"
#include "Transport/CallTransporting.h"
#include "Transport/CaptureStride.h"
#include "Transport/IcePolicy.h"
#include "Transport/MediaConnectedReport.h"
#include "Transport/OrderedEventDispatcher.h"
#include "Transport/RemoteTrackBinder.h"
#include "Transport/RemoteTrackMapper.h"
#include "Transport/TransportRecords.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <variant>
#include <vector>

namespace hv {

class CallPipeline;
class Clock;
class RemoteFeed;

//! One peer connection from this member to the forwarding unit, for one attempt of a call: the microphone and
//! the camera (in simulcast layers) sent, every other member's media received, the forwarding unit's own offers
//! answered. Started at most once; stopped or failed, it is replaced by a new one.
//!
//! Its state belongs to its executor, the thread that made it (the transport object's own thread, as a strand):
//! the asynchronous operations are called there and every GStreamer callback is posted there as a queued call.
//! `events`, `currentState`, `setMuted` and `setCaptureStride` may be called from any thread.
class CallTransport final : public QObject, public CallTransporting
{
    Q_OBJECT

public:
    struct Options
    {
        QUuid selfMember;
        TransportConfig config;
        IcePolicy ice;
        //! The microphone: the sound server's default source, followed when it changes.
        QString audioSource = QStringLiteral("pulsesrc");
        //! The speaker's element, as a one-element description: by default the sound server's default sink,
        //! followed when it changes.
        QString audioSink = QStringLiteral("pulsesink");
        //! Echo cancellation and noise suppression on the microphone.
        bool voiceProcessing = true;
        //! Sleeps of the negotiation lock and the media-connected report; the system clock when absent.
        Clock *clock = nullptr;
        //! Makes the source of each screen share (its picker and stream). Without it a share fails to start.
        std::function<std::shared_ptr<ScreenCaptureSource>()> makeScreenCapture;
    };

    CallTransport(std::shared_ptr<CaptureSource> capture,
                  Options options,
                  std::shared_ptr<MicrophonePermissionAuthorizing> microphonePermission,
                  std::shared_ptr<CallAudioSessionManaging> audioSession,
                  QObject *parent = nullptr);
    //! Releases what it holds; closes nothing (its owner stops it first).
    ~CallTransport() override;

    AsyncChannel<TransportEvent> events() const override { return m_events; }
    TransportState currentState() const override;
    QCoro::Task<void> start(std::shared_ptr<RtcRelay> relay) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> setAudioBalance(CallAudioBalance balance) override;
    void setCaptureStride(int stride) override;
    void setMuted(bool muted) override;
    QCoro::Task<void> setCameraEnabled(bool enabled) override;
    QCoro::Task<void> setCameraPosition(CameraPosition position) override;
    QCoro::Task<std::optional<ZoomInfo>> zoomInfo() override;
    QCoro::Task<std::optional<ZoomInfo>> setZoom(double factor) override;
    QCoro::Task<void> startScreenShare() override;
    QCoro::Task<void> stopScreenShare() override;

    //! Tap to focus, handed to the camera unchanged.
    QCoro::Task<std::optional<FocusOutcome>> focus(FocusRequest request);
    //! Speech levels now: the microphone as sent and each member's voice as received, linear RMS from 0 to 1.
    //! Empty unless connected.
    QCoro::Task<CallAudioLevels> audioLevels() override;

private:
    struct MuteBox
    {
        std::mutex lock;
        bool muted = false;
        std::shared_ptr<CallPipeline> pipeline; //!< the microphone's owner while it exists
    };

    void checkCurrent(quint64 generation, const std::stop_token &token = {}) const;
    bool isCurrent(quint64 generation) const;
    void setState(TransportState state);
    void emitEvent(TransportEvent event);

    //! A start's steps, in order: the microphone's permission, the pipeline, the sound session, the negotiation.
    QCoro::Task<void> connect(std::shared_ptr<RtcRelay> relay, quint64 generation);
    //! Builds the pipeline and follows what it reports (sound devices, received tracks, ICE).
    std::shared_ptr<CallPipeline> buildPipeline(quint64 generation);
    //! Opens the sound session and hands the microphone the mute asked for meanwhile.
    QCoro::Task<void> activateAudio(std::shared_ptr<CallPipeline> pipeline, quint64 generation);
    //! Our offer, the forwarding unit's answer, then its own offers answered as they come.
    QCoro::Task<void>
    negotiate(std::shared_ptr<RtcRelay> relay, std::shared_ptr<CallPipeline> pipeline, quint64 generation);
    QCoro::Task<void> ensureMicrophonePermission();
    QCoro::Task<void> startCameraFeed(quint64 generation);
    //! Starts the camera while the transport negotiates; a camera that fails leaves the call audio-only.
    static QCoro::Task<void> startCameraAlongside(QPointer<CallTransport> self, quint64 generation);
    //! Which capture a feed carries: the camera's frames pass the thermal stride, a screen's all go out.
    enum class FeedKind { Camera, Screen };
    //! Pushes one capture's frames into the pipeline until `token` stops or the capture ends; a capture that ends
    //! by itself (nothing stopped the feed) is handed to its end handler, as a task of its own since that handler
    //! may stop this feed. `source` is kept alive while its frames are read; `stride` only for the camera.
    static QCoro::Task<void> feedLoop(FeedKind kind,
                                      std::shared_ptr<void> source,
                                      std::shared_ptr<FrameStream> frames,
                                      std::shared_ptr<CallPipeline> pipeline,
                                      std::shared_ptr<CaptureStride> stride,
                                      QPointer<CallTransport> self,
                                      QUuid captureId,
                                      std::stop_token token);
    QCoro::Task<void> cameraFeedEnded(QUuid captureId);
    //! Once a running camera is switched off or ends, the feed sends its track's black picture instead.
    void startCameraOffFrames();
    static QCoro::Task<void> cameraOffLoop(std::shared_ptr<CallPipeline> pipeline, Clock *clock, std::stop_token token);
    //! A change of the sound devices the pipeline has: told to the engine, and the missing ones tried again.
    void noteAudioDevices(LocalAudioDevices devices);
    QCoro::Task<void> reopenAudioDevices(std::shared_ptr<CallPipeline> pipeline, std::stop_token token);
    void disableCamera();

    QCoro::Task<void> offerLoop(RtcOfferSubscription subscription,
                                std::shared_ptr<RtcRelay> relay,
                                quint64 generation,
                                std::stop_token token);
    QCoro::Task<void>
    renegotiate(RtcRemoteOffer offer, std::shared_ptr<RtcRelay> relay, quint64 generation, std::stop_token token);
    QCoro::Task<void> takeNegotiationLock(quint64 generation, std::stop_token token);
    //! A renegotiation's steps once it holds the lock: the pipeline's answer to the unit's offer, sent back over
    //! `relay`, and the receivers the answer removed let go. Throws a cancellation when the transport moved on.
    QCoro::Task<void> answerRenegotiation(RtcRemoteOffer offer,
                                          std::shared_ptr<CallPipeline> pipeline,
                                          std::shared_ptr<RtcRelay> relay,
                                          quint64 generation,
                                          std::stop_token token);

    void handleRemoteTrack(const ReceivedTrackInfo &info, const std::shared_ptr<RemoteFeed> &feed, quint64 generation);
    void attachRemoteTrack(const RemoteTrackBinder::Binding &binding,
                           const std::shared_ptr<RemoteFeed> &feed,
                           quint64 generation);
    void handleReceiverRemoved(const QString &trackId, bool isVideo);
    void noteFirstRemoteFrame(QUuid member, QString trackId, quint64 generation);
    //! What webrtcbin reports about the peer connection, handled in order on the executor.
    struct PeerReceiverAdded
    {
        ReceivedTrackInfo info;
        std::shared_ptr<RemoteFeed> feed;
    };
    struct PeerIceState
    {
        int state = 0; //!< GstWebRTCICEConnectionState
    };
    using PeerEvent = std::variant<PeerReceiverAdded, PeerIceState>;
    static QCoro::Task<void>
    dispatchPeerEvent(QPointer<CallTransport> self, PeerEvent event, quint64 generation, std::stop_token token);
    QCoro::Task<void> handlePeerEvent(PeerEvent event, quint64 generation, std::stop_token token);
    QCoro::Task<void> reportMediaConnected(quint64 generation, std::stop_token token);
    QCoro::Task<LocalMediaReading> readLocalMedia(std::shared_ptr<CallPipeline> pipeline, std::stop_token token);

    QCoro::Task<void> publishScreenShare(std::shared_ptr<ScreenCaptureSource> source);
    QCoro::Task<void> publishRefused(std::exception_ptr error,
                                     std::shared_ptr<CallPipeline> pipeline,
                                     std::shared_ptr<ScreenCaptureSource> source);
    //! After a screen-share step that leaves the peer connection in doubt: the transport ends as failed and the
    //! share is reset.
    QCoro::Task<void> failScreenShare();
    //! Stops the share; `interruption` is the sentence its end is reported with (empty for a stop of ours).
    QCoro::Task<void> endScreenShare(QString interruption);
    //! The share's unpublish with the negotiation lock held, released before the confirming offer is waited for.
    QCoro::Task<void> unpublishUnderLock(QString interruption);
    QCoro::Task<std::optional<quint64>> unpublishScreenShare(QString interruption);
    QCoro::Task<void> resetScreenShare();
    QCoro::Task<void> handleScreenCaptureEnded(QUuid captureId);
    QCoro::Task<void> awaitUnpublishIdle();
    QCoro::Task<void> awaitUnpublishOffer(quint64 offerGeneration);
    bool isLive() const
    {
        return m_state == TransportState::Connecting || m_state == TransportState::Connected;
    }

    QCoro::Task<void> teardown(TransportState terminal);
    void finishEvents(quint64 token);

    const std::shared_ptr<CaptureSource> m_capture;
    const Options m_options;
    const std::shared_ptr<MicrophonePermissionAuthorizing> m_microphonePermission;
    const std::shared_ptr<CallAudioSessionManaging> m_audioSession;
    const QString m_memberText; //!< lower-case UUID text: stream id and the suffix of our track ids
    Clock *m_clock = nullptr;
    AsyncChannel<TransportEvent> m_events{Buffering::unbounded(), ChannelLifetime::OutlivesReaders};

    mutable std::mutex m_stateLock;
    TransportState m_stateSnapshot = TransportState::Idle;
    const std::shared_ptr<MuteBox> m_mute = std::make_shared<MuteBox>();
    const std::shared_ptr<CaptureStride> m_stride = std::make_shared<CaptureStride>();

    TransportState m_state = TransportState::Idle;
    quint64 m_lifecycleGeneration = 0;
    std::shared_ptr<CallPipeline> m_pipeline;
    std::shared_ptr<RtcRelay> m_relay;
    std::optional<RtcOfferSubscription> m_offerSubscription;
    RemoteOfferAnswerHistory m_remoteOfferAnswers;
    std::optional<quint64> m_remoteTransportGeneration;
    std::optional<quint64> m_connectedGenerationReported;
    bool m_audioSessionActive = false;
    std::optional<LocalAudioDevices> m_audioDevices; //!< as last told, from the pipeline's build on
    CallAudioBalance m_audioBalance = CallAudioBalance::Balanced;
    bool m_cameraEnabled = true;
    CameraPosition m_desiredCameraPosition = CameraPosition::Front;
    std::optional<QUuid> m_cameraCaptureId;
    bool m_cameraStarting = false; //!< the camera of the current start is on its way
    bool m_negotiationBusy = false;
    RemoteTrackBinder m_binder;
    QHash<QString, std::shared_ptr<RemoteFeed>> m_remoteFeeds; //!< bound received tracks by track id

    // The screen share. Its send section lives in the pipeline and outlasts a share, for the next one.
    std::shared_ptr<ScreenCaptureSource> m_screenCapture; //!< set from the picker until the share is reset
    std::optional<QUuid> m_screenCaptureId; //!< the running feed's; its end is acted on only while it matches
    bool m_isScreenSharing = false;
    QList<QString> m_publishedScreenTrackNames;
    bool m_screenUnpublishInFlight = false;

    // Teardown merging: a teardown that finds another running joins it.
    std::optional<quint64> m_teardownRunning;
    std::vector<std::shared_ptr<OneShot<void>>> m_teardownJoiners;
    quint64 m_teardownToken = 0;
    std::optional<TransportState> m_requestedTerminalState;

    // Destroyed first: they stop the tasks that reach the fields above.
    TaskHandle m_feedTask;
    TaskHandle m_offerTask;
    std::unique_ptr<OrderedEventDispatcher<PeerEvent>> m_peerEvents; //!< from the start until teardown
    TaskHandle m_screenFeedTask;
    //! While a sound device is missing: opens it again now and then.
    TaskHandle m_audioDeviceRetry;
    //! The media-connected report: it waits for our own media beside the peer events, never in front of them.
    TaskHandle m_connectedReport;
    //! Stopped when the transport goes: the polls of a screen share's unpublish end with it rather than sleep on.
    std::stop_source m_lifetime;
};

} // namespace hv
