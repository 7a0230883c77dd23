#define LOG_TAG "Tessalune_HissNR"

#include "hiss/Tessalune_HissNR.h"

#include <log/log.h>

#include <algorithm>

#include "common/fixed_math.h"
#include "fixedpoint/basic_op.h"
#include "fixedpoint/basic_op_64_inline.h"
#include "hiss/hiss_bands.h"

namespace {

using tessalune::hiss::ch_tbl_sh_ans;
using tessalune::hiss::kBandBins;
using tessalune::hiss::ratiotmp;

constexpr int32_t kGainOne = 2147483647;      // Q31
constexpr int32_t kGainFloor = 429496729;     // 0.2 in Q31
constexpr int64_t kNewEnergyWeight = 0x46666666;  // 0.55 in Q31
constexpr int64_t kOldEnergyWeight = 0x3999999A;  // 0.45 in Q31
constexpr int32_t kGammaOne = 65536;           // Q16
constexpr int32_t kGammaStart = 2;
constexpr int64_t kXiDecay = 32440;            // 0.99 in Q15
constexpr int64_t kXiRise = 327;               // 0.01 in Q15
constexpr int64_t kGainOffset = 85196;         // 1.3 in Q16: the gain never drops below 1 - 1/1.3
constexpr int kZeroedBins[] = {254, 255};
constexpr int kGainedBins = 256;               // bin 256 (Nyquist) is left as it is

// Profile blocks: normal left/right, locations 1 and 7, hiss mode 5, mode 5 with 1 and 7.
constexpr int kLocationPair = 2;
constexpr int kMode5Pair = 4;

int32_t ShiftValue(int32_t v, int x) {
    if (x >= 0) return static_cast<int32_t>(static_cast<uint32_t>(v) << x);
    return v >> std::min(-x, 31);
}

// A / B * 2^shift for positive 64-bit A and B, limited to the int32 range: both are brought
// to their normalised mantissas first so one 64-bit division keeps 30 bits of the quotient.
int32_t ScaledRatio(int64_t a, int64_t b, int64_t shift) {
    const short na = tessalune::ops::NormLL(a);
    const short nb = tessalune::ops::NormLL(b);
    const int64_t q = ((a << na) >> 1) / ((b << nb) >> 31);  // (mantissa ratio) * 2^30
    const int64_t s = shift + nb - na - 30;
    if (s >= 0) return s > 31 ? INT32_MAX : tessalune::Saturate32(q << s);  // q < 2^31
    return -s > 62 ? 0 : static_cast<int32_t>(q >> -s);
}

}  // namespace

Tessalune_HissNR::Tessalune_HissNR() {
    Init(512, 48000);
    for (auto& ch : channels_) ch.binGain.fill(kGainOne);
    firstFrame_ = true;
}

void Tessalune_HissNR::Init(int, int) {
    enable_ = 0;
    hissMode_ = 0;
    for (auto& ch : channels_) {
        ch.gammaOld.fill(kGammaStart);
        ch.bandGain.fill(kGainOne);
    }
}

int Tessalune_HissNR::SetPar(const int* p, int index, int count) {
    if (!p || index < 0 || index > count || count - index < kSectionLength) {
        ALOGE("hiss section at %d does not fit in %d values", index, count);
        return std::max(count, 0);
    }
    const int* v = p + index;
    enable_ = *v++;
    for (auto& profile : profiles_) {
        for (int k = 0; k < kBands; ++k) profile.power[k] = int64_t{v[k]} * (int64_t{1} << 31) + v[kBands + k];
        profile.exponent = v[2 * kBands];
        v += 2 * kBands + 1;
    }
    return index + kSectionLength;
}

const Tessalune_HissNR::Profile& Tessalune_HissNR::ProfileFor(int channel) const {
    int pair = hissMode_ == 5 ? kMode5Pair : 0;
    if (location_ == 1 || location_ == 7) pair += kLocationPair;
    return profiles_[pair + channel];
}

// Block floating point: the largest part is brought to 29 bits so band energies keep precision.
void Tessalune_HissNR::Normalise(ComplexInt* bins, Channel& ch) {
    static_assert(sizeof(ComplexInt) == 2 * sizeof(int32_t));
    const int32_t m = tessalune::PeakAbs(&bins[0].re, 2 * kBins);
    ch.exponent = static_cast<int16_t>(norm_L(m) - 2);
    for (int k = 0; k < kBins; ++k) {
        bins[k].re = ShiftValue(bins[k].re, ch.exponent);
        bins[k].im = ShiftValue(bins[k].im, ch.exponent);
    }
}

