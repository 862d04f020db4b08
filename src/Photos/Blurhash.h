#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace hv {

//! The published BlurHash algorithm: an image as a few cosine components in a short base-83 text, and back.
//! Both operations are pure and may run on any thread.
namespace Blurhash {

//! The hash of `image` with `componentsX` by `componentsY` components (each 1 to 9), worked out on a copy whose
//! longer side is at most 64 pixels, read as premultiplied RGBA (transparent parts count as black). Absent for
//! counts out of range or a null image.
std::optional<QString> encode(const QImage &image, int componentsX, int componentsY);

//! A `width` by `height` image of `hash` (RGBA8888, alpha 255 everywhere); `punch` scales every AC component.
//! Absent for a hash that is too short, has a length that does not match its size flag, or holds a character
//! outside the alphabet; also for a size that is not positive or too large to allocate.
std::optional<QImage> decode(const QString &hash, int width, int height, double punch = 1.0);

} // namespace Blurhash

} // namespace hv
