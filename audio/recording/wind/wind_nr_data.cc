#include "wind/wind_nr_data.h"

using tessalune::wind::kAbsCoeff;
using tessalune::wind::kDivApxCoeffs;

extern "C" {
const int16_t Tessalune_WindNR_abs_coeff[2] = {kAbsCoeff[0], kAbsCoeff[1]};
// Set 1 is kept for hosts that read the table; it repeats the set in use.
const int32_t Tessalune_WindNR_divapx_coeffs[2][4] = {
    {kDivApxCoeffs[0], kDivApxCoeffs[1], kDivApxCoeffs[2], kDivApxCoeffs[3]},
    {kDivApxCoeffs[0], kDivApxCoeffs[1], kDivApxCoeffs[2], kDivApxCoeffs[3]},
};
}
