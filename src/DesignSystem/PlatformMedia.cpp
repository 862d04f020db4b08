/*
 * Decodes raw bytes into an image, turning empty input and failed decoding alike into nullopt.
 */
#include "DesignSystem/PlatformMedia.h"

namespace hv::design {

std::optional<QImage> imageFromData(const QByteArray &data)
{
    QImage image;
    if (data.isEmpty() || !image.loadFromData(data) || image.isNull()) {
        return std::nullopt;
    }
    return image;
}

} // namespace hv::design
