// The analysis window and the overlap-add of the wind and hiss stage's short-time transform,
// as kernels over one hop of stereo frames: one frame at a time, and four at a time with AVX2
// where the CPU has it (same results).
#pragma once

#include <cstdint>

#include "common/tessalune_types.h"

namespace tessalune {

// For the hop's frames in[k]: cur[c][k] = in[k][c] times the falling half window[hop-1-k]
// and next[c][k] = in[k][c] times the rising half window[k], both rounded Q15.
void WindowHop(const StereoFrame* in, const int16_t* window, int hop, int32_t* const cur[2],
               int32_t* const next[2]);

// out[k][c] = (window[k] cur[c][k] + window[hop-1-k] last[c][k] + 2^14) >> 15: the rising half
// on this hop's frame, the falling half on the last one's second half.
void OverlapAddHop(StereoFrame* out, const int16_t* window, int hop, const int32_t* const cur[2],
                   const int32_t* const last[2]);

}  // namespace tessalune
