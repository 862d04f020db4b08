#pragma once

#include "Async/AsyncChannel.h"
#include "CoreModels/Identifier.h"
#include "CoreModels/JSONCoding.h"

#include <QCoroTask>

#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

namespace hv {

//! What a media track carries; also the track kinds of the call transport.
enum class VideoTrackKind { Camera, Screen, Audio };

//! The kind of a track from its name: "s-…" is a screen, "a-…" audio, anything else a camera.
VideoTrackKind videoTrackKindFromTrackName(const QString &trackName);

//! One remote track of a server offer: which member and which kind of media a media id of the SDP carries.
struct RtcRemoteTrackDTO
{
    QString mid;
    QUuid memberId;
    std::optional<VideoTrackKind> kind;

    bool operator==(const RtcRemoteTrackDTO &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("mid", &RtcRemoteTrackDTO::mid),
                      field("member_id", &RtcRemoteTrackDTO::memberId),
                      field("kind", &RtcRemoteTrackDTO::kind));
    }
};

//! The payload of every "rtc_answer" reply and of every server "rtc_offer".
struct RtcPayload
{
    PartyID partyId;
    QString sdp;
    std::optional<quint64> transportGeneration;
    std::optional<quint64> offerGeneration;
    std::optional<QList<RtcRemoteTrackDTO>> remoteTracks;
    std::optional<QList<QString>> trackNames;

    bool operator==(const RtcPayload &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &RtcPayload::partyId),
                      field("sdp", &RtcPayload::sdp),
                      field("transport_generation", &RtcPayload::transportGeneration),
                      field("offer_generation", &RtcPayload::offerGeneration),
                      field("remote_tracks", &RtcPayload::remoteTracks),
                      field("track_names", &RtcPayload::trackNames));
    }
};

//! The server's "rtc_connected".
struct RtcConnectedAcknowledgement
{
    PartyID partyId;
    quint64 transportGeneration = 0;

    bool operator==(const RtcConnectedAcknowledgement &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &RtcConnectedAcknowledgement::partyId),
                      field("transport_generation", &RtcConnectedAcknowledgement::transportGeneration));
    }
};

//! The server's "rtc_answered".
struct RtcAnswerAcknowledgement
{
    PartyID partyId;
    quint64 transportGeneration = 0;
    quint64 offerGeneration = 0;

    bool operator==(const RtcAnswerAcknowledgement &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &RtcAnswerAcknowledgement::partyId),
                      field("transport_generation", &RtcAnswerAcknowledgement::transportGeneration),
                      field("offer_generation", &RtcAnswerAcknowledgement::offerGeneration));
    }
};

//! The server's "rtc_unpublished"; the offer generation, when present, announces the server's next offer.
struct RtcUnpublishedAcknowledgement
{
    PartyID partyId;
    quint64 transportGeneration = 0;
    QList<QString> trackNames;
    std::optional<quint64> offerGeneration;

    bool operator==(const RtcUnpublishedAcknowledgement &) const = default;
    static auto jsonFields()
    {
        using namespace hv::json;
        return fields(field("party_id", &RtcUnpublishedAcknowledgement::partyId),
                      field("transport_generation", &RtcUnpublishedAcknowledgement::transportGeneration),
                      field("track_names", &RtcUnpublishedAcknowledgement::trackNames),
                      field("offer_generation", &RtcUnpublishedAcknowledgement::offerGeneration));
    }
};

struct RtcOfferResult
{
    QString sdp; //!< the SDP answer
    quint64 transportGeneration = 0;
    QList<QString> trackNames;

    bool operator==(const RtcOfferResult &) const = default;
};

struct RtcUnpublishResult
{
    quint64 transportGeneration = 0;
    QList<QString> trackNames;
    std::optional<quint64> offerGeneration;

    bool operator==(const RtcUnpublishResult &) const = default;
};

//! How the call engine negotiates one party's media with the forwarding unit. Every acknowledgement must echo
//! the party and the generations sent; otherwise the request fails with SignalingFailure::badReply.
class RtcSignaling
{
public:
    virtual ~RtcSignaling() = default;

    //! The session offer; the answer carries the transport generation that later requests name.
    virtual QCoro::Task<RtcOfferResult> rtcOffer(PartyID party, QString sdp, std::stop_token token = {}) = 0;
    //! Media flows for this transport. Implementations without such a report may leave it as it is.
    virtual QCoro::Task<void> rtcConnected(PartyID party, quint64 transportGeneration, std::stop_token token = {});
    //! Renegotiates with the screen track.
    virtual QCoro::Task<RtcOfferResult>
    rtcPublish(PartyID party, QString sdp, quint64 transportGeneration, std::stop_token token = {}) = 0;
    virtual QCoro::Task<RtcUnpublishResult>
    rtcUnpublish(PartyID party, quint64 transportGeneration, QList<QString> trackNames, std::stop_token token = {}) = 0;
    //! Answers a server offer.
    virtual QCoro::Task<void> sendRtcAnswer(PartyID party,
                                            QString sdp,
                                            quint64 transportGeneration,
                                            quint64 offerGeneration,
                                            std::stop_token token = {}) = 0;
    //! The server's renegotiation offers of every party, from now on; an offer not yet taken is replaced by a
    //! newer one.
    virtual AsyncChannel<RtcPayload> rtcOffers() = 0;
};

} // namespace hv

namespace hv::json {

template <> struct EnumStrings<VideoTrackKind>
{
    static constexpr std::string_view typeName = "VideoTrackKind";
    static constexpr std::array values{std::pair{VideoTrackKind::Camera, std::string_view("camera")},
                                       std::pair{VideoTrackKind::Screen, std::string_view("screen")},
                                       std::pair{VideoTrackKind::Audio, std::string_view("audio")}};
};

} // namespace hv::json

// Compiled once, in Networking/Signaling/PayloadCodings.cpp (see JSONCoding.h).
HV_JSON_EXTERN_RECORD(hv::RtcRemoteTrackDTO);
HV_JSON_EXTERN_RECORD(hv::RtcPayload);
HV_JSON_EXTERN_RECORD(hv::RtcConnectedAcknowledgement);
HV_JSON_EXTERN_RECORD(hv::RtcAnswerAcknowledgement);
HV_JSON_EXTERN_RECORD(hv::RtcUnpublishedAcknowledgement);
