#pragma once

#include <QtGlobal>

namespace hv {

//! Qt Quick packs every small image a window draws (symbols, avatars, faces) into one texture atlas per window,
//! sized to the window rounded up to powers of two and made whole with the first image: 2048×1024 for a window of
//! 1280×800, 8 MB held by the graphics driver, which on a software rasteriser is the process's own memory, for the
//! few hundred kilobytes of images a screen shows. 512×512 (1 MB) holds them; an image of 256 pixels or more on a
//! side gets a texture of its own size, and one that finds the atlas full does too, so what shows is unchanged.
//! Bounds the atlas so, unless QSG_ATLAS_WIDTH or QSG_ATLAS_HEIGHT say otherwise. Call first in main(), before any
//! thread starts.
inline void boundTextureAtlas()
{
    constexpr int kSide = 512;
    if (!qEnvironmentVariableIsSet("QSG_ATLAS_WIDTH") && !qEnvironmentVariableIsSet("QSG_ATLAS_HEIGHT")) {
        qputenv("QSG_ATLAS_WIDTH", QByteArray::number(kSide));
        qputenv("QSG_ATLAS_HEIGHT", QByteArray::number(kSide));
    }
}

} // namespace hv
