#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

namespace hv::photos {

//! The most memory one decoded image may take. A small file can describe an image of gigabytes (a PNG bomb,
//! a JPEG claiming 60000 × 60000 pixels); such an image is refused before it is decoded.
inline constexpr int kDecodeAllocationLimitMiB = 512;

//! The image of a file or of bytes in memory, with its orientation applied and scaled down (never up) so that
//! its longer side is at most `maxSide` pixels. HEIC/HEIF decodes through the HEIC module
//! (libhovella_heif.so, opened on the first HEIC photo) where the build has one. Absent when the
//! data is no image this build reads, is damaged, or would take more than the allocation limit.
std::optional<QImage> decodeImageFile(const QString &path, int maxSide);
std::optional<QImage> decodeImageData(const QByteArray &data, int maxSide);

//! A single-image JPEG of `image` at `quality` (0 to 100); absent when encoding fails.
std::optional<QByteArray> jpegData(const QImage &image, int quality);

//! The pixel size of an image file with its orientation applied, read from its header without decoding it.
std::optional<QSize> imageFileSize(const QString &path);

//! Whether the ISO media header names a HEIF still-image brand.
bool isHeifHeader(const QByteArray &header);

//! Whether HEIC/HEIF photos can be decoded: the HEIC module is there and opens (it is opened by this call).
bool canDecodeHeif();

} // namespace hv::photos
