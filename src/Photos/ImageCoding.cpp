#include "Photos/ImageCoding.h"

#include "Photos/Logging.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

#ifdef HV_HAVE_LIBHEIF
#include <libheif/heif.h>
#endif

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
    const QSize stored = reader.size();
    if (stored.isValid()) {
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

#ifdef HV_HAVE_LIBHEIF
std::optional<QImage> decodeHeif(const QByteArray &data, int maxSide)
{
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context) {
        return std::nullopt;
    }
    if (heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()), nullptr).code
        != heif_error_Ok) {
        return std::nullopt;
    }
    heif_image_handle *rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) {
        return std::nullopt;
    }
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                    heif_image_handle_release);
    const qint64 w = heif_image_handle_get_width(handle.get());
    const qint64 h = heif_image_handle_get_height(handle.get());
    if (w < 1 || h < 1 || w * h * 4 > kAllocationLimitBytes) {
        return std::nullopt;
    }
    heif_image *rawImage = nullptr;
    // libheif applies the stored rotation and mirroring while decoding.
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
        != heif_error_Ok) {
        return std::nullopt;
    }
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, heif_image_release);
    int stride = 0;
    const uint8_t *pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || width < 1 || height < 1) {
        return std::nullopt;
    }
    // The view borrows libheif's plane; the copy owns its pixels before the plane is released.
    const QImage view(pixels, width, height, stride, QImage::Format_RGBA8888);
    return fitWithin(view.copy(), maxSide);
}
#endif

std::optional<QImage> decodeHeifIfAvailable([[maybe_unused]] const QByteArray &data, [[maybe_unused]] int maxSide)
{
#ifdef HV_HAVE_LIBHEIF
    return decodeHeif(data, maxSide);
#else
    return std::nullopt;
#endif
}

} // namespace

bool isHeifHeader(const QByteArray &header)
{
    if (header.size() < 12 || header.mid(4, 4) != "ftyp") {
        return false;
    }
    const QByteArray brand = header.mid(8, 4);
    return brand == "heic" || brand == "heix" || brand == "hevc" || brand == "hevx" || brand == "mif1"
           || brand == "msf1" || brand == "heim" || brand == "heis";
}

bool canDecodeHeif()
{
#ifdef HV_HAVE_LIBHEIF
    return true;
#else
    return false;
#endif
}

std::optional<QImage> decodeImageFile(const QString &path, int maxSide)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    if (isHeifHeader(file.peek(12))) {
        // libheif reads from memory; a HEIC photo is at most the photo cap, checked by the callers.
        return decodeHeifIfAvailable(file.readAll(), maxSide);
    }
    QImageReader reader(&file);
    return decodeWithReader(reader, maxSide);
}

std::optional<QImage> decodeImageData(const QByteArray &data, int maxSide)
{
    if (isHeifHeader(data.left(12))) {
        return decodeHeifIfAvailable(data, maxSide);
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
    if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
        return stored.transposed();
    }
    return stored;
}

} // namespace hv::photos
