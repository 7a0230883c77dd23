#include "chain/sample_format.h"

#include <algorithm>
#include <cstring>

#include "common/fixed_math.h"

namespace tessalune {
namespace {

constexpr float kFloatScale = 8388608.0f;

}  // namespace

bool IsKnownFormat(Tessalune_BitDepth_Info_T f) {
    return f == kFormat16 || f == kFormat24 || f == kFormat32 || f == kFormatFloat;
}

int BytesPerSample(Tessalune_BitDepth_Info_T f) {
    return f == kFormat16 ? 2 : 4;
}

// Host buffers carry no alignment promise beyond their sample type, so samples are copied
// out with memcpy.
void ToInternal(int32_t* dst, const void* src, int n, Tessalune_BitDepth_Info_T format) {
    const auto* bytes = static_cast<const unsigned char*>(src);
    switch (format) {
        case kFormat24:
            // 24-bit values by contract; anything wider is saturated here, so no stage ever sees
            // more than the headroom it was built for.
            for (int i = 0; i < n; ++i) {
                int32_t x;
                std::memcpy(&x, bytes + 4 * i, 4);
                dst[i] = Saturate24(x);
            }
            break;
        case kFormat32:
            for (int i = 0; i < n; ++i) {
                int32_t x;
                std::memcpy(&x, bytes + 4 * i, 4);
                dst[i] = Saturate24((static_cast<int64_t>(x) + 128) >> 8);
            }
            break;
        case kFormatFloat:
            for (int i = 0; i < n; ++i) {
                float x;
                std::memcpy(&x, bytes + 4 * i, 4);
                const float v = x * kFloatScale;
                // Clamped as a float first: out-of-range and NaN values have no int conversion.
                dst[i] = v != v ? 0 : static_cast<int32_t>(std::clamp(v, -8388608.0f, 8388607.0f));
            }
            break;
        default:
            for (int i = 0; i < n; ++i) {
                int16_t x;
                std::memcpy(&x, bytes + 2 * i, 2);
                dst[i] = static_cast<int32_t>(x) * 256;
            }
            break;
    }
}

void FromInternal(void* dst, const int32_t* src, int n, Tessalune_BitDepth_Info_T format) {
    auto* bytes = static_cast<unsigned char*>(dst);
    switch (format) {
        case kFormat24:
            std::memcpy(dst, src, sizeof(int32_t) * n);
            break;
        case kFormat32:
            for (int i = 0; i < n; ++i) {
                // Stages without a final clamp may pass values beyond 24 bits; they saturate here
                // instead of wrapping around.
                const int32_t x = Saturate24(src[i]) * 256;
                std::memcpy(bytes + 4 * i, &x, 4);
            }
            break;
        case kFormatFloat:
            for (int i = 0; i < n; ++i) {
                const float x = static_cast<float>(src[i]) * (1.0f / kFloatScale);
                std::memcpy(bytes + 4 * i, &x, 4);
            }
            break;
        default:
            for (int i = 0; i < n; ++i) {
                const int16_t x = static_cast<int16_t>(
                    std::clamp<int64_t>((static_cast<int64_t>(src[i]) + 128) >> 8, -32768, 32767));
                std::memcpy(bytes + 2 * i, &x, 2);
            }
            break;
    }
}

}  // namespace tessalune
