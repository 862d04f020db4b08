/*
 * Reads and edits session descriptions through GStreamer's SDP library. The functions hold no
 * state between calls: each parses its text into a message, walks the media sections, and either
 * returns plain values or changes the message in place and writes it out again. parseSection is
 * the common reader behind the queries and behind the edits that need a section's mid or
 * direction. Text that went through text() is re-serialised, so it may differ from the input even
 * where no attribute was edited.
 */
#include "Transport/SdpRewriter.h"

#include <gst/sdp/sdp.h>

#include <QRegularExpression>

#include <algorithm>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

// A description parsed by GStreamer's SDP library, freed with the object. The library reads either line ending and
// writes CR LF; lines it cannot read are left out of what it writes.
struct SdpMessageFree
{
    void operator()(GstSDPMessage *message) const { gst_sdp_message_free(message); }
};
using SdpMessage = std::unique_ptr<GstSDPMessage, SdpMessageFree>;

// Empty text gives a blank message without sections, so loops over its sections run zero times.
SdpMessage parse(const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray bytes = sdp.toUtf8();
    if (!bytes.isEmpty()) {
        gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(bytes.constData()), guint(bytes.size()), message);
    }
    return SdpMessage(message);
}

QString text(GstSDPMessage *message)
{
    // GStreamer 1.22 writes a media section's title ("i=") without its line ending, which joins the line after it
    // (the connection, an attribute, the next section's m= line) to the title: that line is lost to every reader.
    // A title is for people only; the sections go without theirs.
    for (guint m = 0; m < gst_sdp_message_medias_len(message); ++m) {
        // The getter returns a const pointer into the message itself; casting that away lets the
        // edit land in the message rather than in a copy. The editing functions below do the same.
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(message, m));
        if (gst_sdp_media_get_information(media)) {
            gst_sdp_media_set_information(media, nullptr);
        }
    }
    gchar *written = gst_sdp_message_as_text(message);
    QString out = QString::fromUtf8(written);
    // The library allocates the text for the caller, so it is released once copied into the
    // QString.
    g_free(written);
    return out;
}

// A null pointer becomes a null QString, which isEmpty() also accepts, so callers need no separate
// null check.
QString fromC(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// An attribute's name, without the blanks a careless writer leaves around it.
QByteArray keyOf(const GstSDPAttribute *attribute)
{
    return QByteArray(attribute->key ? attribute->key : "").trimmed();
}

bool isDirection(const QByteArray &name)
{
    return name == "sendrecv" || name == "sendonly" || name == "recvonly" || name == "inactive";
}

QStringList formatsOf(const GstSDPMedia *media)
{
    QStringList formats;
    for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
        formats.append(fromC(gst_sdp_media_get_format(media, i)));
    }
    return formats;
}

// Replaces the whole format list of the m= line. The order given is the order written, and in SDP
// that is the order of preference.
void setFormats(GstSDPMedia *media, const QStringList &formats)
{
    while (gst_sdp_media_formats_len(media) > 0) {
        // Removing index 0 moves the rest down, so the loop ends when the list is empty.
        gst_sdp_media_remove_format(media, 0);
    }
    for (const QString &format : formats) {
        gst_sdp_media_add_format(media, format.toUtf8().constData());
    }
}

// The payload type an rtpmap or fmtp value names: "96 VP8/90000" is 96.
QString payloadTypeOf(const char *value)
{
    return fromC(value).section(u' ', 0, 0);
}

