/*
 * Fills driver memory with solid colours, raw points, bitmaps and glyph sprites. The writers share
 * one pattern: map a DriverWindow at the given offset, store size / 4 points, and return the
 * window's next offset so that calls can be chained. Image points go through swapRedBlue(), and
 * client bitmaps are checked against the size of their shared region before the copy loop runs.
 * Callers get their sizes from imageBytes(), which refuses images too large for the memory.
 */
#include "ImageWriter.h"

#include <platform/lpd_node.h>

#include "DriverWindow.h"
#include "ServiceLog.h"
#include "SharedBitmap.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

int64_t ImageWriter::imageBytes(int64_t width, int64_t height) {
    if (width < 0 || height < 0 || width > UINT32_MAX || height > UINT32_MAX) return -1;
    // Both sides below 2^32: their product fits an unsigned 64-bit value.
    const uint64_t points = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // The points are compared with a quarter of the memory before being multiplied by 4. Where it
    // fits, 400 x 400 gives 640000; a side of 0 gives 0, not -1.
    return points > LPD_MEMORY_SIZE / 4 ? -1 : static_cast<int64_t>(points * 4);
}

int ImageWriter::fillColor(int fd, int offset, int size, char c0, char c1, char c2, char c3) {
    DriverWindow window(fd, offset, size);
    if (window.points() == nullptr) {
        DO_LOGE("failed to mmap");
        return offset;
    }
    // The casts to uint8_t stop a signed char from spreading its sign bit over the other bytes.
    // For c0 to c3 of 0x11, 0x22, 0x33 and 0xFF the point is 0xFF112233.
    const uint32_t point = static_cast<uint32_t>(static_cast<uint8_t>(c3)) << 24 |
                           static_cast<uint32_t>(static_cast<uint8_t>(c0)) << 16 |
                           static_cast<uint32_t>(static_cast<uint8_t>(c1)) << 8 |
                           static_cast<uint8_t>(c2);
    for (uint64_t k = 0; k < window.pointCount(); ++k) window.points()[k] = point;
    return window.nextOffset();
}

// The length of `points` is not checked here: the caller must supply at least size / 4 of them.
int ImageWriter::fillRawData(int fd, int offset, int size, const uint32_t* points) {
    DriverWindow window(fd, offset, size);
    if (window.points() == nullptr) {
        DO_LOGE("failed to mmap");
        return offset;
    }
    // Swapping turns 0xFF0000AA into 0xFFAA0000; the second and fourth bytes stay in place.
    for (uint64_t k = 0; k < window.pointCount(); ++k) window.points()[k] = swapRedBlue(points[k]);
    return window.nextOffset();
}

int ImageWriter::fillBitmap(int fd, int offset, int size, const V2_0::BitmapDrawable& drawable) {
    DriverWindow window(fd, offset, size);
    if (window.points() == nullptr) {
        DO_LOGE("failed to mmap");
        return offset;
    }
    SharedBitmap bitmap(drawable.bitmap);
    const uint32_t* source = bitmap.getRawData();
    // The copy reads the image as tightly packed rows; a client whose rowBytes undercounts
    // the row, or whose region is short, is refused rather than read past its end.
    if (source == nullptr || window.pointCount() > bitmap.getPointCount()) {
        DO_LOGE("bitmap id(%u) does not hold %d bytes", drawable.id, size);
        // A refused bitmap still takes its pages, filled with zeros, so its layer shows no
        // leftover content and later offsets stay the same.
        for (uint64_t k = 0; k < window.pointCount(); ++k) window.points()[k] = 0;
        return window.nextOffset();
    }
    for (uint64_t k = 0; k < window.pointCount(); ++k) window.points()[k] = swapRedBlue(source[k]);
    return window.nextOffset();
}

// Cuts a sheet whose sprites lie side by side into separate images. A 320 x 48 sheet with 10 glyph
// codes and a count of 10 has 61440 bytes, giving sprites 32 points wide with 6144 bytes, or 1536
// points, each.
int ImageWriter::fillSpritesBitmap(int fd, int offset, int size, int count,
                                   const V2_0::GlyphSpritesResource& resource) {
    if (count < 1 || size < 0) return offset;
    const uint64_t glyphs = resource.glyphCodes.size();
    const int64_t sheetWidth = resource.bitmap.width;
    const int64_t spriteWidth = glyphs == 0 || sheetWidth < 0 ? 0 : sheetWidth / static_cast<int64_t>(glyphs);
    const int64_t spriteBytes = size / count;
    const int64_t spritePoints = spriteBytes / 4;
    // Zero means no glyph codes, a negative sheet width, or fewer columns than glyphs. It must
    // stop here because the width is a divisor below.
    if (spriteWidth == 0) {
        DO_LOGE("glyph sheet id(%u) of width %d has no sprite width for %llu glyphs", resource.id,
                resource.bitmap.width, static_cast<unsigned long long>(glyphs));
        return offset;
    }
    SharedBitmap sheet(resource.bitmap);
    const uint32_t* source = sheet.getRawData();
    // The point read last lies at the last row of the last sprite's last column.
    const int64_t lastRow = spritePoints > 0 ? (spritePoints - 1) / spriteWidth : 0;
    const int64_t lastColumn = static_cast<int64_t>(count) * spriteWidth - 1;
    // In the 320 x 48 example the last row is 47 and the last column 319, so the index is 15359,
    // the last of 15360 points. Checking it once covers the reads in the loop.
    const uint64_t lastIndex = static_cast<uint64_t>(lastRow * sheetWidth + lastColumn);
    if (source == nullptr || (spritePoints > 0 && lastIndex >= sheet.getPointCount())) {
        DO_LOGE("glyph sheet id(%u) does not hold %d sprites of %lld bytes", resource.id, count,
                static_cast<long long>(spriteBytes));
        return offset;
    }
    int next = offset;
    for (int i = 0; i < count; ++i) {
        DriverWindow window(fd, next, spriteBytes);
        if (window.points() == nullptr) {
            __android_log_print(ANDROID_LOG_ERROR, kServiceLogTag, "failed to mmap");
            continue;
        }
        for (uint64_t k = 0; k < window.pointCount(); ++k) {
            // For sprite 2 with a width of 32, point 33 is read from column 65 of row 1.
            const int64_t column = i * spriteWidth + static_cast<int64_t>(k) % spriteWidth;
            const int64_t row = static_cast<int64_t>(k) / spriteWidth;
            window.points()[k] = swapRedBlue(source[row * sheetWidth + column]);
        }
        // Sprites start on page boundaries, so 6144-byte sprites lie 8192 bytes apart.
        next = window.nextOffset();
    }
    return next;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
