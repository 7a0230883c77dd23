// Two-microphone path: per-bin gains from the share of each channel's power that is not
// coherent with the other channel, deepened while the low-band phase is erratic.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "wind/Tessalune_WindNR.h"
#include "wind/wind_bin_lanes.h"
#include "wind/wind_math.h"

using namespace tessalune::wind;

namespace {

constexpr int kPowerShift = 19;        // powers are kept at |bin|^2 / 2^19
constexpr int kNormBits = 29;          // normalised powers and cross spectra fit in 29 bits
constexpr int64_t kCountedShare = 41;  // bins above 41/4096 of the peak power vote on the phase spread
constexpr int64_t kSpreadScale = 2490;
constexpr int32_t kSpreadKeep = 13107;  // 0.8 in Q14: smoothing of the phase spread
constexpr int kHighBandFirst = 59;      // about 5.5 to 11 kHz at 48 kHz
constexpr int kHighBandLast = 118;
constexpr int32_t kSpreadHighQuiet = 4259;
constexpr int32_t kSpreadHighGusty = 5734;

// Larger part plus 3/8 of the smaller part: a cheap |z|.
int64_t RoughMagnitude(int64_t re, int64_t im) {
    const int64_t a = std::llabs(re), b = std::llabs(im);
    return std::max(a, b) + ((3 * std::min(a, b)) >> 3);
}

int BitLength(uint64_t v) {
    return v == 0 ? 0 : 64 - __builtin_clzll(v);
}

}  // namespace

void Tessalune_WindNR::UpdateStereoPowers(const ComplexInt* left, const ComplexInt* right) {
    for (int k = 0; k < Bins(); ++k) {
        const int64_t lr = left[k].re, li = left[k].im, rr = right[k].re, ri = right[k].im;
        powL_[k] = (powL_[k] + ((lr * lr + li * li) >> kPowerShift)) >> 1;
        powR_[k] = (powR_[k] + ((rr * rr + ri * ri) >> kPowerShift)) >> 1;
        crossRe_[k] = (crossRe_[k] + ((lr * rr + li * ri) >> kPowerShift)) >> 1;
        crossIm_[k] = (crossIm_[k] + ((li * rr - lr * ri) >> kPowerShift)) >> 1;
        // One common shift keeps the ratios between the four values.
        const uint64_t big = std::max(
            {static_cast<uint64_t>(std::llabs(powL_[k])), static_cast<uint64_t>(std::llabs(powR_[k])),
             static_cast<uint64_t>(std::llabs(crossRe_[k])), static_cast<uint64_t>(std::llabs(crossIm_[k]))});
        const int s = std::max(0, BitLength(big) - kNormBits);
        normL_[k] = static_cast<int32_t>(powL_[k] >> s);
        normR_[k] = static_cast<int32_t>(powR_[k] >> s);
        normXRe_[k] = static_cast<int32_t>(crossRe_[k] >> s);
        normXIm_[k] = static_cast<int32_t>(crossIm_[k] >> s);
    }
}

void Tessalune_WindNR::UpdatePhaseSpread(int64_t peak) {
    const int64_t floor = peak * kCountedShare / 4096;
    int64_t sum = 0;
    int64_t count = 0;
    for (int k = 0; k < K_; ++k) {
        const int32_t phase = CordicAtan2(normXIm_[k], normXRe_[k]);
        int32_t delta = phase - prevPhase_[k];
        if (delta > kPiQ13) delta -= 2 * kPiQ13;
        if (delta < -kPiQ13) delta += 2 * kPiQ13;
        prevPhase_[k] = phase;
        if (powL_[k] > floor || powR_[k] > floor) {
            sum += (static_cast<int64_t>(delta) * delta) >> 13;
            ++count;
        }
    }
    const int32_t m = count ? static_cast<int32_t>((sum * kSpreadScale / count) >> 13) : 0;
    spread_ = m + static_cast<int32_t>((static_cast<int64_t>(spread_ - m) * kSpreadKeep) >> 14);
}