SdpSection parseSection(const GstSDPMedia *media)
{
    SdpSection section;
    section.kind = media->media && *media->media ? fromC(media->media) : u"?"_s;
    // An m= line that stops after its kind names no port.
    section.port = gst_sdp_media_get_port(media) == 0 && (!media->proto || !*media->proto)
                       ? u"?"_s
                       : QString::number(gst_sdp_media_get_port(media));
    // Makes the msid attribute win over the older "ssrc ... msid:" form whichever comes first: a
    // later msid line overwrites the values, an earlier one sets this flag and blocks the ssrc
    // form.
    bool msidFromAttribute = false;
    for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
        const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, i);
        const QByteArray name = keyOf(attribute);
        const QString value = fromC(attribute->value).trimmed();
        if (name == "mid") {
            section.mid = value;
        } else if (isDirection(name)) {
            section.direction = QString::fromLatin1(name);
        } else if (name == "msid") {
            // value() returns an empty string for a missing part, so "msid:stream" alone leaves
            // the track id empty.
            const QStringList parts = value.split(u' ', Qt::SkipEmptyParts);
            section.msidStream = parts.value(0);
            section.msidTrack = parts.value(1);
            msidFromAttribute = true;
        } else if (name == "ssrc") {
            const qsizetype space = value.indexOf(u' ');
            bool ok = false;
            const quint32 ssrc = value.left(space < 0 ? value.size() : space).toUInt(&ok);
            // One SSRC usually has several lines (cname, msid), so it is recorded once. Text that
            // is no 32-bit number is ignored.
            if (ok && !section.ssrcs.contains(ssrc)) {
                section.ssrcs.append(ssrc);
            }
            if (space > 0 && !msidFromAttribute && value.mid(space + 1).startsWith(u"msid:"_s)) {
                // For "1234 msid:s t" the space is at 4, "msid:" starts at 5 and the ids at 4 + 6
                // = 10, giving stream "s" and track "t".
                const QStringList parts = value.mid(space + 6).split(u' ', Qt::SkipEmptyParts);
                section.msidStream = parts.value(0);
                section.msidTrack = parts.value(1);
            }
        } else if (name == "rid") {
            // Keeps the identifier alone: "h send" becomes "h".
            section.rids.append(value.section(u' ', 0, 0));
        }
    }
    return section;
}

//! Inserts an attribute before the one at `at`; after the last one, or with `at` -1, it is appended.
void insertAttribute(GstSDPMedia *media, gint at, const char *name, const QString &value)
{
    // The library inserts only before an attribute it has, and refuses an index past the last (keeping nothing).
    const gint before = at >= 0 && guint(at) < gst_sdp_media_attributes_len(media) ? at : -1;
    GstSDPAttribute attribute;
    gst_sdp_attribute_set(&attribute, name, value.toUtf8().constData());
    if (gst_sdp_media_insert_attribute(media, before, &attribute) != GST_SDP_OK) { // takes what it holds on success
        gst_sdp_attribute_clear(&attribute);
    }
}

// The new strings pass to the media section, so the local attribute must not be cleared
// afterwards.
void replaceAttribute(GstSDPMedia *media, guint at, const char *name, const QString &value)
{
    GstSDPAttribute attribute;
    gst_sdp_attribute_set(&attribute, name, value.toUtf8().constData());
    gst_sdp_media_replace_attribute(media, at, &attribute);
}

} // namespace

// Port 0 marks a rejected section, which sends nothing whatever its direction says. A missing
// direction counts as sending, because SDP defaults to sendrecv. The "?" of an m= line without a
// port is not "0" and passes the port test.
bool SdpSection::sends() const
{
    return port != u"0"_s && (direction == u"sendonly"_s || direction == u"sendrecv"_s || direction.isEmpty());
}

// Gives each section whose mid matches an entry of `tracks` that entry's identity: generated
// transceiver names in its msid and ssrc lines become the track id, and missing msid or ssrc lines
// are added. Sections without a mid, or with one not in `tracks`, keep their attributes.
QString SdpRewriter::withTrackIdentities(const QString &sdp, const QString &streamId, const QList<SendTrack> &tracks)
{
    static const QRegularExpression transceiverName(u"webrtctransceiver\\d+"_s);
    const SdpMessage message = parse(sdp);
    bool changed = false;
    for (guint m = 0; m < gst_sdp_message_medias_len(message.get()); ++m) {
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(message.get(), m));
        const SdpSection section = parseSection(media);
        const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const SendTrack &t) {
            return !section.mid.isEmpty() && t.mid == section.mid;
        });
        if (track == tracks.end()) {
            continue;
        }
        bool hasMsid = false;
        bool hasSsrc = false;
        gint midAt = -1;
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, i);
            const QByteArray name = keyOf(attribute);
            const bool ssrc = name == "ssrc";
            const bool msid = name == "msid";
            // Only the track id is renamed: the same text elsewhere (inside a mid) names something else.
            if ((ssrc || msid) && attribute->value) {
                QString value = fromC(attribute->value);
                if (value.contains(transceiverName)) {
                    // Replaces just the matching part: "s webrtctransceiver0" with track id "cam"
                    // becomes "s cam", and the stream id stays as it was.
                    value.replace(transceiverName, track->trackId);
                    replaceAttribute(media, i, name.constData(), value);
                    changed = true;
                }
            }
            hasMsid = hasMsid || msid;
            hasSsrc = hasSsrc || ssrc;
            if (keyOf(gst_sdp_media_get_attribute(media, i)) == "mid") {
                midAt = gint(i);
            }
        }
        // Added lines go right after the mid and keep the order of the calls. With the mid at
        // index 2, msid lands at 3 and the two ssrc lines at 4 and 5, because `at` moves on after
        // each insertion. If the mid is the last attribute, insertAttribute appends instead.
        gint at = midAt < 0 ? -1 : midAt + 1;
        const auto add = [&](const char *name, const QString &value) {
            insertAttribute(media, at, name, value);
            at = at < 0 ? -1 : at + 1;
            changed = true;
        };
        if (!hasMsid) {
            add("msid", u"%1 %2"_s.arg(streamId, track->trackId));
        }
        // A section that already names an SSRC keeps its own, and a track without one gets no ssrc
        // lines.
        if (!hasSsrc && track->ssrc) {
            add("ssrc", u"%1 cname:%2"_s.arg(*track->ssrc).arg(streamId));
            // The number is filled in first and both ids in a single arg call, so a "%" sequence
            // inside one id is not taken for the other's placeholder.
            add("ssrc", u"%1 msid:%2 %3"_s.arg(*track->ssrc).arg(streamId, track->trackId));
        }
    }
    Q_UNUSED(changed);
    return text(message.get());
}

