#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace hv {

//! One media section of a session description, as far as the transport needs to read it.
struct SdpSection
{
    QString kind; //!< "audio", "video", "application"; "?" when the m= line names none
    QString port; //!< "0" for a section the peer rejected or stopped
    QString mid; //!< empty when the section has no a=mid line
    QString direction; //!< "sendrecv", "sendonly", "recvonly", "inactive"; empty when not written
    QString msidStream; //!< from a=msid, else from an a=ssrc … msid: line
    QString msidTrack;
    QList<quint32> ssrcs; //!< in order of first appearance, each once
    QStringList rids; //!< rids of a=rid lines, in order

    //! Whether the peer that wrote the section sends media in it.
    bool sends() const;
    bool operator==(const SdpSection &) const = default;
};

//! Every rewrite of session descriptions that GStreamer's webrtcbin needs, kept in one place so each
//! can go when the element stops needing it, and the parsing that remote tracks are bound by.
//! Lines are read with either line ending and written with CR LF.
class SdpRewriter
{
public:
    //! The identity of a track that the transport sends in the section with this mid.
    struct SendTrack
    {
        QString mid;
        QString trackId; //!< "a-", "v-" or "s-" + the member
        std::optional<quint32> ssrc; //!< written when the section names no SSRC
    };

    //! webrtcbin names every track "webrtctransceiverN" and writes no a=msid line; a receiver needs
    //! the stream (the member) and the track id to bind a simulcast track or a forwarded one, so every
    //! local description, offer and answer alike, gets them. An audio section offered before its caps
    //! settled names no SSRC, and audio has no rid to be mapped by, so one is written when given.
    //! Sections not named in tracks are left as they are.
    static QString withTrackIdentities(const QString &sdp, const QString &streamId, const QList<SendTrack> &tracks);

    //! webrtcbin answers every later "actpass" offer with setup:active, even when the first exchange
    //! made it the DTLS server, and then restarts DTLS in the wrong role; answers keep the first role.
    static QString withDtlsRole(const QString &sdp, const QString &role);
    //! The local DTLS role that a remote answer leaves: "active" when the peer took "passive" and the
    //! other way round; nothing when the answer names neither.
    static std::optional<QString> localDtlsRoleAfterAnswer(const QString &remoteAnswer);

    struct CodecPreference
    {
        QString sdp;
        bool vp8Found = false;
        int fallbacks = 0; //!< payload types of the first video section kept after VP8
    };
    //! Puts VP8 first in the payload list of every video section, keeping the other formats after it
    //! in their order. Without VP8 in some video section, vp8Found is false and the text unchanged.
    static CodecPreference preferVp8(const QString &sdp);

    //! webrtcbin keeps the whole remote description for the rest of the call, and for every payload type of every
    //! section a caps entry of its transport, rebuilt at each description. Sections are never reused, so each
    //! member who leaves leaves two ended (inactive) sections in every later offer, with whatever codecs and
    //! feedback lines the peer still lists in them: the member who stays keeps and re-parses them all. An
    //! ended section keeps what the bundle and the answer need (mid, transport and DTLS lines, candidates) and one
    //! payload type: the one this side's description gave the mid (`localDescription`), else the first that is
    //! neither a repair nor a redundancy format. Its feedback, SSRC, msid, extension and rid lines go. Sections
    //! that carry media or were rejected (port 0) are left as they are.
    static QString withEndedSectionsTrimmed(const QString &offer, const QString &localDescription);

    static QList<SdpSection> sections(const QString &sdp);
    //! The mid of the first section of a kind, or empty.
    static QString firstMid(const QString &sdp, const QString &kind);

    //! webrtcbin reports no receiver removal: the mids that sent to us in the previous remote
    //! description and no longer do in the next one (gone, port 0, no longer sending, or now carrying
    //! another stream or track), in the previous description's order.
    static QStringList removedReceivers(const QString &previousRemote, const QString &nextRemote);

    //! One line for the log: bundle=[0 1] media=[audio:9:0:sendonly,video:9:1:sendonly].
    static QString summary(const QString &sdp);
};

} // namespace hv
