#include "Transport/SdpRewriter.h"

#include <QRegularExpression>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace hv {

namespace {

QStringList splitLines(const QString &sdp)
{
    QStringList lines = sdp.split(u'\n');
    for (QString &line : lines) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
    }
    return lines;
}

QString joinLines(const QStringList &lines)
{
    return lines.join(u"\r\n"_s);
}

bool isDirection(QStringView line)
{
    return line == u"a=sendrecv" || line == u"a=sendonly" || line == u"a=recvonly" || line == u"a=inactive";
}

//! [first, last) line indexes of each media section.
QList<std::pair<qsizetype, qsizetype>> sectionRanges(const QStringList &lines)
{
    QList<std::pair<qsizetype, qsizetype>> ranges;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(u"m="_s)) {
            if (!ranges.isEmpty()) {
                ranges.last().second = i;
            }
            ranges.append({i, lines.size()});
        }
    }
    // A trailing empty element (the final CR LF) belongs to no section.
    if (!ranges.isEmpty() && lines.last().isEmpty()) {
        ranges.last().second = lines.size() - 1;
    }
    return ranges;
}

SdpSection parseSection(const QStringList &lines, qsizetype first, qsizetype last)
{
    SdpSection section;
    const QStringList media = lines.at(first).mid(2).split(u' ', Qt::SkipEmptyParts);
    section.kind = media.value(0, u"?"_s);
    section.port = media.value(1, u"?"_s);
    bool msidFromAttribute = false;
    for (qsizetype i = first + 1; i < last; ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.startsWith(u"a=mid:"_s)) {
            section.mid = line.mid(6);
        } else if (isDirection(line)) {
            section.direction = line.mid(2);
        } else if (line.startsWith(u"a=msid:"_s)) {
            const QStringList parts = line.mid(7).split(u' ', Qt::SkipEmptyParts);
            section.msidStream = parts.value(0);
            section.msidTrack = parts.value(1);
            msidFromAttribute = true;
        } else if (line.startsWith(u"a=ssrc:"_s)) {
            const qsizetype space = line.indexOf(u' ');
            bool ok = false;
            const quint32 ssrc = line.mid(7, space < 0 ? -1 : space - 7).toUInt(&ok);
            if (ok && !section.ssrcs.contains(ssrc)) {
                section.ssrcs.append(ssrc);
            }
            if (space > 0 && !msidFromAttribute && line.mid(space + 1).startsWith(u"msid:"_s)) {
                const QStringList parts = line.mid(space + 6).split(u' ', Qt::SkipEmptyParts);
                section.msidStream = parts.value(0);
                section.msidTrack = parts.value(1);
            }
        } else if (line.startsWith(u"a=rid:"_s)) {
            section.rids.append(line.mid(6).section(u' ', 0, 0));
        }
    }
    return section;
}

} // namespace

bool SdpSection::sends() const
{
    return port != u"0"_s && (direction == u"sendonly"_s || direction == u"sendrecv"_s || direction.isEmpty());
}

QString SdpRewriter::withTrackIdentities(const QString &sdp, const QString &streamId, const QList<SendTrack> &tracks)
{
    static const QRegularExpression transceiverName(u"webrtctransceiver\\d+"_s);
    const QStringList lines = splitLines(sdp);
    const auto ranges = sectionRanges(lines);
    QStringList out = lines.mid(0, ranges.isEmpty() ? lines.size() : ranges.first().first);
    for (qsizetype r = 0; r < ranges.size(); ++r) {
        const auto [first, last] = ranges.at(r);
        const SdpSection section = parseSection(lines, first, last);
        const auto track = std::find_if(tracks.begin(), tracks.end(),
                                        [&](const SendTrack &t) { return !section.mid.isEmpty() && t.mid == section.mid; });
        if (track == tracks.end()) {
            out.append(lines.mid(first, last - first));
            continue;
        }
        bool hasMsid = false;
        bool hasSsrc = false;
        qsizetype midAt = -1;
        for (qsizetype i = first; i < last; ++i) {
            QString line = lines.at(i);
            // Only the track id is renamed: the same text elsewhere (inside a mid) names something else.
            if (line.startsWith(u"a=ssrc:"_s) || line.startsWith(u"a=msid:"_s)) {
                line.replace(transceiverName, track->trackId);
            }
            hasMsid = hasMsid || line.startsWith(u"a=msid:"_s);
            hasSsrc = hasSsrc || line.startsWith(u"a=ssrc:"_s);
            if (line.startsWith(u"a=mid:"_s)) {
                midAt = out.size();
            }
            out.append(line);
        }
        QStringList added;
        if (!hasMsid) {
            added.append(u"a=msid:%1 %2"_s.arg(streamId, track->trackId));
        }
        if (!hasSsrc && track->ssrc) {
            added.append(u"a=ssrc:%1 cname:%2"_s.arg(*track->ssrc).arg(streamId));
            added.append(u"a=ssrc:%1 msid:%2 %3"_s.arg(*track->ssrc).arg(streamId, track->trackId));
        }
        for (qsizetype i = 0; i < added.size(); ++i) {
            out.insert(midAt + 1 + i, added.at(i));
        }
    }
    if (!ranges.isEmpty() && ranges.last().second < lines.size()) {
        out.append(lines.mid(ranges.last().second));
    }
    return joinLines(out);
}

