#include "support/VideoClip.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstring>

namespace hv::test {

using namespace Qt::StringLiterals;

QByteArray mp4Clip(bool indexFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"clip.mp4"_s);
    QProcess gst;
    gst.start(u"gst-launch-1.0"_s,
              {u"-q"_s,
               u"videotestsrc"_s,
               u"num-buffers=30"_s,
               u"!"_s,
               u"video/x-raw,width=160,height=120,framerate=30/1"_s,
               u"!"_s,
               u"avenc_mpeg4"_s,
               u"!"_s,
               u"mp4mux"_s,
               indexFirst ? u"faststart=true"_s : u"faststart=false"_s,
               u"!"_s,
               u"filesink"_s,
               u"location="_s + path});
    if (!gst.waitForFinished(30000) || gst.exitStatus() != QProcess::NormalExit || gst.exitCode() != 0) {
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray paddedMp4(const QByteArray &clip, qint64 size)
{
    const qint64 extra = size - clip.size();
    if (extra < 8 || extra > 0xf0000000LL) {
        return clip;
    }
    // The top-level boxes: media data followed by the index grows by unused bytes at its end (the samples keep
    // their offsets); otherwise a "free" box goes at the end.
    qsizetype media = -1;
    for (qsizetype offset = 0; offset + 8 <= clip.size();) {
        const quint32 length = qFromBigEndian<quint32>(clip.constData() + offset);
        const QByteArray type = clip.mid(offset + 4, 4);
        if (type == "moov" && media >= 0) {
            QByteArray padded = clip.left(offset);
            qToBigEndian(quint32(qFromBigEndian<quint32>(clip.constData() + media) + extra), padded.data() + media);
            padded.append(QByteArray(extra, '\0'));
            padded.append(clip.mid(offset));
            return padded;
        }
        if (type == "mdat") {
            media = offset;
        }
        if (length < 8) {
            break;
        }
        offset += length;
    }
    char header[8];
    qToBigEndian(quint32(extra), header);
    std::memcpy(header + 4, "free", 4);
    return clip + QByteArray(header, 8) + QByteArray(extra - 8, '\0');
}

} // namespace hv::test