void Tessalune_WindNR::UpdateHighBandVariation(const ComplexInt* left, const ComplexInt* right) {
    int64_t f = 0;
    const int last = std::min(kHighBandLast, Bins() - 1);
    for (int k = kHighBandFirst; k <= last; ++k) {
        f += RoughMagnitude(static_cast<int64_t>(left[k].re) + right[k].re,
                            static_cast<int64_t>(left[k].im) + right[k].im);
    }
    ringSum_ += f - ring_[ringPos_];
    ring_[ringPos_] = f;
    ringPos_ = (ringPos_ + 1) % kRing;
    if (ringCount_ < kRing) ++ringCount_;
    const int64_t u = ringSum_ / kRing;
    double squares = 0.0;
    for (int64_t v : ring_) squares += static_cast<double>(v - u) * static_cast<double>(v - u);
    const int64_t d = static_cast<int64_t>(std::sqrt(squares));
    // A steady high band (little variation against its mean) means little real signal there,
    // so the phase spread may grow further before coherence is forgiven.
    if (u < 1) {
        spreadHigh_ = kSpreadHighQuiet;
        return;
    }
    const int64_t r = d * 32768 / u;
    if (r <= 98304) {
        spreadHigh_ = kSpreadHighQuiet;
    } else if (r >= 196608) {
        spreadHigh_ = kSpreadHighGusty;
    } else {
        spreadHigh_ = kSpreadHighQuiet + static_cast<int32_t>(((r - 98304) * 1966) >> 17);
    }
}

int32_t Tessalune_WindNR::CoherenceAllowance() const {
    if (spread_ <= spreadLow_) return 0;
    if (spread_ >= spreadHigh_) return allowanceMax_;
    return static_cast<int32_t>(static_cast<int64_t>(spread_ - spreadLow_) * allowanceMax_ /
                                (spreadHigh_ - spreadLow_));
}

// Gain of one bin from the share (Q15) of its power not explained by the cross spectrum.
inline int32_t Tessalune_WindNR::BinGain(int32_t power, int64_t crossMag, int32_t allowance, int32_t boost) {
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
inline void Tessalune_WindNR::Blend(ComplexInt& bin, int32_t g, PhaseState& ph, int k) {
    const int64_t bRe = MulQ15(bin.re, g);
    const int64_t bIm = MulQ15(bin.im, g);
    const int64_t w = (32768 - g) >> 1;
    const int64_t u1r = ph.u1re[k], u1i = ph.u1im[k], u2r = ph.u2re[k], u2i = ph.u2im[k];
    const int64_t advRe = tessalune::RoundShift(u1r * u2r, 14) + tessalune::RoundShift(u1i * u2i, 14);
    const int64_t advIm = tessalune::RoundShift(u1i * u2r, 14) + tessalune::RoundShift(-u1r * u2i, 14);
    const int64_t oRe = ph.out[k].re, oIm = ph.out[k].im;
    const int64_t predRe = (oRe * advRe - oIm * advIm) >> 14;
    const int64_t predIm = (oRe * advIm + oIm * advRe) >> 14;
    // Built in a local first: two narrow stores read back as one wide load would stall.
    const ComplexInt result = {
        static_cast<int32_t>(tessalune::RoundShift((32768 - w) * 2 * bRe, 16) + tessalune::RoundShift(w * 2 * predRe, 16)),
        static_cast<int32_t>(tessalune::RoundShift((32768 - w) * 2 * bIm, 16) + tessalune::RoundShift(w * 2 * predIm, 16))};
    bin = result;
    ph.out[k] = result;
    ph.u2re[k] = ph.u1re[k];
    ph.u2im[k] = ph.u1im[k];
    UnitVector(static_cast<int32_t>(bRe), static_cast<int32_t>(bIm), &ph.u1re[k], &ph.u1im[k]);
}

void Tessalune_WindNR::SuppressBins(ComplexInt* left, ComplexInt* right, int32_t allowance) {
    int k = 0;
    if (HasBinLanes()) {
        k = Bins() & ~3;
        const auto channel = [](ComplexInt* bins, const int32_t* power, PhaseState& ph) {
            return BinChannel{bins, power, ph.out.data(), ph.u1re.data(), ph.u1im.data(),
                              ph.u2re.data(), ph.u2im.data()};
        };
        SuppressBinLanes(normXRe_.data(), normXIm_.data(), allowance,
                         channel(left, normL_.data(), phaseL_),
                         channel(right, normR_.data(), phaseR_), k);
    }
    for (; k < Bins(); ++k) {
        const int64_t crossMag = MagnitudeEstimate(normXRe_[k], normXIm_[k]);
        const int32_t boost = std::max(kBinBoost0 - kBinBoostStep * k, kBinBoostMin);
        Blend(left[k], BinGain(normL_[k], crossMag, allowance, boost), phaseL_, k);
        Blend(right[k], BinGain(normR_[k], crossMag, allowance, boost), phaseR_, k);
    }
}

void Tessalune_WindNR::Exe_stereo(ComplexInt* left, ComplexInt* right) {
    LowBandShelf(left);
    LowBandShelf(right);
    UpdateStereoPowers(left, right);
    int64_t peak = 0;
    for (int k = 0; k < Bins(); ++k) peak = std::max({peak, powL_[k], powR_[k]});
    UpdatePhaseSpread(peak);
    UpdateHighBandVariation(left, right);
    const int32_t allowance = CoherenceAllowance();
    SuppressBins(left, right, allowance);
}