QString SdpRewriter::withDtlsRole(const QString &sdp, const QString &role)
{
    static const QRegularExpression setup(u"^a=setup:(active|passive|actpass)$"_s);
    QStringList lines = splitLines(sdp);
    for (QString &line : lines) {
        if (setup.match(line).hasMatch()) {
            line = u"a=setup:"_s + role;
        }
    }
    return joinLines(lines);
}

std::optional<QString> SdpRewriter::localDtlsRoleAfterAnswer(const QString &remoteAnswer)
{
    for (const QString &line : splitLines(remoteAnswer)) {
        if (line.trimmed() == u"a=setup:passive"_s) {
            return u"active"_s;
        }
        if (line.trimmed() == u"a=setup:active"_s) {
            return u"passive"_s;
        }
    }
    return std::nullopt;
}

SdpRewriter::CodecPreference SdpRewriter::preferVp8(const QString &sdp)
{
    QStringList lines = splitLines(sdp);
    const auto ranges = sectionRanges(lines);
    CodecPreference result{sdp, true, 0};
    bool firstVideo = true;
    for (const auto &[first, last] : ranges) {
        QStringList media = lines.at(first).split(u' ');
        if (media.value(0) != u"m=video"_s || media.size() < 4) {
            continue;
        }
        QStringList vp8;
        QStringList others;
        for (qsizetype i = first + 1; i < last; ++i) {
            const QString &line = lines.at(i);
            if (line.startsWith(u"a=rtpmap:"_s)) {
                const QString pt = line.mid(9).section(u' ', 0, 0);
                const QString codec = line.section(u' ', 1, 1).section(u'/', 0, 0);
                if (codec.compare(u"VP8"_s, Qt::CaseInsensitive) == 0 && media.mid(3).contains(pt)) {
                    vp8.append(pt);
                }
            }
        }
        if (vp8.isEmpty()) {
            return {sdp, false, 0};
        }
        for (const QString &pt : media.mid(3)) {
            if (!vp8.contains(pt)) {
                others.append(pt);
            }
        }
        if (firstVideo) {
            result.fallbacks = int(others.size());
            firstVideo = false;
        }
        lines[first] = (media.mid(0, 3) + vp8 + others).join(u' ');
    }
    result.sdp = joinLines(lines);
    return result;
}

