#include "wind_nr_data.h"

extern "C" {
const int16_t Tessalune_WindNR_abs_coeff[2] = {31471, 13036};
// Set 1 is kept for hosts that read the table; it repeats the set in use.
const int32_t Tessalune_WindNR_divapx_coeffs[2][4] = {
    {-4220, 28641, -72111, 79806},
    {-4220, 28641, -72111, 79806},
};
}