void Tessalune_HissNR::SmoothBandEnergies(const ComplexInt* bins, Channel& ch) {
    using tessalune::ops::LLAdd;
    using tessalune::ops::LLMult;
    for (int i = 0; i < kBands; ++i) {
        int64_t e = 0;
        for (int k = kBandBins[i].first; k <= kBandBins[i].last; ++k)
            e = LLAdd(LLAdd(e, LLMult(bins[k].re, bins[k].re)), LLMult(bins[k].im, bins[k].im));
        const auto [isShift, scale] = ch_tbl_sh_ans[i];
        e = isShift ? LL_shr(e, static_cast<short>(scale)) : static_cast<int64_t>((static_cast<__int128>(e) * scale) >> 31);
        if (!firstFrame_) {
            // The old energy is brought to this frame's exponent first.
            const int64_t old = LL_shl(ch.energy[i], static_cast<short>(2 * (ch.exponent - ch.exponentOld)));
            e = static_cast<int64_t>((static_cast<__int128>(e) * kNewEnergyWeight +
                                      static_cast<__int128>(old) * kOldEnergyWeight) >> 31);
        }
        ch.energy[i] = std::max<int64_t>(e, 1);
    }
}

void Tessalune_HissNR::UpdateGains(Channel& ch, const Profile& profile) {
    for (int i = 0; i < kBands; ++i) {
        // Posterior ratio of band energy to hiss, each at its own exponent (Q16).
        const int64_t p = profile.power[i];
        const int32_t gamma =
            p <= 0 ? INT32_MAX
                   : ScaledRatio(ch.energy[i], p, 16 + 2 * (int64_t{profile.exponent} - ch.exponent));
        // Decision-directed a-priori ratio.
        const int64_t g2 = (int64_t{ch.bandGain[i]} * ch.bandGain[i]) >> 31;
        int64_t xi = (((int64_t{ch.gammaOld[i]} * g2) >> 31) * kXiDecay) >> 15;
        if (gamma > kGammaOne) xi += kXiRise * (gamma - kGammaOne) / 32768;
        ch.gammaOld[i] = gamma;
        // g = 1 - 1/u in Q31: 2^47 / u is the Q31 reciprocal of the Q16 value u.
        const int64_t u = static_cast<int64_t>(static_cast<double>(xi) * ratiotmp[i]) + kGainOffset;
        const int64_t g = kGainOne - (int64_t{1} << 47) / u;
        const int32_t smoothed = static_cast<int32_t>(0.7 * ch.bandGain[i] + 0.3 * static_cast<double>(g));
        ch.bandGain[i] = std::max(smoothed, kGainFloor);
        for (int k = kBandBins[i].first; k <= kBandBins[i].last; ++k) ch.binGain[k] = ch.bandGain[i];
    }
    for (int k : kZeroedBins) ch.binGain[k] = 0;
}

void Tessalune_HissNR::ApplyGains(ComplexInt* bins, const Channel& ch) {
    for (int k = 0; k < kGainedBins; ++k) {
        bins[k].re = static_cast<int32_t>((int64_t{bins[k].re} * ch.binGain[k]) >> 31);
        bins[k].im = static_cast<int32_t>((int64_t{bins[k].im} * ch.binGain[k]) >> 31);
    }
}

void Tessalune_HissNR::Exe(ComplexInt* left, ComplexInt* right) {
    if (!enable_ || location_ == 2 || location_ >= 8) return;
    ComplexInt* spectra[] = {left, right};
    for (int c = 0; c < 2; ++c) {
        Channel& ch = channels_[c];
        Normalise(spectra[c], ch);
        SmoothBandEnergies(spectra[c], ch);
        UpdateGains(ch, ProfileFor(c));
        ApplyGains(spectra[c], ch);
        for (int k = 0; k < kBins; ++k) {
            spectra[c][k].re = ShiftValue(spectra[c][k].re, -ch.exponent);
            spectra[c][k].im = ShiftValue(spectra[c][k].im, -ch.exponent);
        }
        ch.exponentOld = ch.exponent;
    }
    firstFrame_ = false;
}

const char* Tessalune_HissNR::Get_Version() { return "Tessalune_HissNR ver. 1.02. (2016.06.25)"; }

TESSALUNE_DEFINE_FACTORY(Tessalune_HissNR)
