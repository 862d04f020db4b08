// The HEIC photo module: libheif's decoder behind the narrow table of HeifModule_p.h, built as its own shared
// object and opened when the first HEIC photo is decoded.

#include "Photos/HeifModule_p.h"

#include <new>

#include <libheif/heif.h>

namespace {

// Owns the libheif objects of one decode and frees them in reverse order of creation. Null members
// are skipped, so it can be deleted after any step that failed.
struct Decoded
{
    heif_context *context = nullptr;
    heif_image_handle *handle = nullptr;
    heif_image *image = nullptr;

    ~Decoded()
    {
        if (image) {
            heif_image_release(image);
        }
        if (handle) {
            heif_image_handle_release(handle);
        }
        if (context) {
            heif_context_free(context);
        }
    }
};

// On success the Decoded goes to the caller as the image's owner and lives until release is
// called. On failure everything is freed here and `out` is left untouched.
HvHeifResult decode(const void *data, std::size_t size, std::int64_t maxBytes, HvHeifImage *out)
{
    auto *decoded = new (std::nothrow) Decoded;
    if (!decoded) {
        return HvHeifTooLarge;
    }
    const auto refuse = [decoded](HvHeifResult result) {
        delete decoded;
        return result;
    };
    decoded->context = heif_context_alloc();
    if (!decoded->context) {
        return refuse(HvHeifUnreadable);
    }
    // The context reads straight from the caller's buffer, so `data` must stay valid while the
    // context is in use.
    if (heif_context_read_from_memory_without_copy(decoded->context, data, size, nullptr).code != heif_error_Ok) {
        return refuse(HvHeifUnreadable);
    }
    if (heif_context_get_primary_image_handle(decoded->context, &decoded->handle).code != heif_error_Ok) {
        return refuse(HvHeifUnreadable);
    }
    const std::int64_t w = heif_image_handle_get_width(decoded->handle);
    const std::int64_t h = heif_image_handle_get_height(decoded->handle);
    if (w < 1 || h < 1) {
        return refuse(HvHeifUnreadable);
    }
    // Checked before decoding allocates the pixels: 4000 by 3000 needs 48000000 bytes at four per
    // pixel.
    if (w * h * 4 > maxBytes) {
        return refuse(HvHeifTooLarge);
    }
    // libheif applies the stored rotation and mirroring while decoding.
    if (heif_decode_image(decoded->handle, &decoded->image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr)
            .code
        != heif_error_Ok) {
        return refuse(HvHeifUnreadable);
    }
    // Rows may be padded beyond width * 4 bytes, so the stride is handed on for stepping between
    // them.
    int stride = 0;
    const std::uint8_t *pixels = heif_image_get_plane_readonly(decoded->image, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded->image, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded->image, heif_channel_interleaved);
    if (!pixels || width < 1 || height < 1) {
        return refuse(HvHeifUnreadable);
    }
    *out = HvHeifImage{width, height, stride, pixels, decoded};
    return HvHeifDecoded;
}

// The pixels belong to the owner, so `image->pixels` must not be used after this call.
void release(HvHeifImage *image)
{
    delete static_cast<Decoded *>(image->owner);
    *image = HvHeifImage{};
}

constexpr HvHeifModule kModule{decode, release};

} // namespace

// C linkage keeps the symbol name plain for lookup at run time. A caller built for another table
// version gets null instead of a table it would misread.
extern "C" __attribute__((visibility("default"))) const HvHeifModule *hv_heif_module(int version)
{
    return version == kHvHeifModuleVersion ? &kModule : nullptr;
}
