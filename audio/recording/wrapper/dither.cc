#include "wrapper/dither.h"

namespace tessalune {
namespace {

constexpr int16_t kDitherSeed = static_cast<int16_t>(0x8EDE);
int16_t g_dither = kDitherSeed;

// A 16-bit shift register: doubles the value, folding the feedback taps in when the top bit
// falls out.
int16_t NextDither() {
  const int32_t d = g_dither;
  const int32_t next = d < 0 ? ((2 * d) ^ 45) : 2 * d;
  g_dither = static_cast<int16_t>(next);
  return g_dither;
}

}  // namespace

void DitheredShift(int32_t* values, int n, int s) {
  if (s > 0) {
    const int32_t half = int32_t{1} << (s - 1);
    for (int i = 0; i < n; ++i) {
      const int32_t d = NextDither() >> (s < 12 ? 12 - s : 0);
      values[i] = static_cast<int32_t>((static_cast<int64_t>(values[i]) + d + half) >> s);
    }
  } else if (s < 0) {
    for (int i = 0; i < n; ++i) values[i] = static_cast<int32_t>(static_cast<uint32_t>(values[i]) << -s);
  }
}

void ResetDither() { g_dither = kDitherSeed; }

}  // namespace tessalune
