#pragma once

#include "Transport/TransportRecords.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace hv {

//! Which member and kind each remote track belongs to. Binds a receiver by its stream id (the member)
//! or by the media id the forwarding unit declared, and says which events the transport emits; the
//! transport does the media work (renderers, volumes) for what it returns.
class RemoteTrackBinder
{
public:
    struct Binding
    {
        QString trackId;
        QUuid member;
        VideoTrackKind kind = VideoTrackKind::Camera;
        bool isVideo = false;

        bool operator==(const Binding &) const = default;
    };
    struct Gone
    {
        QUuid member;
        VideoTrackKind kind = VideoTrackKind::Camera;

        bool operator==(const Gone &) const = default;
    };

    //! The server's declaration for its latest offer, replacing the previous one whole.
    void setRemoteTracks(const QList<RtcRemoteTrack> &tracks);

    //! A receiver with stream ids: the first one, when a UUID, is the member. A binding when the track
    //! was not bound so already.
    std::optional<Binding> receiverAdded(const QString &trackId, const QStringList &streamIds, bool isVideo);
    //! A receiver that started on a media id: bound by the server's declaration, or left unbound (and
    //! logged) when the media id is not declared; a later declaration does not bind it.
    std::optional<Binding> receiverStarted(const QString &trackId, const QString &mid, bool isVideo);
    //! The member and kind of a removed receiver when it was video (the transport emits it as gone);
    //! nothing for audio or an unbound track.
    std::optional<Gone> receiverRemoved(const QString &trackId, bool isVideo);
    //! Whether this first frame is the member's first announced in this lifetime.
    bool firstFrame(const QUuid &member, const QString &trackId);

    std::optional<QUuid> memberOf(const QString &trackId) const;
    //! Empties everything, as teardown does.
    void clear();

private:
    std::optional<Binding> attach(const QString &trackId, const QUuid &member, VideoTrackKind kind, bool isVideo);

    QHash<QString, QUuid> m_members;
    QHash<QString, VideoTrackKind> m_kinds;
    QHash<QString, RtcRemoteTrack> m_tracksByMid;
    QSet<QUuid> m_withDecodedFrame;
};

} // namespace hv