// Overwrites the role at session level and in each section, since SDP allows setup in both places.
// Only active, passive and actpass are replaced; another value such as holdconn stays, and a
// description without a setup line gets none.
QString SdpRewriter::withDtlsRole(const QString &sdp, const QString &role)
{
    const SdpMessage message = parse(sdp);
    const auto isRole = [](const GstSDPAttribute *attribute) {
        return keyOf(attribute) == "setup"
               && QList<QByteArray>{"active", "passive", "actpass"}.contains(QByteArray(attribute->value).trimmed());
    };
    for (guint i = 0; i < gst_sdp_message_attributes_len(message.get()); ++i) {
        if (isRole(gst_sdp_message_get_attribute(message.get(), i))) {
            // Built anew for each match, because replacing hands its strings over to the message.
            GstSDPAttribute attribute;
            gst_sdp_attribute_set(&attribute, "setup", role.toUtf8().constData());
            gst_sdp_message_replace_attribute(message.get(), i, &attribute);
        }
    }
    for (guint m = 0; m < gst_sdp_message_medias_len(message.get()); ++m) {
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(message.get(), m));
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            if (isRole(gst_sdp_media_get_attribute(media, i))) {
                replaceAttribute(media, i, "setup", role);
            }
        }
    }
    return text(message.get());
}

// The two ends take opposite DTLS roles, so an answer of passive makes this side active and the
// reverse. Nothing is returned when the answer has neither, for instance only actpass.
std::optional<QString> SdpRewriter::localDtlsRoleAfterAnswer(const QString &remoteAnswer)
{
    const SdpMessage message = parse(remoteAnswer);
    const auto roleAfter = [](const GstSDPAttribute *attribute) -> std::optional<QString> {
        if (keyOf(attribute) != "setup") {
            return std::nullopt;
        }
        const QString value = fromC(attribute->value).trimmed();
        if (value == u"passive"_s) {
            return u"active"_s;
        }
        if (value == u"active"_s) {
            return u"passive"_s;
        }
        return std::nullopt;
    };
    // The session level is asked first; sections are searched only when it settles no role, and
    // the first one that does decides.
    for (guint i = 0; i < gst_sdp_message_attributes_len(message.get()); ++i) {
        if (const auto role = roleAfter(gst_sdp_message_get_attribute(message.get(), i))) {
            return role;
        }
    }
    for (guint m = 0; m < gst_sdp_message_medias_len(message.get()); ++m) {
        const GstSDPMedia *media = gst_sdp_message_get_media(message.get(), m);
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            if (const auto role = roleAfter(gst_sdp_media_get_attribute(media, i))) {
                return role;
            }
        }
    }
    return std::nullopt;
}

