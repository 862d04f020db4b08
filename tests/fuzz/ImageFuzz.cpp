// Fuzz target: a photo's bytes as a server sends them (a chat attachment, a preview): decoded with its EXIF
// orientation applied and scaled to fit a box. Whatever the bytes, the decoder ends with an image inside the box
// or with none, within its allocation limit.

#include "Photos/ImageCoding.h"

#include <QByteArray>
#include <QGuiApplication>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kBox = 320;

void application()
{
    static int argc = 1;
    static char name[] = "image-fuzz";
    static char *argv[] = {name, nullptr};
    static QGuiApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    application();
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto image = hv::photos::decodeImageData(bytes, kBox);
    if (image && (image->isNull() || image->width() > kBox || image->height() > kBox)) {
        std::fprintf(stderr, "decoded %dx%d for a box of %d\n", image->width(), image->height(), kBox);
        std::abort();
    }
    return 0;
}
