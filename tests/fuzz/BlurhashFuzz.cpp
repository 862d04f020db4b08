// Fuzz target: a blurhash as a chat message carries it. The first two bytes choose the placeholder's size (as
// the chat's, at most 64 pixels a side) and the punch, the rest is the hash. A hash that decodes gives an image
// of exactly the size asked, and that image encodes again.

#include "Photos/Blurhash.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const int side = 1 + data[0] % 64;
    const double punch = double(data[1] % 16) / 4.0;
    const QString hash = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const auto image = hv::Blurhash::decode(hash, side, side + 1, punch);
    if (!image) {
        return 0;
    }
    if (image->width() != side || image->height() != side + 1) {
        std::fprintf(stderr, "decoded %dx%d for %dx%d\n", image->width(), image->height(), side, side + 1);
        std::abort();
    }
    if (!hv::Blurhash::encode(*image, 1 + data[0] % 9, 1 + data[1] % 9)) {
        std::fprintf(stderr, "a decoded placeholder does not encode\n");
        std::abort();
    }
    return 0;
}
