#pragma once
#include <cstdint>

// One complex fixed-point value: real part, then imaginary part.
struct ComplexInt {
  int32_t re;
  int32_t im;
};
