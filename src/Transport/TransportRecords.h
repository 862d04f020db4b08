#pragma once

#include "CoreModels/CallAudioBalance.h"
#include "Networking/Signaling/RtcSignaling.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <exception>
#include <optional>

namespace hv {

//! The transport's lifecycle; failed and closed are terminal.
enum class TransportState { Idle, Connecting, Connected, Failed, Closed };

QString transportStateText(TransportState state);
//! The state a text names, or nothing for any other text (the match is exact, case included).
std::optional<TransportState> transportStateFromText(const QString &text);

//! Set once when a transport is built; the call engine uses simulcast and 1.2 Mbit/s.
struct TransportConfig
{
    bool simulcast = true;
    qint64 maxBitrateBps = 1200000;

    bool operator==(const TransportConfig &) const = default;
};

//! The transport's own failures; the call engine maps them to its failure reasons, so no texts.
enum class TransportError { PeerConnectionUnavailable, SdpFailed, MicrophonePermissionDenied, AudioSessionFailed };

//! Whether the call plays and records through this machine's sound devices. Either may be missing (no sound server,
//! a device gone) while the call goes on without it; the transport opens it again by itself.
struct LocalAudioDevices
{
    bool microphone = true;
    bool speaker = true;

    bool complete() const { return microphone && speaker; }
    bool operator==(const LocalAudioDevices &) const = default;
};

//! One reading of speech levels.
struct CallAudioLevels
{
    std::optional<double> local; //!< absent when the microphone is not measured
    QMap<QUuid, double> remote;

    bool operator==(const CallAudioLevels &) const = default;
};

//! The forwarding unit's reply to an offer or a publish offer.
struct RtcInitialAnswer
{
    QString sdp;
    quint64 transportGeneration = 0;
    QList<QString> trackNames;

    bool operator==(const RtcInitialAnswer &) const = default;
};

//! A remote track that the forwarding unit announces: which member's media a media id carries.
struct RtcRemoteTrack
{
    QString mid;
    QUuid member;
    VideoTrackKind kind = VideoTrackKind::Camera;

    bool operator==(const RtcRemoteTrack &) const = default;
};

//! An offer that the forwarding unit sends on its own.
struct RtcRemoteOffer
{
    QString sdp;
    quint64 transportGeneration = 0;
    quint64 offerGeneration = 0;
    QList<RtcRemoteTrack> remoteTracks; //!< order matters: the same tracks reordered are another offer

    bool operator==(const RtcRemoteOffer &) const = default;
};

//! The server offer generations answered recently, oldest first; a late duplicate of one of them is
//! not answered twice.
class RemoteOfferAnswerHistory
{
public:
    static constexpr int kCapacity = 8;

    //! Moves an answered generation to the newest place, dropping the oldest beyond the capacity.
    void record(quint64 generation);
    //! Removes the one entry of a generation; true when it was there.
    bool take(quint64 generation);
    bool contains(quint64 generation) const { return m_generations.contains(generation); }
    void clear() { m_generations.clear(); }
    const QList<quint64> &generations() const { return m_generations; }

    bool operator==(const RemoteOfferAnswerHistory &) const = default;

private:
    QList<quint64> m_generations;
};

//! One send encoding of the camera. The camera is sent as layers of decreasing size, each its own
//! encoder chain, so the forwarding unit can pick a layer per receiver without re-encoding.
struct CameraEncoding
{
    QString rid; //!< empty without simulcast
    std::optional<int> scaleResolutionDownBy; //!< absent: full resolution
    qint64 maxBitrateBps = 0;

    bool operator==(const CameraEncoding &) const = default;
};

//! q (a quarter, 150 kbit/s), h (half, 500 kbit/s) and f (full, the configured ceiling); without
//! simulcast one full-size encoding at the ceiling.
QList<CameraEncoding> makeCameraEncodings(const TransportConfig &config);

} // namespace hv

namespace hv {

//! A transport failure as an exception, for the coroutines that raise it.
class TransportFailure : public std::exception
{
public:
    explicit TransportFailure(TransportError error)
        : m_error(error)
    { }
    TransportError error() const { return m_error; }
    const char *what() const noexcept override;

private:
    TransportError m_error;
};

} // namespace hv
