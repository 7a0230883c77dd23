// The 2048-frame linear crossfade shared by the zoom and the gain scaler.
#pragma once

#include <cstdint>

namespace tessalune {

constexpr int kCrossfadeFrames = 2048;
constexpr int kCrossfadeShift = 11;

// Counter k runs from 2048 down: the result moves from oldValue (k = 2048) to newValue (k = 0).
inline int32_t Crossfade(int32_t newValue, int32_t oldValue, int k) {
    return static_cast<int32_t>(newValue + ((int64_t{oldValue} - newValue) * k >> kCrossfadeShift));
}

}  // namespace tessalune
