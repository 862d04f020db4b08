/*
 * Turns what the peer connection reports, new receivers and ICE states, into remote feeds,
 * transport state and events. dispatchPeerEvent passes one event to handlePeerEvent; a receiver
 * goes through the binder, and once it has a member its feed is kept under the track id. A
 * connected ICE state starts a background report, which reads the local media statistics and tells
 * the relay that media flows. Work that arrives late carries the lifecycle generation it began
 * with, and is dropped when that no longer matches.
 */
#include "Transport/CallPipeline.h"
#include "Transport/CallTransport.h"
#include "Transport/Logging.h"
#include "Transport/MediaConnectedReport.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QPointer>

namespace hv {

// ---- remote tracks and ICE ----------------------------------------------------------------------------------

void CallTransport::handleRemoteTrack(const ReceivedTrackInfo &info,
                                      const std::shared_ptr<RemoteFeed> &feed,
                                      quint64 generation)
{
    if (!isCurrent(generation) || !m_pipeline) {
        return;
    }
    std::optional<RemoteTrackBinder::Binding> binding =
        m_binder.receiverAdded(info.trackId, info.streamIds, info.isVideo);
    // A track the binder could not place by its stream ids is tried once more by its mid. The
    // memberOf check keeps a track that already has a member from being bound a second time.
    if (!binding && !m_binder.memberOf(info.trackId) && !info.mid.isEmpty()) {
        binding = m_binder.receiverStarted(info.trackId, info.mid, info.isVideo);
    }
    if (binding) {
        attachRemoteTrack(*binding, feed, generation);
    }
}

// Keeps the feed in the map that setAudioBalance and audioLevels walk and handleReceiverRemoved
// takes from. Audio needs nothing more than its volume; video also gets a track to draw from and
// is announced.
void CallTransport::attachRemoteTrack(const RemoteTrackBinder::Binding &binding,
                                      const std::shared_ptr<RemoteFeed> &feed,
                                      quint64 generation)
{
    // The binder has logged "receiver added" for it.
    m_remoteFeeds.insert(binding.trackId, feed);
    if (!binding.isVideo) {
        // setAudioBalance reaches only the feeds present when it runs, so one that joins later
        // takes the current balance here.
        feed->setVolume(callAudioBalanceRemoteVolume(m_audioBalance));
        return;
    }
    auto track = std::make_shared<VideoTrack>(binding.trackId);
    feed->bind(track);
    // The first frame arrives on a streaming thread; the note is posted to the executor.
    QPointer<CallTransport> self(this);
    // Copied because `binding` is a reference, while the callback runs after this method has
    // returned.
    const QUuid member = binding.member;
    const QString trackId = binding.trackId;
    auto onFirstFrame = [self, member, trackId, generation] {
        if (self) {
            QMetaObject::invokeMethod(
                self.data(),
                [self, member, trackId, generation] {
                    if (self) {
                        self->noteFirstRemoteFrame(member, trackId, generation);
                    }
                },
                Qt::QueuedConnection);
        }
    };
    emitEvent(transport_event::RemoteVideo{VideoStreamHandle(member, false, binding.kind, track, onFirstFrame)});
}

// The feed and the binding are let go separately: the map entry is taken out first, so a repeated
// call finds no feed, and RemoteVideoGone is sent only if the binder still had something to give
// up.
void CallTransport::handleReceiverRemoved(const QString &trackId, bool isVideo)
{
    if (const auto feed = m_remoteFeeds.take(trackId); feed && feed->isVideo) {
        feed->bind(nullptr);
    }
    if (const auto gone = m_binder.receiverRemoved(trackId, isVideo)) {
        emitEvent(transport_event::RemoteVideoGone{gone->member, gone->kind});
    }
}

void CallTransport::noteFirstRemoteFrame(QUuid member, QString trackId, quint64 generation)
{
    // The queued note can come after a reconnect, or after the track was removed or given to
    // another member. A track without a member compares unequal too, so it is dropped here as
    // well.
    if (generation != m_lifecycleGeneration || m_binder.memberOf(trackId) != member) {
        return;
    }
    if (m_binder.firstFrame(member, trackId)) {
        emitEvent(transport_event::FirstRemoteVideoFrame{member});
    }
}

// Takes a QPointer because the transport may be gone before the task begins. A std::exception from
// the handler is logged and ends here, so the caller does not see it.
QCoro::Task<void> CallTransport::dispatchPeerEvent(QPointer<CallTransport> self,
                                                   PeerEvent event,
                                                   quint64 generation,
                                                   std::stop_token token)
{
    if (!self) {
        co_return;
    }
    try {
        co_await self->handlePeerEvent(std::move(event), generation, std::move(token));
    } catch (const std::exception &e) {
        qCWarning(lcTransport, "peer event failed: %s", e.what());
    }
}

QCoro::Task<void> CallTransport::handlePeerEvent(PeerEvent event, quint64 generation, std::stop_token token)
{
    if (!isCurrent(generation) || !m_pipeline || token.stop_requested()) {
        co_return;
    }
    if (const auto *added = std::get_if<PeerReceiverAdded>(&event)) {
        handleRemoteTrack(added->info, added->feed, generation);
        co_return;
    }
    // What is not a receiver has to be an ICE state: std::get throws for any other alternative,
    // and dispatchPeerEvent would log that.
    const int state = std::get<PeerIceState>(event).state;
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED) {
        co_await teardown(TransportState::Failed);
        co_return;
    }
    qCInfo(lcTransport, "ICE state → %d", state);
    // Both states count because ICE may pass from connected to completed, so this block can run
    // twice for one connection. Others, such as checking or disconnected, are logged and leave the
    // transport state alone.
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED || state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED) {
        setState(TransportState::Connected);
        // With generation 7 reported and 7 current nothing starts; with 7 reported and 8 current,
        // or none reported yet, the report runs.
        if (!m_connectedGenerationReported || m_connectedGenerationReported != m_remoteTransportGeneration) {
            // Not awaited: the report waits until our own media flows (seconds on a busy machine, up to its limit),
            // and the received tracks queued behind it would reach the screen only then. It claims its transport
            // generation before its first wait, so a second ICE event does not start another.
            m_connectedReport.start([this, generation](std::stop_token stop) {
                return reportMediaConnected(generation, std::move(stop));
            });
        }
    }
}

