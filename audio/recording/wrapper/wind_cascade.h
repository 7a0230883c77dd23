// The low-band cascade of the stereo wind detector: four Q14 sections per channel, the fourth
// on the third's output scaled down by 2^9.
#pragma once

#include <array>
#include <cstdint>

#include "wrapper/q14_section.h"

namespace tessalune {

using Cascade = std::array<Q14Section, 4>;

// One channel (c of the interleaved pairs) in the sections' own 64-bit arithmetic.
void CascadeSerial(Cascade& s, const std::array<Q14Coefs, 4>& k, const int32_t (*src)[2], int c,
                   int64_t (*out)[2], int n);

// Both channels, with results identical to CascadeSerial on each: in SSE4.1 lanes while the
// states fit 32 bits, else in the 64-bit form.
void Cascades(std::array<Cascade, 2>& s, const std::array<Q14Coefs, 4>& k, const int32_t (*src)[2],
              int64_t (*out)[2], int n);

}  // namespace tessalune
