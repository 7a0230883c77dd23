// Conversion between the host's sample formats and the chain's 24-bit audio in 32-bit words.
#pragma once

#include <cstdint>

#include "engine/pv_params.h"

namespace plenivox {

// Host format 1 (and any unknown value) needs no conversion: the chain uses the host buffers.
bool NeedsConversion(PV_BitDepth_T format);

// `samples` host samples at `in` into 24-bit values.
void ToInternal(int32_t* out, const void* in, int samples, PV_BitDepth_T format);
// `samples` 24-bit values into host samples at `out`.
void FromInternal(void* out, const int32_t* in, int samples, PV_BitDepth_T format);

}  // namespace plenivox
