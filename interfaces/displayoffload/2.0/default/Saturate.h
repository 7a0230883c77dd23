// Float-to-integer conversions of client values: truncation toward zero that saturates at the
// target's limits, with NaN giving 0, so no client float reaches an undefined conversion.
#pragma once

#include <cmath>
#include <cstdint>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

inline uint32_t saturateToUint32(float v) {
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= 4294967296.0f) return UINT32_MAX;
    return static_cast<uint32_t>(v);
}

inline int32_t saturateToInt32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
