/*
 * Makes the small media files the photo tests feed to the library, partly byte by byte and partly
 * with Qt, GStreamer or libheif, and lists the exports found in the temporary folder. Multi-byte
 * numbers are written high byte first, as both the TIFF block and the ISO header here expect. A
 * file's time is set last, once its content is written and the file is closed.
 */
#include "PhotoLibraryFixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QProcess>
#include <QtEndian>

#include <cstring>

#ifdef HV_HAVE_LIBHEIF
#include <libheif/heif.h>
#endif

namespace hv::test {

using namespace Qt::StringLiterals;

namespace {

void appendBig16(QByteArray &out, quint16 value)
{
    out.append(char(value >> 8));
    out.append(char(value & 0xff));
}

void appendBig32(QByteArray &out, quint32 value)
{
    appendBig16(out, quint16(value >> 16));
    appendBig16(out, quint16(value & 0xffff));
}

// One TIFF directory entry of 2 + 2 + 4 + 4 = 12 bytes. In a big-endian block a 16-bit value fills
// the front of the four-byte value field, so the padding comes after it: orientation 6 becomes 00
// 06 00 00.
void appendEntry(QByteArray &out, quint16 tag, quint16 type, quint32 count, quint32 value, bool shortValue = false)
{
    appendBig16(out, tag);
    appendBig16(out, type);
    appendBig32(out, count);
    if (shortValue) {
        appendBig16(out, quint16(value));
        appendBig16(out, 0);
    } else {
        appendBig32(out, value);
    }
}

} // namespace

QByteArray jpegWithExif(const QImage &stored, int orientation, const QDateTime &taken)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(stored);

    // A big-endian TIFF block: IFD0 (orientation, pointer to the EXIF IFD), then the EXIF IFD (the time taken).
    QByteArray tiff = "MM";
    appendBig16(tiff, 42);
    appendBig32(tiff, 8);
    appendBig16(tiff, 2);
    appendEntry(tiff, 0x0112, 3, 1, quint32(orientation), true);
    // 38 is where the second directory begins: the first starts at 8 and takes 2 + 2 × 12 + 4 = 30
    // bytes.
    appendEntry(tiff, 0x8769, 4, 1, 38);
    appendBig32(tiff, 0);
    appendBig16(tiff, 1);
    // The text begins at 38 + 2 + 12 + 4 = 56 and takes 20 bytes, 19 characters and the closing
    // NUL.
    appendEntry(tiff, 0x9003, 2, 20, 56);
    appendBig32(tiff, 0);
    tiff.append(taken.toString(u"yyyy:MM:dd HH:mm:ss"_s).toLatin1());
    tiff.append('\0');

    QByteArray app1("\xff\xe1", 2);
    // The length counts itself, the six-byte tag and the TIFF block, but not the marker: 2 + 6 +
    // 76 = 84.
    appendBig16(app1, quint16(2 + 6 + tiff.size()));
    app1.append(QByteArray("Exif\0\0", 6));
    app1.append(tiff);
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

void touch(const QString &path, const QDateTime &modified)
{
    QFile file(path);
    // `ReadWrite` keeps the content, where `WriteOnly` alone would empty the file.
    file.open(QIODevice::ReadWrite);
    file.setFileTime(modified, QFileDevice::FileModificationTime);
}

void writeFile(const QString &path, const QByteArray &bytes, const QDateTime &modified)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    touch(path, modified);
}

bool makeQuickTimeMovie(const QString &path)
{
    QProcess gst;
    gst.start(u"gst-launch-1.0"_s,
              {u"-q"_s,
               u"videotestsrc"_s,
               u"num-buffers=10"_s,
               u"!"_s,
               u"video/x-raw,width=320,height=240,framerate=10/1"_s,
               u"!"_s,
               u"jpegenc"_s,
               u"!"_s,
               u"qtmux"_s,
               u"!"_s,
               u"filesink"_s,
               u"location="_s + path});
    // A program that cannot be started makes `waitForFinished` return false, and so does a run of
    // more than 30 seconds.
    return gst.waitForFinished(30000) && gst.exitStatus() == QProcess::NormalExit && gst.exitCode() == 0
           && QFile(path).size() > 0;
}

QByteArray isoMediaHeader(const char *brand)
{
    QByteArray header;
    appendBig32(header, 12);
    header.append("ftyp");
    header.append(brand, 4);
    return header;
}

bool writeHeic([[maybe_unused]] const QImage &image, [[maybe_unused]] const QString &path)
{
#ifdef HV_HAVE_LIBHEIF
    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return false;
    }
    heif_encoder_set_lossy_quality(encoder, 80);
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    heif_image *picture = nullptr;
    heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture);
    heif_image_add_plane(picture, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    // Copied row by row, because both images may pad their rows: a 160-pixel row has 480 bytes of
    // pixels, but `stride` may be larger.
    for (int y = 0; y < rgb.height(); ++y) {
        std::memcpy(plane + y * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
    }
    const bool ok = heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code == heif_error_Ok
                    && heif_context_write_to_file(context, QFile::encodeName(path).constData()).code == heif_error_Ok;
    heif_encoder_release(encoder);
    heif_image_release(picture);
    heif_context_free(context);
    return ok;
#else
    return false;
#endif
}

// Gives names without the folder. It looks where `TMPDIR` points at the time of the call, so a
// test that has set it sees its own folder.
QStringList temporaryMediaFiles()
{
    return QDir(QDir::tempPath()).entryList({u"hovella-media-*"_s}, QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace hv::test