QString SdpRewriter::withEndedSectionsTrimmed(const QString &offer, const QString &localDescription)
{
    // The payload type each mid has in this side's description: the first on its m= line.
    std::map<QString, QString> localFormat;
    {
        const QStringList local = splitLines(localDescription);
        for (const auto &[first, last] : sectionRanges(local)) {
            const QString mid = parseSection(local, first, last).mid;
            const QString format = local.at(first).split(u' ', Qt::SkipEmptyParts).value(3);
            if (!mid.isEmpty() && !format.isEmpty()) {
                localFormat.emplace(mid, format);
            }
        }
    }
    static const QStringList dropped{u"a=rtcp-fb:"_s,
                                     u"a=extmap:"_s,
                                     u"a=ssrc:"_s,
                                     u"a=ssrc-group:"_s,
                                     u"a=msid:"_s,
                                     u"a=rid:"_s,
                                     u"a=simulcast:"_s};
    static const QStringList repair{u"rtx"_s, u"red"_s, u"ulpfec"_s, u"flexfec-03"_s};
    const QStringList lines = splitLines(offer);
    const auto ranges = sectionRanges(lines);
    QStringList out = lines.mid(0, ranges.isEmpty() ? lines.size() : ranges.first().first);
    for (const auto &[first, last] : ranges) {
        const SdpSection section = parseSection(lines, first, last);
        const QStringList media = lines.at(first).split(u' ', Qt::SkipEmptyParts);
        const QStringList formats = media.mid(3);
        if (section.direction != u"inactive"_s || section.port == u"0"_s || formats.size() < 1
            || (section.kind != u"audio"_s && section.kind != u"video"_s)) {
            out.append(lines.mid(first, last - first));
            continue;
        }
        std::map<QString, QString> encoding; // payload type -> encoding name, lower case
        for (qsizetype i = first + 1; i < last; ++i) {
            if (lines.at(i).startsWith(u"a=rtpmap:"_s)) {
                const QString map = lines.at(i).mid(9);
                encoding.emplace(map.section(u' ', 0, 0), map.section(u' ', 1, 1).section(u'/', 0, 0).toLower());
            }
        }
        QString kept;
        if (const auto local = localFormat.find(section.mid);
            local != localFormat.end() && formats.contains(local->second)) {
            kept = local->second;
        } else {
            const auto chosen = std::find_if(formats.begin(), formats.end(), [&](const QString &pt) {
                const auto name = encoding.find(pt);
                return name == encoding.end() || !repair.contains(name->second);
            });
            kept = chosen == formats.end() ? formats.first() : *chosen;
        }
        out.append((media.mid(0, 3) << kept).join(u' '));
        for (qsizetype i = first + 1; i < last; ++i) {
            const QString &line = lines.at(i);
            const bool otherFormat = (line.startsWith(u"a=rtpmap:"_s) || line.startsWith(u"a=fmtp:"_s))
                                     && line.section(u':', 1).section(u' ', 0, 0) != kept;
            const bool drop = otherFormat || std::any_of(dropped.begin(), dropped.end(), [&](const QString &prefix) {
                                  return line.startsWith(prefix);
                              });
            if (!drop) {
                out.append(line);
            }
        }
    }
    if (!ranges.isEmpty() && ranges.last().second < lines.size()) {
        out.append(lines.mid(ranges.last().second));
    }
    return joinLines(out);
}

QList<SdpSection> SdpRewriter::sections(const QString &sdp)
{
    const QStringList lines = splitLines(sdp);
    QList<SdpSection> out;
    for (const auto &[first, last] : sectionRanges(lines)) {
        out.append(parseSection(lines, first, last));
    }
    return out;
}

QString SdpRewriter::firstMid(const QString &sdp, const QString &kind)
{
    for (const SdpSection &section : sections(sdp)) {
        if (section.kind == kind) {
            return section.mid;
        }
    }
    return {};
}

QStringList SdpRewriter::removedReceivers(const QString &previousRemote, const QString &nextRemote)
{
    const QList<SdpSection> next = sections(nextRemote);
    QStringList removed;
    for (const SdpSection &before : sections(previousRemote)) {
        if (before.mid.isEmpty() || before.kind == u"application"_s || !before.sends()) {
            continue;
        }
        const auto after = std::find_if(next.begin(), next.end(), [&](const SdpSection &s) { return s.mid == before.mid; });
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
    QString bundle = u"-"_s;
    QStringList finished;
    std::optional<QStringList> open; // kind, port, mid, direction
    const auto finish = [&] {
        if (open) {
            finished.append(open->join(u':'));
        }
        open.reset();
    };
    static const QRegularExpression lineBreak(u"\r\n|\n|\r"_s);
    for (QString line : sdp.split(lineBreak, Qt::SkipEmptyParts)) {
        line = line.trimmed();
        if (line.startsWith(u"a=group:BUNDLE "_s)) {
            bundle = line.mid(15);
        } else if (line.startsWith(u"m="_s)) {
            finish();
            const QStringList parts = line.mid(2).split(u' ', Qt::SkipEmptyParts);
            open = QStringList{parts.value(0, u"?"_s), parts.value(1, u"?"_s), u"?"_s, u"-"_s};
        } else if (line.startsWith(u"a=mid:"_s) && open) {
            (*open)[2] = line.mid(6);
        } else if (isDirection(line) && open) {
            (*open)[3] = line.mid(2);
        }
    }
    finish();
    return u"bundle=[%1] media=[%2]"_s.arg(bundle, finished.join(u','));
}

} // namespace hv
