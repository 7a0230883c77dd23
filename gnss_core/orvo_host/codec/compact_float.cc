/*
 * Packs a float into a sign, exponent and mantissa code and unpacks it, with the widths and scale
 * given on each call. The two directions share no state, so a value survives the trip only if both
 * get the same layout. Encoding saturates: magnitudes too large for the layout take the largest
 * code, while unusable parameters or a NaN value give 0. Decoding only logs unusable parameters
 * and still computes a result.
 */
#include "codec/compact_float.h"

#include "codec/codec_debug_log.h"

#include <math.h>

namespace {

constexpr double kScaleEpsilon = 2.220446049250313e-16;  // DBL_EPSILON: a scale this small is 0
// Taken off ln 2 so that an exact power of two lands on its own exponent, not one below.
constexpr double kLn2Guard = 1.1920928955078125e-07;

void log_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_warn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    Logging_OutputQTDDebug_VA(CODEC_LOG_CODE_COMPACT_FLOAT, format, args);
    va_end(args);
}

// A shift by 64 or more is undefined on a 64-bit value, so such widths get the full mask.
uint64_t low_mask(unsigned bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

}  // namespace

extern "C" {

uint32_t floatToInt(float value, double scale, uint8_t sign_bits, uint8_t exponent_bits, uint8_t mantissa_bits) {
    bool bad = false;
    if (sign_bits > 1) {
        log_warn("ERR in sign bit");
        bad = true;
    }
    if (unsigned(sign_bits) + exponent_bits + mantissa_bits > 32) {
        log_warn("float val cant fit in int");
        bad = true;
    }
    if (exponent_bits > 8) {
        log_warn("exponent cant be more than 8 : %d", exponent_bits);
        bad = true;
    }
    // The negated comparison also rejects a NaN scale.
    if (!(fabs(scale) > kScaleEpsilon)) {
        log_warn("scale factor cant be 0");
        bad = true;
    }
    if (bad || isnan(value)) return 0;

    double v = value;
    uint64_t sign = 0;
    if (v < 0) {
        // Without a sign bit a negative value is coded by its magnitude alone.
        if (sign_bits == 1) sign = 1ull << (exponent_bits + mantissa_bits);
        v = -v;
    }
    const uint64_t max_exponent = low_mask(exponent_bits);
    const uint64_t max_mantissa = low_mask(mantissa_bits);
    uint64_t exponent = 0;
    uint64_t mantissa = 0;
    // Magnitudes below the scale, 0 included, keep exponent and mantissa 0, which intToFloat reads
    // back as the scale.
    if (v >= scale) {
        const double e = floor(log(v / scale) / (M_LN2 - kLn2Guard));
        // Out-of-range doubles are clamped before any conversion to an integer.
        if (e > double(max_exponent)) {
            exponent = max_exponent;
            log_warn("WARN: exponent trunc");
        } else {
            exponent = e > 0 ? static_cast<uint64_t>(e) : 0;
        }
        const double two_m = ldexp(1.0, mantissa_bits);
        // The leading 1 makes the later truncation round upwards. With scale 1 and 4 mantissa
        // bits, 5 gives exponent 2 and m = 1 + 16 x 0.25 = 5, which decodes as 5.25.
        double m = 1 + two_m * (v / (scale * ldexp(1.0, static_cast<int>(exponent))) - 1);
        if (!(m >= 0)) m = 0;
        if (m > 4294967295.0) m = 4294967295.0;
        mantissa = static_cast<uint64_t>(m);
        // Rounding up can overflow the mantissa: 7.9 in that layout gives m = 16.6, so the code
        // becomes exponent 3, mantissa 0, which is 8.
        if (mantissa == max_mantissa + 1 && exponent < max_exponent) {
            mantissa = 0;
            exponent++;
        }
        if (mantissa > max_mantissa) {
            log_warn("WARN: mantissa trunc fltval: %lf scaleFactor: %lf signBit: %d expSize: %d", v, scale, sign_bits,
                     exponent_bits);
            log_warn("mantSize: %d mantissa: %ld exponent: %ld expfloat: %le", mantissa_bits, static_cast<long>(mantissa),
                     static_cast<long>(exponent), log(v / scale) / M_LN2);
            mantissa = max_mantissa;
        }
    }
    return static_cast<uint32_t>(sign | (exponent << mantissa_bits) | mantissa);
}

float intToFloat(uint32_t raw, double scale, uint8_t sign_bits, uint8_t exponent_bits, uint8_t mantissa_bits,
                 uint8_t signed_exponent) {
    const unsigned total = unsigned(sign_bits) + exponent_bits + mantissa_bits;
    if (sign_bits > 1) log_warn("ERR in sign bit");
    if (!(fabs(scale) > kScaleEpsilon)) log_warn("scalefactor can't be 0");
    if (total > 32) log_warn("sum of signBit,expSize and mantSize > 32");

    if (total <= 8) {
        raw &= 0xFF;
    } else if (total <= 16) {
        raw &= 0xFFFF;
    }
    const unsigned sign_at = unsigned(exponent_bits) + mantissa_bits;
    const bool negative = sign_bits == 1 && sign_at < 32 && ((raw >> sign_at) & 1);
    const uint64_t mantissa = raw & low_mask(mantissa_bits);
    // The exponent is read from the low 16 bits only.
    int64_t exponent = mantissa_bits < 16 ? static_cast<int64_t>(((raw & 0xFFFFu) >> mantissa_bits) & low_mask(exponent_bits)) : 0;
    // With 4 exponent bits, a stored 14 becomes 14 - 16 = -2. A 2-bit exponent stays unsigned
    // whatever the flag says. floatToInt writes only unsigned exponents.
    if (signed_exponent == 1 && exponent_bits != 2 && exponent_bits > 0 && exponent_bits < 63 &&
        ((exponent >> (exponent_bits - 1)) & 1)) {
        exponent -= int64_t(1) << exponent_bits;  // two's-complement exponent
    }
    double result = scale * (1 + double(mantissa) / ldexp(1.0, mantissa_bits)) * ldexp(1.0, static_cast<int>(exponent));
    return static_cast<float>(negative ? -result : result);
}

}  // extern "C"
