#pragma once

#include "CoreModels/Identifier.h"
#include "Networking/Signaling/RtcSignaling.h"
#include "Transport/RtcRelay.h"

#include <QObject>
#include <QPointer>

#include <stop_token>

namespace hv {

//! The transport's relay for one party over the signaling channel: every request is sent for that party, and of
//! the server's own offers only those of the party (with both generations) reach the transport. It adds no
//! retry, timeout or log line: the signaling client bounds each request, and its failures reach the transport
//! unchanged. The signaling must outlive every subscription the relay hands out. A signaling that is a QObject is
//! followed: once it is gone, a request ends as cancelled instead of reaching it (a transport's work in the
//! background can outlive the channel while the app shuts down).
class PartyRelay final : public RtcRelay
{
public:
    PartyRelay(PartyID party, RtcSignaling *signaling);

    const PartyID &party() const { return m_party; }

    QCoro::Task<RtcInitialAnswer> sendOffer(QString sdp) override;
    QCoro::Task<RtcInitialAnswer> publishTrack(QString sdp, quint64 transportGeneration) override;
    QCoro::Task<std::optional<quint64>> unpublishTracks(quint64 transportGeneration,
                                                        QList<QString> trackNames) override;
    QCoro::Task<void> reportConnected(quint64 transportGeneration) override;
    QCoro::Task<void> sendAnswer(RtcRemoteOffer offer, QString sdp) override;
    QCoro::Task<RtcOfferSubscription> offers() override;

    //! The offer a server payload carries for `party`, or none when it names another party or lacks a
    //! generation. A track entry without a kind is a camera.
    static std::optional<RtcRemoteOffer> remoteOffer(const RtcPayload &payload, const PartyID &party);

private:
    static QCoro::Task<void>
    forward(AsyncChannel<RtcPayload> source, AsyncChannel<RtcRemoteOffer> sink, PartyID party, std::stop_token token);

    //! The signaling, or a CancelledError once a followed one is gone.
    RtcSignaling *signaling() const;

    PartyID m_party;
    RtcSignaling *m_signaling;
    QPointer<QObject> m_signalingObject; // set when the signaling is a QObject: tells when it is gone
    bool m_signalingFollowed = false;
};

} // namespace hv
