/*
 * Remembers the last applied remote description and works out from it which receivers disappeared
 * and which section a stream belongs to. applyRemote replaces the text, the parsed sections and
 * the ended SSRCs together, so resolve and endedSources answer for the same description.
 */
#include "Transport/RemoteTrackMapper.h"

using namespace Qt::StringLiterals;

namespace hv {

ReceivedTrackInfo RemoteTrackMapper::infoOf(const SdpSection &section)
{
    ReceivedTrackInfo info;
    info.mid = section.mid;
    // A section without a track id still needs a stable name to be removed by.
    info.trackId = section.msidTrack.isEmpty() ? u"mid-"_s + section.mid : section.msidTrack;
    // A stream id of "-" is SDP's way to say the track has no stream, so the list stays empty.
    if (!section.msidStream.isEmpty() && section.msidStream != u"-"_s) {
        info.streamIds = {section.msidStream};
    }
    info.isVideo = section.kind == u"video"_s;
    return info;
}

QList<ReceivedTrackInfo> RemoteTrackMapper::applyRemote(const QString &sdp)
{
    QList<ReceivedTrackInfo> removed;
    QList<quint32> ended;
    if (!m_remote.isEmpty()) {
        const QStringList mids = SdpRewriter::removedReceivers(m_remote, sdp);
        // m_sections still holds the previous description here, so this has to run before it is
        // overwritten below.
        for (const SdpSection &section : std::as_const(m_sections)) {
            if (mids.contains(section.mid)) {
                removed.append(infoOf(section));
                ended.append(section.ssrcs);
            }
        }
    }
    m_remote = sdp;
    m_sections = SdpRewriter::sections(sdp);
    for (const SdpSection &section : std::as_const(m_sections)) {
        if (section.sends()) {
            for (const quint32 ssrc : section.ssrcs) {
                // An SSRC that moved, say from mid 1 to a sending mid 2, is still live and must
                // not be listed as ended.
                ended.removeAll(ssrc);
            }
        }
    }
    m_ended = ended;
    return removed;
}

std::optional<ReceivedTrackInfo> RemoteTrackMapper::resolve(std::optional<quint32> ssrc, const QString &fallbackMid) const
{
    if (ssrc) {
        for (const SdpSection &section : m_sections) {
            if (section.sends() && section.ssrcs.contains(*ssrc)) {
                return infoOf(section);
            }
        }
    }
    // Also reached when an SSRC was given but no sending section lists it.
    for (const SdpSection &section : m_sections) {
        if (!fallbackMid.isEmpty() && section.mid == fallbackMid && section.sends()) {
            return infoOf(section);
        }
    }
    return std::nullopt;
}

void RemoteTrackMapper::clear()
{
    m_remote.clear();
    m_sections.clear();
    m_ended.clear();
}

} // namespace hv
