// Deep comparison of received and expected values. Values with shared memory compare by the
// bytes the memory holds, so a region that arrived as another descriptor still matches.
#pragma once

#include <vendor/tiskra_brennimar/displayoffload/2.0/types.h>

#include <tuple>

namespace displayoffload_test {

namespace V2_0 = ::vendor::tiskra_brennimar::displayoffload::V2_0;

bool same(const ::android::hardware::hidl_memory& a, const ::android::hardware::hidl_memory& b);
bool same(const V2_0::Bitmap& a, const V2_0::Bitmap& b);
bool same(const V2_0::BitmapDrawable& a, const V2_0::BitmapDrawable& b);
bool same(const V2_0::GlyphSpritesResource& a, const V2_0::GlyphSpritesResource& b);

template <typename T>
bool same(const T& a, const T& b) {
    return a == b;
}

template <typename... T>
bool same(const std::tuple<T...>& a, const std::tuple<T...>& b) {
    return std::apply([&](const auto&... x) {
        return std::apply([&](const auto&... y) { return (same(x, y) && ...); }, b);
    }, a);
}

}  // namespace displayoffload_test
