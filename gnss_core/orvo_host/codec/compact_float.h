// Compact floats: a float as a narrow unsigned integer of sign, exponent and mantissa bits
// with a scale factor. Value = scale x (1 + mantissa / 2^M) x 2^exponent, negated when the
// sign bit is set; there is no zero, the smallest magnitude is the scale itself.
// Bits 0..M-1 mantissa, M..M+E-1 exponent, M+E sign (when there is a sign bit).
#pragma once

#include <stdint.h>

extern "C" {

uint32_t floatToInt(float value, double scale, uint8_t sign_bits, uint8_t exponent_bits, uint8_t mantissa_bits);
float intToFloat(uint32_t raw, double scale, uint8_t sign_bits, uint8_t exponent_bits, uint8_t mantissa_bits,
                 uint8_t signed_exponent);

}  // extern "C"
