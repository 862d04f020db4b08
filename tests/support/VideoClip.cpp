/*
 * Makes the videos that tests send or play: a child process encodes thirty test frames into a
 * temporary file, which is read back into memory, and a finished clip can be grown to a wanted
 * size without encoding more.
 */
#include "support/VideoClip.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstring>

namespace hv::test {

using namespace Qt::StringLiterals;

QByteArray mp4Clip()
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
               u"faststart=true"_s,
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
    const qint64 box = size - clip.size();
    // The box counts its own 8 header bytes and states its length in 32 bits; a size outside that
    // range returns the clip unpadded. Growing 1000 bytes to 5000 gives a box of 4000: the header
    // and 3992 zeros.
    if (box < 8 || box > 0xffffffffLL) {
        return clip;
    }
    QByteArray padded = clip;
    padded.reserve(size);
    char header[8];
    qToBigEndian(quint32(box), header);
    std::memcpy(header + 4, "free", 4);
    padded.append(header, 8);
    padded.append(QByteArray(box - 8, '\0'));
    return padded;
}

} // namespace hv::test
