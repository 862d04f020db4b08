/*
 * Keeps the member and kind bound to each remote track id, and answers with a value only when the
 * caller has something to act on. Both receiver entry points end in attach, which swallows
 * repeats. They differ in where the member comes from: the stream id, or the declarations that
 * setRemoteTracks stores and that must therefore be set before receiverStarted looks a media id
 * up. receiverRemoved undoes a binding, while the set of members with a decoded frame lasts until
 * clear.
 */
#include "Transport/RemoteTrackBinder.h"

#include "Transport/Logging.h"

using namespace Qt::StringLiterals;

namespace hv {

namespace {
QString kindText(VideoTrackKind kind)
{
    switch (kind) {
    case VideoTrackKind::Camera:
        return u"camera"_s;
    case VideoTrackKind::Screen:
        return u"screen"_s;
    case VideoTrackKind::Audio:
        return u"audio"_s;
    }
    return u"camera"_s;
}
} // namespace

// Touches only the declarations: tracks bound earlier keep their member and kind even when their
// media id is gone from the new list. If a media id occurs twice, the later entry wins.
void RemoteTrackBinder::setRemoteTracks(const QList<RtcRemoteTrack> &tracks)
{
    m_tracksByMid.clear();
    for (const RtcRemoteTrack &track : tracks) {
        m_tracksByMid.insert(track.mid, track);
    }
}

std::optional<RemoteTrackBinder::Binding> RemoteTrackBinder::receiverAdded(const QString &trackId,
                                                                           const QStringList &streamIds, bool isVideo)
{
    if (streamIds.isEmpty()) {
        return std::nullopt;
    }
    // fromString gives a null UUID for text it cannot parse, so a stream id that is no UUID leaves
    // the track unbound.
    const QUuid member = QUuid::fromString(streamIds.first());
    if (member.isNull()) {
        return std::nullopt;
    }
    return attach(trackId, member, videoTrackKindFromTrackName(trackId), isVideo);
}

std::optional<RemoteTrackBinder::Binding> RemoteTrackBinder::receiverStarted(const QString &trackId,
                                                                             const QString &mid, bool isVideo)
{
    if (mid.isEmpty()) {
        return std::nullopt;
    }
    const auto declared = m_tracksByMid.constFind(mid);
    if (declared == m_tracksByMid.constEnd()) {
        qCCritical(lcTransport, "receiver started for unmapped MID %s", qPrintable(mid));
        return std::nullopt;
    }
    return attach(trackId, declared->member, declared->kind, isVideo);
}

std::optional<RemoteTrackBinder::Binding> RemoteTrackBinder::attach(const QString &trackId, const QUuid &member,
                                                                    VideoTrackKind kind, bool isVideo)
{
    // A declared camera may be a screen after all: the sender's track id prefix says so.
    if (kind == VideoTrackKind::Camera) {
        kind = videoTrackKindFromTrackName(trackId);
    }
    // The contains check is needed because value() on an absent key returns a default, which could
    // pass for a real kind. A changed member or kind overwrites the entry and yields a new
    // Binding, with no Gone for the old one.
    if (m_members.value(trackId) == member && m_kinds.contains(trackId) && m_kinds.value(trackId) == kind) {
        return std::nullopt;
    }
    m_members.insert(trackId, member);
    m_kinds.insert(trackId, kind);
    qCInfo(lcTransport, "receiver added: member=%s kind=%s video=%d", qPrintable(member.toString(QUuid::WithoutBraces)),
           qPrintable(kindText(kind)), int(isVideo));
    return Binding{trackId, member, kind, isVideo};
}

std::optional<RemoteTrackBinder::Gone> RemoteTrackBinder::receiverRemoved(const QString &trackId, bool isVideo)
{
    const auto member = m_members.constFind(trackId);
    if (member == m_members.constEnd()) {
        return std::nullopt;
    }
    // Copied out before the erase, which invalidates the iterator.
    const Gone gone{*member, m_kinds.value(trackId, VideoTrackKind::Camera)};
    m_members.erase(member);
    m_kinds.remove(trackId);
    // An audio track is unbound like a video one; only the answer differs.
    if (!isVideo) {
        return std::nullopt;
    }
    return gone;
}

bool RemoteTrackBinder::firstFrame(const QUuid &member, const QString &trackId)
{
    if (!m_members.contains(trackId) || m_members.value(trackId) != member) {
        return false;
    }
    if (m_withDecodedFrame.contains(member)) {
        return false;
    }
    // Keyed by member, not track: if a member's camera delivers first, the first frame of the same
    // member's screen returns false.
    m_withDecodedFrame.insert(member);
    return true;
}

std::optional<QUuid> RemoteTrackBinder::memberOf(const QString &trackId) const
{
    const auto it = m_members.constFind(trackId);
    return it == m_members.constEnd() ? std::nullopt : std::optional<QUuid>(*it);
}

void RemoteTrackBinder::clear()
{
    m_members.clear();
    m_kinds.clear();
    m_tracksByMid.clear();
    m_withDecodedFrame.clear();
}

} // namespace hv
