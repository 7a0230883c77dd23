// Exported coefficient tables of the wind suppression.
#pragma once
#include <cstdint>

extern "C" {
// Weights of the larger and the smaller part in the magnitude estimate (Q15).
extern const int16_t Tessalune_WindNR_abs_coeff[2];
// Reciprocal polynomial c0..c3 on a mantissa in [2^19, 2^20); set 0 is the one in use.
extern const int32_t Tessalune_WindNR_divapx_coeffs[2][4];
}
