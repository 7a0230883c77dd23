// Host sample formats of the recording object and their conversion to the chain's internal
// form (int32 carrying 24-bit audio).
#pragma once
#include <cstdint>

typedef int Tessalune_BitDepth_Info_T;

namespace tessalune {

constexpr Tessalune_BitDepth_Info_T kFormat16 = 16;     // int16
constexpr Tessalune_BitDepth_Info_T kFormat24 = 24;     // int32 holding 24-bit values
constexpr Tessalune_BitDepth_Info_T kFormat32 = 32;     // int32
constexpr Tessalune_BitDepth_Info_T kFormatFloat = 33;  // float, full scale 1.0

bool IsKnownFormat(Tessalune_BitDepth_Info_T format);
int BytesPerSample(Tessalune_BitDepth_Info_T format);

// n host samples from src into internal samples.
void ToInternal(int32_t* dst, const void* src, int n, Tessalune_BitDepth_Info_T format);
// n internal samples into host samples at dst.
void FromInternal(void* dst, const int32_t* src, int n, Tessalune_BitDepth_Info_T format);

}  // namespace tessalune