// Moves the VP8 payload types of each video section to the front of its m= line. With formats 96
// 97 98 and VP8 at 97 the line becomes 97 96 98 and fallbacks is 2. A description without video
// sections comes back as it was, with true and 0.
SdpRewriter::CodecPreference SdpRewriter::preferVp8(const QString &sdp)
{
    const SdpMessage message = parse(sdp);
    CodecPreference result{sdp, true, 0};
    bool firstVideo = true;
    bool changed = false;
    for (guint m = 0; m < gst_sdp_message_medias_len(message.get()); ++m) {
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(message.get(), m));
        const QStringList formats = formatsOf(media);
        if (qstrcmp(media->media, "video") != 0 || formats.isEmpty()) {
            continue;
        }
        QStringList vp8;
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, i);
            if (keyOf(attribute) != "rtpmap") {
                continue;
            }
            const QString value = fromC(attribute->value);
            const QString pt = value.section(u' ', 0, 0);
            const QString codec = value.section(u' ', 1, 1).section(u'/', 0, 0);
            // An rtpmap counts only if its payload type is on the m= line; otherwise the
            // reordering would add a format that was not listed. Encoding names are compared
            // without regard to case, as SDP treats them.
            if (codec.compare(u"VP8"_s, Qt::CaseInsensitive) == 0 && formats.contains(pt)) {
                vp8.append(pt);
            }
        }
        if (vp8.isEmpty()) {
            // A single video section without VP8 ends the whole attempt. Sections reordered before
            // it changed only the parsed message, so the caller gets the input text back.
            return {sdp, false, 0};
        }
        QStringList others;
        for (const QString &pt : formats) {
            if (!vp8.contains(pt)) {
                others.append(pt);
            }
        }
        if (firstVideo) {
            // Counted in the first video section alone, and over all its non-VP8 payload types,
            // including any retransmission or error-correction entries.
            result.fallbacks = int(others.size());
            firstVideo = false;
        }
        // When VP8 already leads everywhere, nothing is rewritten and the result holds the input
        // text unchanged.
        if (vp8 + others != formats) {
            setFormats(media, vp8 + others);
            changed = true;
        }
    }
    if (changed) {
        result.sdp = text(message.get());
    }
    return result;
}

// Shrinks each inactive audio or video section of the offer to one payload type and removes the
// attributes listed in `dropped`. The sections themselves stay, with their mid and position,
// because offer and answer are matched by the order of m= lines.
QString SdpRewriter::withEndedSectionsTrimmed(const QString &offer, const QString &localDescription)
{
    // The payload type each mid has in this side's description: the first on its m= line.
    std::map<QString, QString> localFormat;
    {
        const SdpMessage local = parse(localDescription);
        for (guint m = 0; m < gst_sdp_message_medias_len(local.get()); ++m) {
            const GstSDPMedia *media = gst_sdp_message_get_media(local.get(), m);
            const QString mid = parseSection(media).mid;
            const QString format = formatsOf(media).value(0);
            if (!mid.isEmpty() && !format.isEmpty()) {
                // emplace keeps the first entry if a mid occurs twice.
                localFormat.emplace(mid, format);
            }
        }
    }
    static const char *const dropped[] = {"rtcp-fb", "extmap", "ssrc", "ssrc-group", "msid", "rid", "simulcast"};
    // These encodings carry retransmissions or redundancy for another format, so they are a poor
    // choice as the only one left.
    static const QStringList repair{u"rtx"_s, u"red"_s, u"ulpfec"_s, u"flexfec-03"_s};
    const SdpMessage message = parse(offer);
    for (guint m = 0; m < gst_sdp_message_medias_len(message.get()); ++m) {
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(message.get(), m));
        const SdpSection section = parseSection(media);
        const QStringList formats = formatsOf(media);
        // The section must say inactive itself: without a direction it would mean sendrecv.
        // Sections already rejected with port 0 are left alone, as are data channels.
        if (section.direction != u"inactive"_s || section.port == u"0"_s || formats.isEmpty()
            || (section.kind != u"audio"_s && section.kind != u"video"_s)) {
            continue;
        }
        std::map<QString, QString> encoding; // payload type -> encoding name, lower case
        for (guint i = 0; i < gst_sdp_media_attributes_len(media); ++i) {
            const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, i);
            if (keyOf(attribute) == "rtpmap") {
                const QString map = fromC(attribute->value);
                encoding.emplace(map.section(u' ', 0, 0), map.section(u' ', 1, 1).section(u'/', 0, 0).toLower());
            }
        }
        QString kept;
        // The local choice is used only if the offer lists it too. With 96 97 98 offered, a local
        // 98 is kept, while a local 100 falls through to the search below.
        if (const auto local = localFormat.find(section.mid);
            local != localFormat.end() && formats.contains(local->second)) {
            kept = local->second;
        } else {
            const auto chosen = std::find_if(formats.begin(), formats.end(), [&](const QString &pt) {
                // A payload type without an rtpmap is accepted, since static types such as 0 need
                // none.
                const auto name = encoding.find(pt);
                return name == encoding.end() || !repair.contains(name->second);
            });
            // If the section lists nothing but repair formats, the first one is kept so that the
            // m= line is never left without a format.
            kept = chosen == formats.end() ? formats.first() : *chosen;
        }
        setFormats(media, {kept});
        // Runs backwards because a removal shifts the later attributes down. The unsigned index is
        // tested before it is decremented: three attributes are visited as 2, 1, 0, and none at
        // all ends the loop at once.
        for (guint i = gst_sdp_media_attributes_len(media); i-- > 0;) {
            const GstSDPAttribute *attribute = gst_sdp_media_get_attribute(media, i);
            const QByteArray name = keyOf(attribute);
            const bool otherFormat = (name == "rtpmap" || name == "fmtp") && payloadTypeOf(attribute->value) != kept;
            const bool drop = otherFormat || std::any_of(std::begin(dropped), std::end(dropped), [&](const char *d) {
                                  return name == d;
                              });
            if (drop) {
                gst_sdp_media_remove_attribute(media, i);
            }
        }
    }
    return text(message.get());
}

