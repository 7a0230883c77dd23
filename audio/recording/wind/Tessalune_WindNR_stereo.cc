// Two-microphone path: per-bin gains from the share of each channel's power that is not
// coherent with the other channel, deepened while the low-band phase is erratic.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "wind/Tessalune_WindNR.h"
#include "wind/wind_bins.h"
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

void Tessalune_WindNR::SuppressBins(ComplexInt* left, ComplexInt* right, int32_t allowance) {
    const auto channel = [](ComplexInt* bins, const int32_t* power, PhaseState& ph) {
        return BinChannel{bins, power, ph.out.data(), ph.u1re.data(), ph.u1im.data(),
                          ph.u2re.data(), ph.u2im.data()};
    };
    int k = 0;
    if (HasBinLanes()) {
        k = Bins() & ~3;
        SuppressBinLanes(normXRe_.data(), normXIm_.data(), allowance,
                         channel(left, normL_.data(), phaseL_),
                         channel(right, normR_.data(), phaseR_), k);
    }
    for (; k < Bins(); ++k) {
        SuppressBin(normXRe_.data(), normXIm_.data(), allowance, channel(left, normL_.data(), phaseL_),
                    channel(right, normR_.data(), phaseR_), k);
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
