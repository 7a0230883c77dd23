/*
 * Compares structures that carry shared memory, field by field and then by content. The drawable
 * and glyph overloads pass their bitmap on, and the bitmap overload ends in the hidl_memory one.
 */
#include "same.h"

#include <hidl/HidlAshmem.h>

#include <cstring>

namespace displayoffload_test {

bool same(const ::android::hardware::hidl_memory& a, const ::android::hardware::hidl_memory& b) {
    if (a.valid() != b.valid() || a.size() != b.size() || a.name() != b.name()) return false;
    // With validity and size already equal, an invalid or empty pair has no bytes left to compare,
    // so nothing is mapped.
    if (!a.valid() || a.size() == 0) return true;
    ::android::hardware::MappedMemory ma(a), mb(b);
    // A failed mapping counts as a difference and keeps memcmp from reading through null.
    return ma.data() != nullptr && mb.data() != nullptr && std::memcmp(ma.data(), mb.data(), a.size()) == 0;
}

bool same(const V2_0::Bitmap& a, const V2_0::Bitmap& b) {
    return a.width == b.width && a.height == b.height && a.rowBytes == b.rowBytes && a.format == b.format &&
           same(a.data, b.data);
}

bool same(const V2_0::BitmapDrawable& a, const V2_0::BitmapDrawable& b) {
    return a.id == b.id && a.visible == b.visible && a.color == b.color && a.blendMode == b.blendMode &&
           same(a.bitmap, b.bitmap);
}

bool same(const V2_0::GlyphSpritesResource& a, const V2_0::GlyphSpritesResource& b) {
    return a.id == b.id && a.glyphWidth == b.glyphWidth && a.glyphHeight == b.glyphHeight && a.count == b.count &&
           a.glyphCodes == b.glyphCodes && same(a.bitmap, b.bitmap);
}

}  // namespace displayoffload_test