// Sections come in m= line order and hold their own copies of the strings, so they outlive the
// parsed message.
QList<SdpSection> SdpRewriter::sections(const QString &sdp)
{
    const SdpMessage message = parse(sdp);
    QList<SdpSection> out;
    for (guint m = 0; m < gst_sdp_message_medias_len(message.get()); ++m) {
        out.append(parseSection(gst_sdp_message_get_media(message.get(), m)));
    }
    return out;
}

// The first section of the kind decides, even without a mid: an empty result means either no such
// section or one that names no mid.
QString SdpRewriter::firstMid(const QString &sdp, const QString &kind)
{
    for (const SdpSection &section : sections(sdp)) {
        if (section.kind == kind) {
            return section.mid;
        }
    }
    return {};
}

// Lists the mids whose sending track is gone, in the previous description's order. Sections
// without a mid cannot be matched across descriptions and are skipped.
QStringList SdpRewriter::removedReceivers(const QString &previousRemote, const QString &nextRemote)
{
    const QList<SdpSection> next = sections(nextRemote);
    QStringList removed;
    for (const SdpSection &before : sections(previousRemote)) {
        if (before.mid.isEmpty() || before.kind == u"application"_s || !before.sends()) {
            continue;
        }
        const auto after = std::find_if(next.begin(), next.end(), [&](const SdpSection &s) { return s.mid == before.mid; });
        // A section that still sends but whose msid went from "a t1" to "a t2" counts as removed,
        // because it now carries another track. A change of SSRC alone does not.
        const bool stillSends = after != next.end() && after->sends() && after->msidStream == before.msidStream
            && after->msidTrack == before.msidTrack;
        if (!stillSends) {
            removed.append(before.mid);
        }
    }
    return removed;
}

QString SdpRewriter::summary(const QString &sdp)
{
    if (sdp.isEmpty()) {
        return u"none"_s;
    }
    const SdpMessage message = parse(sdp);
    QString bundle = u"-"_s;
    for (guint i = 0; i < gst_sdp_message_attributes_len(message.get()); ++i) {
        const GstSDPAttribute *attribute = gst_sdp_message_get_attribute(message.get(), i);
        const QString value = fromC(attribute->value);
        if (keyOf(attribute) == "group" && value.startsWith(u"BUNDLE "_s)) {
            // Skips the seven characters of "BUNDLE ", leaving the mids. With several such groups
            // the last one is shown.
            bundle = value.mid(7);
        }
    }
    QStringList media;
    for (const SdpSection &section : sections(sdp)) {
        // A section reads kind:port:mid:direction, for example "video:9:0:sendonly", with "?" or
        // "-" for a missing mid or direction.
        media.append(QStringList{section.kind,
                                 section.port,
                                 section.mid.isEmpty() ? u"?"_s : section.mid,
                                 section.direction.isEmpty() ? u"-"_s : section.direction}
                         .join(u':'));
    }
    return u"bundle=[%1] media=[%2]"_s.arg(bundle, media.join(u','));
}

} // namespace hv
