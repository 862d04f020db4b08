// Reads arbitrary text as a session description, as the transport does with every offer and answer from a peer
// or the server: it parses the media sections and rewrites its own descriptions. Whatever the text, a rewrite
// keeps the media sections as they were (their number and their mids, in order), and the VP8 preference leaves
// a description it cannot apply to unchanged.

#include "Transport/SdpRewriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using hv::SdpRewriter;
using hv::SdpSection;

namespace {

[[noreturn]] void violated(const char *what, const QString &sdp)
{
    std::fprintf(stderr, "sdp: %s\n%s\n", what, sdp.toUtf8().constData());
    std::abort();
}

QStringList mids(const QList<SdpSection> &sections)
{
    QStringList out;
    for (const SdpSection &section : sections)
        out.append(section.mid);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString sdp = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<SdpSection> sections = SdpRewriter::sections(sdp);

    QList<SdpRewriter::SendTrack> tracks;
    for (const SdpSection &section : sections) {
        tracks.append({section.mid, QStringLiteral("v-member"), quint32(tracks.size() + 1)});
        (void)section.sends();
    }
    const QString identified = SdpRewriter::withTrackIdentities(sdp, QStringLiteral("member"), tracks);
    if (mids(SdpRewriter::sections(identified)) != mids(sections))
        violated("naming the tracks changed the media sections", sdp);

    const QString answered = SdpRewriter::withDtlsRole(sdp, QStringLiteral("passive"));
    if (mids(SdpRewriter::sections(answered)) != mids(sections))
        violated("setting the DTLS role changed the media sections", sdp);
    (void)SdpRewriter::localDtlsRoleAfterAnswer(sdp);

    const SdpRewriter::CodecPreference preferred = SdpRewriter::preferVp8(sdp);
    if (!preferred.vp8Found && preferred.sdp != sdp)
        violated("a description without VP8 was changed", sdp);
    if (preferred.fallbacks < 0)
        violated("a negative count of fallback formats", sdp);
    if (mids(SdpRewriter::sections(preferred.sdp)) != mids(sections))
        violated("preferring VP8 changed the media sections", sdp);

    (void)SdpRewriter::firstMid(sdp, QStringLiteral("video"));
    (void)SdpRewriter::removedReceivers(sdp, identified);
    (void)SdpRewriter::removedReceivers(identified, sdp);
    (void)SdpRewriter::summary(sdp);
    return 0;
}
