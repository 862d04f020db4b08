/*
 * Turns encoded images, from a file or from memory, into upright QImages of bounded size, and
 * QImages into JPEG bytes. Both decode functions look at the first 12 bytes: a HEIF brand sends
 * the data to the separately loaded module, anything else goes to QImageReader. Either way the 512
 * MiB limit applies and the result passes through fitWithin. Failures come back as an empty
 * optional, so callers choose the error.
 */
#include "Photos/ImageCoding.h"

#include "Photos/HeifModule_p.h"
#include "Photos/Logging.h"
#include "CoreModels/AppModule.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#include <memory>

namespace hv::photos {

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kAllocationLimitBytes = qint64(kDecodeAllocationLimitMiB) * 1024 * 1024;

QImage fitWithin(QImage image, int maxSide)
{
    if (image.width() > maxSide || image.height() > maxSide) {
        return image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

std::optional<QImage> decodeWithReader(QImageReader &reader, int maxSide)
{
    reader.setAllocationLimit(kDecodeAllocationLimitMiB);
    reader.setAutoTransform(true);
    // The size is invalid when the format does not report it before decoding. Then only the
    // reader's own allocation limit guards the read, and fitWithin does the scaling afterwards.
    const QSize stored = reader.size();
    if (stored.isValid()) {
        // The product is taken in 64 bits at 4 bytes a pixel and uses the stored size, before any
        // scaling: 12000 × 12000 needs 576,000,000 bytes and is refused, while 11000 × 11000 needs
        // 484,000,000 and passes the limit of 536,870,912.
        if (qint64(stored.width()) * stored.height() * 4 > kAllocationLimitBytes) {
            return std::nullopt;
        }
        if (stored.width() > maxSide || stored.height() > maxSide) {
            // A square box fits the same size whether the orientation turns the image or not.
            reader.setScaledSize(stored.scaled(maxSide, maxSide, Qt::KeepAspectRatio));
        }
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        return std::nullopt;
    }
    return fitWithin(std::move(image), maxSide);
}

// The static is initialised once, on the first call, and concurrent first callers wait for it.
// Whatever table it holds, a null one included, is then kept for the life of the process.
const AppModule<HvHeifModule> &heifModule()
{
    // The build path is empty in a build without libheif, which has no module.
    static const AppModule<HvHeifModule> module =
        openAppModule<HvHeifModule>({u"libhovella_heif.so"_s,
                                     u"HOVELLA_HEIF_MODULE"_s,
                                     QStringLiteral(HV_HEIF_MODULE_BUILD_PATH),
                                     "hv_heif_module"},
                                    kHvHeifModuleVersion,
                                    lcPhotos(),
                                    "HEIC photos cannot be opened");
    return module;
}

std::optional<QImage> decodeHeif(const QByteArray &data, int maxSide)
{
    const HvHeifModule *heif = heifModule().table;
    if (!heif) {
        return std::nullopt;
    }
    HvHeifImage image;
    if (heif->decode(data.constData(), size_t(data.size()), kAllocationLimitBytes, &image) != HvHeifDecoded) {
        return std::nullopt;
    }
    // The view borrows the module's plane; the copy owns its pixels before the plane is released.
    QImage copy = QImage(image.pixels, image.width, image.height, image.stride, QImage::Format_RGBA8888).copy();
    // Released before the null check, so the module's pixels are given back even when the copy
    // could not be allocated.
    heif->release(&image);
    if (copy.isNull()) {
        return std::nullopt;
    }
    return fitWithin(std::move(copy), maxSide);
}

} // namespace

bool isHeifHeader(const QByteArray &header)
{
    // An ISO media file starts with a 4-byte box size, the type "ftyp" and the 4-byte major brand,
    // hence 12 bytes. The compatible brands that follow are not looked at.
    if (header.size() < 12 || header.mid(4, 4) != "ftyp") {
        return false;
    }
    const QByteArray brand = header.mid(8, 4);
    return brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "mif1"
           || brand == "msf1" || brand == "heim" || brand == "heis";
}

bool canDecodeHeif()
{
    return heifModule().table != nullptr;
}

std::optional<QImage> decodeImageFile(const QString &path, int maxSide)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // Peeking leaves the read position at the start, so readAll or the reader below still gets the
    // whole file.
    if (isHeifHeader(file.peek(12))) {
        // libheif reads from memory; a HEIC photo is at most the photo cap, checked by the callers.
        return decodeHeif(file.readAll(), maxSide);
    }
    QImageReader reader(&file);
    return decodeWithReader(reader, maxSide);
}

std::optional<QImage> decodeImageData(const QByteArray &data, int maxSide)
{
    if (isHeifHeader(data.left(12))) {
        return decodeHeif(data, maxSide);
    }
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return decodeWithReader(reader, maxSide);
}

std::optional<QByteArray> jpegData(const QImage &image, int quality)
{
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(quality);
    // JPEG has no alpha: transparent parts become black, as a bitmap context without alpha draws them.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<QSize> imageFileSize(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize stored = reader.size();
    if (!stored.isValid()) {
        return std::nullopt;
    }
    // The flag is one bit that both the 90 and the 270 degree turns contain, so this catches each
    // quarter turn, mirrored or not. A stored 4000 × 3000 photo is then reported as 3000 × 4000.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
        return stored.transposed();
    }
    return stored;
}

} // namespace hv::photos
