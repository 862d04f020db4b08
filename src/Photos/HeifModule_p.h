#pragma once

// The one entry point of the HEIC photo module (libhovella_heif.so). libheif and its codecs (HEVC, AV1, the x265
// encoder, together megabytes of code) live in that module only, so the app maps them when the first HEIC photo
// is decoded instead of before its first frame. Plain C types cross the boundary.

#include <cstddef>
#include <cstdint>

extern "C" {

//! A decoded image: RGBA, 8 bits a channel, rows `stride` bytes apart. The pixels belong to the module until
//! `release`.
struct HvHeifImage
{
    int width = 0;
    int height = 0;
    int stride = 0;
    const unsigned char *pixels = nullptr;
    void *owner = nullptr;
};

enum HvHeifResult {
    HvHeifDecoded = 0,
    HvHeifUnreadable = 1, //!< no HEIF image, or a damaged one
    HvHeifTooLarge = 2, //!< the decoded image would take more than the allowed bytes
};

struct HvHeifModule
{
    //! Decodes the primary image of `data` with its stored rotation and mirroring applied. An image that would
    //! take more than `maxBytes` once decoded is refused before decoding.
    HvHeifResult (*decode)(const void *data, std::size_t size, std::int64_t maxBytes, HvHeifImage *image);
    void (*release)(HvHeifImage *image);
};

//! Bumped whenever HvHeifModule changes, so a stale module is refused rather than called wrongly.
constexpr int kHvHeifModuleVersion = 1;
}
