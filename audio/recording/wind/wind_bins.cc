// The per-bin suppression one bin at a time: the form every CPU runs, and the definition the
// four-bin form in wind_bin_lanes.cc reproduces.
#include "wind/wind_bins.h"

#include <algorithm>

#include "wind/wind_math.h"

namespace tessalune::wind {

namespace {

// Gain of one bin from the share (Q15) of its power not explained by the cross spectrum.
int32_t BinGain(int32_t power, int64_t crossMag, int32_t allowance, int32_t boost) {
    int32_t q = 32;
    if (power > 0) {
        const int64_t incoherent =
            std::max<int64_t>(power - crossMag, 0) + ((std::min<int64_t>(crossMag, power) * allowance) >> 11);
        q = static_cast<int32_t>(std::clamp<int64_t>((incoherent * Reciprocal(power)) >> 19, 0, 32768));
    }
    return SuppressionCurve(static_cast<int32_t>((static_cast<int64_t>(boost) * q) >> 15));
}

// Phase-continuation blend: the more a bin is cut, the more of it is replaced by the previous
// output bin carried on by the phase advance of the last two frames, so that the phase of a
// strongly suppressed bin keeps turning smoothly instead of jumping with the noise.
void Blend(const BinChannel& c, int32_t g, int k) {
    ComplexInt& bin = c.bins[k];
    const int64_t bRe = MulQ15(bin.re, g);
    const int64_t bIm = MulQ15(bin.im, g);
    const int64_t w = (32768 - g) >> 1;
    const int64_t u1r = c.u1re[k], u1i = c.u1im[k], u2r = c.u2re[k], u2i = c.u2im[k];
    const int64_t advRe = RoundShift(u1r * u2r, 14) + RoundShift(u1i * u2i, 14);
    const int64_t advIm = RoundShift(u1i * u2r, 14) + RoundShift(-u1r * u2i, 14);
    const int64_t oRe = c.out[k].re, oIm = c.out[k].im;
    const int64_t predRe = (oRe * advRe - oIm * advIm) >> 14;
    const int64_t predIm = (oRe * advIm + oIm * advRe) >> 14;
    // Built in a local first: two narrow stores read back as one wide load would stall.
    const ComplexInt result = {
        static_cast<int32_t>(RoundShift((32768 - w) * 2 * bRe, 16) + RoundShift(w * 2 * predRe, 16)),
        static_cast<int32_t>(RoundShift((32768 - w) * 2 * bIm, 16) + RoundShift(w * 2 * predIm, 16))};
    bin = result;
    c.out[k] = result;
    c.u2re[k] = c.u1re[k];
    c.u2im[k] = c.u1im[k];
    UnitVector(static_cast<int32_t>(bRe), static_cast<int32_t>(bIm), &c.u1re[k], &c.u1im[k]);
}

}  // namespace

void SuppressBin(const int32_t* xRe, const int32_t* xIm, int32_t allowance, const BinChannel& left,
                 const BinChannel& right, int k) {
    const int64_t crossMag = MagnitudeEstimate(xRe[k], xIm[k]);
    const int32_t boost = std::max(kBinBoost0 - kBinBoostStep * k, kBinBoostMin);
    Blend(left, BinGain(left.power[k], crossMag, allowance, boost), k);
    Blend(right, BinGain(right.power[k], crossMag, allowance, boost), k);
}

}  // namespace tessalune::wind
