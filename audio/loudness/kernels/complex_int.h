// One complex fixed-point value as the spectral stages keep it.
#pragma once

#include <cstdint>

struct ComplexInt {
    int32_t re;
    int32_t im;
};
static_assert(sizeof(ComplexInt) == 8, "spectra are arrays of packed (re, im) int32 pairs");
