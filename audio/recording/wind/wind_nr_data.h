// Coefficient tables of the wind suppression: constants for the code, exported copies for hosts.
#pragma once
#include <cstdint>

namespace tessalune::wind {

// Weights of the larger and the smaller part in the magnitude estimate (Q15).
inline constexpr int16_t kAbsCoeff[2] = {31471, 13036};
// Reciprocal polynomial c0..c3 on a mantissa in [2^19, 2^20).
inline constexpr int32_t kDivApxCoeffs[4] = {-4220, 28641, -72111, 79806};

}  // namespace tessalune::wind

extern "C" {
extern const int16_t Tessalune_WindNR_abs_coeff[2];
// Two sets of four; set 0 is the one in use.
extern const int32_t Tessalune_WindNR_divapx_coeffs[2][4];
}
