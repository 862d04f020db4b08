#pragma once

#include "Transport/SdpRewriter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace hv {

//! What a receiver is, as a peer connection that reported it would name it.
struct ReceivedTrackInfo
{
    QString mid;
    QString trackId;
    QStringList streamIds;
    bool isVideo = false;

    bool operator==(const ReceivedTrackInfo &) const = default;
};

//! Our own reading of the remote descriptions, for what webrtcbin does not tell: it maps a received
//! pad to the wrong media id when the remote section has no a=ssrc lines, exposes no remote track
//! id, and reports no receiver removal. Pads are resolved by their SSRC against the last applied
//! remote description; removals are the difference between two applied descriptions.
class RemoteTrackMapper
{
public:
    //! Reads a remote description that was just applied; returns the receivers it removed, in the
    //! order of the previous description.
    QList<ReceivedTrackInfo> applyRemote(const QString &sdp);
    //! The SSRCs of the receivers the last applyRemote removed, without any that a section of the new description
    //! still sends: streams that ended, whether or not a packet of theirs ever came.
    QList<quint32> endedSources() const { return m_ended; }
    //! The receiver a received stream belongs to: by its SSRC, else by the mid webrtcbin named.
    std::optional<ReceivedTrackInfo> resolve(std::optional<quint32> ssrc, const QString &fallbackMid) const;
    void clear();

private:
    static ReceivedTrackInfo infoOf(const SdpSection &section);

    QString m_remote;
    QList<SdpSection> m_sections;
    QList<quint32> m_ended;
};

} // namespace hv