// Claims the current transport generation, lets MediaConnectedReport do the waiting and reporting,
// then acts on the outcome. A call for a generation already claimed returns at once. A failed run
// gives its claim back and tears the transport down.
QCoro::Task<void> CallTransport::reportMediaConnected(quint64 generation, std::stop_token token)
{
    if (generation != m_lifecycleGeneration || !m_remoteTransportGeneration || !m_relay || !m_pipeline) {
        co_return;
    }
    const quint64 transportGeneration = *m_remoteTransportGeneration;
    if (m_connectedGenerationReported == transportGeneration) {
        co_return;
    }
    m_connectedGenerationReported = transportGeneration;
    const std::shared_ptr<RtcRelay> relay = m_relay;
    const std::shared_ptr<CallPipeline> pipeline = m_pipeline;
    QPointer self(this);

    MediaConnectedReport::Hooks hooks;
    hooks.read = [this, pipeline](std::stop_token stop) {
        return readLocalMedia(pipeline, std::move(stop));
    };
    hooks.reportConnected = [relay](quint64 t) {
        return relay->reportConnected(t);
    };
    hooks.stillWanted = [self, generation, transportGeneration, token] {
        return self && !token.stop_requested() && self->isCurrent(generation)
               && self->m_connectedGenerationReported == transportGeneration;
    };
    // Unlike stillWanted, this does not look at the claimed transport generation: it holds as long
    // as the same lifecycle runs and is not closed.
    hooks.stillCurrent = [self, generation, token] {
        return self && !token.stop_requested() && generation == self->m_lifecycleGeneration
               && self->m_state != TransportState::Closed;
    };
    hooks.stop = token;
    const auto outcome = co_await MediaConnectedReport::run(hooks, transportGeneration, m_clock);
    if (!self || token.stop_requested()) {
        co_return;
    }
    if (outcome == MediaConnectedReport::Outcome::LocalRtpNotReady
        || outcome == MediaConnectedReport::Outcome::ReportFailed) {
        // Only this run's own claim is given back; one that a newer transport generation made
        // meanwhile stays.
        if (m_connectedGenerationReported == transportGeneration) {
            m_connectedGenerationReported.reset();
        }
        if (generation == m_lifecycleGeneration && m_state != TransportState::Closed) {
            co_await teardown(TransportState::Failed);
        }
    }
}

QCoro::Task<LocalMediaReading> CallTransport::readLocalMedia(std::shared_ptr<CallPipeline> pipeline,
                                                             std::stop_token token)
{
    QPointer self(this);
    const QList<QVariantMap> entries = co_await pipeline->statistics(std::move(token));
    LocalMediaReading reading;
    if (!self) {
        co_return reading;
    }
    // Read after the statistics have come, so that the state belongs to the same moment as the
    // numbers.
    reading.peerConnected = m_state == TransportState::Connected;
    reading.peerState = int(m_state);
    // The camera counts from its capture id, which is set once the capture runs, and not from the
    // wish to have it on.
    reading.videoExpected = m_cameraCaptureId.has_value() || m_isScreenSharing;
    reading.snapshot = OutboundMediaSnapshot::fromStatistics(CallPipeline::withSendKinds(entries));
    // The pipeline's own count replaces whatever the statistics gave for encoded frames.
    reading.snapshot.videoFramesEncoded = pipeline->framesEncoded();
    co_return reading;
}

} // namespace hv
