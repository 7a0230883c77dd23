/*
 * Lines up full scale of the host types with the internal 2^23: 16-bit samples gain 8 bits on the
 * way in, 32-bit samples lose 8, and floats are multiplied by 2^23; the way out reverses this.
 * ToInternal and FromInternal pick a branch once per call and convert sample by sample.
 * NeedsConversion must list the same formats as their switches, whose default merely copies words.
 */
#include "interface/sample_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/fixed_point.h"

namespace plenivox {
namespace {

constexpr float kFloatScale = 8388608.0f;  // 2^23: full scale 1.0

int32_t FromFloat(float x) {
    const float scaled = x * kFloatScale;
    // NaN and infinities carry no audio; they become silence.
    if (!std::isfinite(scaled)) return 0;
    // The clamp bounds the value before the integer cast; 2147483520 is the largest float below
    // 2^31. An input of 0.5 gives 4194304.
    return saturate24(static_cast<int64_t>(std::clamp(scaled, -2147483648.0f, 2147483520.0f)));
}

// Rounds to nearest, ties upward: 384 becomes 2 and -384 becomes -1. The sum is 64-bit because x +
// 128 can exceed int32, and the top input would round to 8388608, hence the cap.
int32_t From32(int32_t x) {
    return static_cast<int32_t>(
            std::min<int64_t>((static_cast<int64_t>(x) + 128) >> 8, kSampleMax));
}

int16_t To16(int32_t y) {
    // Rounding can pass the 16-bit limit: 8388607 gives 32768, which is then saturated.
    return static_cast<int16_t>(saturate16((static_cast<int64_t>(y) + 128) >> 8));
}

// y << 8, saturated: the Lite chain does not clamp, and a wrapped sample would be a full-scale
// click of the opposite sign.
int32_t To32(int32_t y) {
    return static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(y) * 256,
                                                    std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

bool NeedsConversion(PV_BitDepth_T format) {
    return format == PV_BITDEPTH_16 || format == PV_BITDEPTH_32 || format == PV_BITDEPTH_FLOAT;
}

void ToInternal(int32_t* out, const void* in, int samples, PV_BitDepth_T format) {
    switch (format) {
        case PV_BITDEPTH_16: {
            const int16_t* x = static_cast<const int16_t*>(in);
            for (int i = 0; i < samples; ++i) out[i] = x[i] * 256;
            break;
        }
        case PV_BITDEPTH_32: {
            const int32_t* x = static_cast<const int32_t*>(in);
            for (int i = 0; i < samples; ++i) out[i] = From32(x[i]);
            break;
        }
        case PV_BITDEPTH_FLOAT: {
            const float* x = static_cast<const float*>(in);
            for (int i = 0; i < samples; ++i) out[i] = FromFloat(x[i]);
            break;
        }
        default: std::memmove(out, in, sizeof(int32_t) * static_cast<size_t>(samples)); break;
    }
}

void FromInternal(void* out, const int32_t* in, int samples, PV_BitDepth_T format) {
    switch (format) {
        case PV_BITDEPTH_16: {
            int16_t* y = static_cast<int16_t*>(out);
            for (int i = 0; i < samples; ++i) y[i] = To16(in[i]);
            break;
        }
        case PV_BITDEPTH_32: {
            int32_t* y = static_cast<int32_t*>(out);
            for (int i = 0; i < samples; ++i) y[i] = To32(in[i]);
            break;
        }
        // No clamp here, so words beyond 24 bits come out beyond 1.0 in magnitude.
        case PV_BITDEPTH_FLOAT: {
            float* y = static_cast<float*>(out);
            for (int i = 0; i < samples; ++i)
                y[i] = static_cast<float>(in[i]) * (1.0f / kFloatScale);
            break;
        }
        default: std::memmove(out, in, sizeof(int32_t) * static_cast<size_t>(samples)); break;
    }
}

}  // namespace plenivox
