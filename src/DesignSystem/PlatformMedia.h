#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

namespace hv::design {

//! Decodes image data (PNG, JPEG, GIF, WebP where the image plugins have it); none when the data is no
//! image this machine can decode.
std::optional<QImage> imageFromData(const QByteArray &data);

} // namespace hv::design
