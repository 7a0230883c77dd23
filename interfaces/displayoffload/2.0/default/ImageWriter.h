// Writes images into the low-power display driver's memory through a shared mapping of the
// driver node. Every write starts at a page-aligned offset and returns the next free one: the
// offset plus the written size rounded up to a whole page. A write that cannot be mapped is
// logged and returns the offset unchanged, so the next image takes its place.
#pragma once

#include <cstdint>

#include <vendor/tiskra_brennimar/displayoffload/2.0/types.h>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

constexpr int64_t kLpdPageSize = 4096;

class ImageWriter {
public:
    // Every point the word c3 << 24 | c0 << 16 | c1 << 8 | c2.
    static int fillColor(int fd, int offset, int size, char c0, char c1, char c2, char c3);
    // size / 4 points taken from `points`, each with its first and third byte swapped.
    static int fillRawData(int fd, int offset, int size, const uint32_t* points);
    // size / 4 points of the drawable's bitmap, read as tightly packed rows, swapped.
    static int fillBitmap(int fd, int offset, int size, const V2_0::BitmapDrawable& drawable);
    // `count` sprites cut side by side from the sheet, each in pages of its own.
    static int fillSpritesBitmap(int fd, int offset, int size, int count,
                                 const V2_0::GlyphSpritesResource& resource);

    // A client point (bytes R, G, B, A) as the controller reads it (B, G, R, A).
    static constexpr uint32_t swapRedBlue(uint32_t v) {
        return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
    }
    // Bytes of a width x height image of 4-byte points, or -1 when either side is negative or
    // the image could not lie in the driver memory.
    static int64_t imageBytes(int64_t width, int64_t height);
};

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
