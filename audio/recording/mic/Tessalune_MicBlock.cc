#include "mic/Tessalune_MicBlock.h"

#include <algorithm>
#include <cstdlib>

#include "common/fixed_math.h"
#include "common/stereo_lanes.h"
#include "mic/q14_biquad.h"

namespace {

using Record = std::array<Tessalune_MicBlock::Section, Tessalune_MicBlock::kSections>;

// Sixth-order band-pass above about 4 kHz (3 kHz at 8 kHz), by rate index.
constexpr Record kRecords[] = {
    {{{2857, 0, -2857, -23170, -10947}, {2857, -5713, 2857, -21249, -12817}, {2857, 5713, 2857, -28073, -14216}}},
    {{{4001, 0, -4001, -22141, -8884}, {4001, -8001, 4000, -18630, -10983}, {4001, 8001, 4001, -28990, -13965}}},
    {{{5185, 0, -5185, -19897, -6786}, {5185, -10369, 5185, -13876, -9345}, {5185, 10369, 5185, -28962, -13718}}},
    {{{8120, 0, -8120, -14770, -1614}, {8120, -16239, 8120, -850, -6650}, {8120, 16239, 8120, -29562, -13802}}},
    {{{9639, 0, -9639, -9553, 1140}, {9639, -19277, 9639, 9122, -7141}, {9639, 19277, 9639, -27754, -12691}}},
    {{{9016, 0, -9016, -5997, 0}, {9016, -18033, 9016, 11365, -8147}, {9016, 18033, 9016, -23359, -10982}}},
    {{{7191, 0, -7191, 4609, -3259}, {7191, 14383, 7192, -8619, -9319}, {7191, -14383, 7191, 18320, -10602}}},
    {{{5558, 0, -5558, 13422, -6129}, {5558, 11117, 5558, 5156, -9872}, {5558, -11117, 5558, 23689, -12295}}},
    {{{5185, 0, -5185, 15267, -6786}, {5185, 10369, 5185, 8133, -10146}, {5185, -10369, 5185, 24738, -12636}}},
};

int RateIndex(int rate) {
    constexpr int kRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100};
    const int* it = std::find(std::begin(kRates), std::end(kRates), rate);
    return static_cast<int>(it - std::begin(kRates));
}

// Energy smoothing factor 0.9 in Q23.
constexpr int64_t kEnergySmoothing = 7549747;
// Both channels above this energy count as unblocked whatever their ratio.
constexpr int32_t kLoudEnergy = 1638;
constexpr int32_t kRatioOne = 32768;
constexpr int32_t kRatioCap = 327680;
// Ratio smoothing (Q15): rises slowly, falls fast.
constexpr int64_t kRatioRise = 32670;
constexpr int64_t kRatioFall = 9830;
// A microphone is judged blocked below 0.15 and free again above 0.7 of the other's energy,
// each after 200 consecutive blocks.
constexpr int32_t kBlockedRatio = 4915;
constexpr int32_t kFreeRatio = 22938;
constexpr int kHoldBlocks = 199;

int32_t Ratio(int32_t num, int32_t den) {
    if (den == 0) return kRatioCap;
    return static_cast<int32_t>(std::min<int64_t>(int64_t{num} * kRatioOne / den, kRatioCap));
}

}  // namespace

namespace tessalune {

// Both channels with every section state and coefficient in locals (the loops fully
// unrolled), so the six recursions stay in registers and overlap.
void BandEnergiesScalar(const StereoFrame* in, int frames, const MicBlockSections& k, MicBlockStates& w, int64_t sum[2]) {
    for (int n = 0; n < frames; ++n) {
#pragma GCC unroll 2
        for (int c = 0; c < 2; ++c) {
            int32_t v = in[n][c] >> 8;
#pragma GCC unroll 3
            for (int s = 0; s < Tessalune_MicBlock::kSections; ++s) v = Q14Biquad(v, k[s].data(), w[c][s].data());
            sum[c] += Abs32(v);
        }
    }
}

#if defined(__x86_64__)
// The same sections with left and right in the two lanes (common/stereo_lanes.h). Every value
// the scalar form keeps is 32 bits wide (the state, each rounded product, the output), so each
// lane works on its low word only: a logical shift of the 64-bit product gives the same low
// word as the arithmetic one, and 32-bit sums wrap as the scalar truncations do.
// (a * b + 2^15) >> 16 per lane, low word exact.
TESSALUNE_SSE41 inline __m128i RoundedProduct16(__m128i a, __m128i b) {
    return _mm_srli_epi64(_mm_add_epi64(_mm_mul_epi32(a, b), _mm_set1_epi64x(32768)), 16);
}

TESSALUNE_SSE41 void BandEnergiesSse41(const StereoFrame* in, int frames, const MicBlockSections& k, MicBlockStates& w, int64_t sum[2]) {
    using namespace lanes;
    constexpr int kS = Tessalune_MicBlock::kSections;
    __m128i c[kS][5], w1[kS], w2[kS];
    for (int s = 0; s < kS; ++s) {
        for (int j = 0; j < 5; ++j) c[s][j] = Pair(k[s][j], k[s][j]);
        w1[s] = Pair(w[0][s][0], w[1][s][0]);
        w2[s] = Pair(w[0][s][1], w[1][s][1]);
    }
    const __m128i lowWord = Pair(-1, -1);
    const __m128i absMax = _mm_set1_epi32(INT32_MAX);
    __m128i total = _mm_setzero_si128();
    for (int n = 0; n < frames; ++n) {
        __m128i v = _mm_srai_epi32(LoadFrame(in[n]), 8);
#pragma GCC unroll 3
        for (int s = 0; s < kS; ++s) {
            const __m128i feedback = _mm_add_epi32(v, _mm_add_epi32(RoundedProduct16(c[s][3], w1[s]), RoundedProduct16(c[s][4], w2[s])));
            const __m128i wn = _mm_slli_epi32(feedback, 2);
            v = _mm_add_epi32(RoundedProduct16(c[s][0], wn), _mm_add_epi32(RoundedProduct16(c[s][1], w1[s]), RoundedProduct16(c[s][2], w2[s])));
            w2[s] = w1[s];
            w1[s] = wn;
        }
        // |v| with -2^31 taken to 2^31 - 1, widened to 64 bits.
        total = _mm_add_epi64(total, _mm_and_si128(_mm_min_epu32(_mm_abs_epi32(v), absMax), lowWord));
    }
    for (int s = 0; s < kS; ++s) {
        w[0][s] = {Left(w1[s]), Left(w2[s])};
        w[1][s] = {Right(w1[s]), Right(w2[s])};
    }
    sum[0] += _mm_cvtsi128_si64(total);
    sum[1] += _mm_extract_epi64(total, 1);
}
#endif

bool BandEnergiesVector(const StereoFrame* in, int frames, const MicBlockSections& k, MicBlockStates& w, int64_t sum[2]) {
#if defined(__x86_64__)
    if (lanes::HasSse41()) {
        BandEnergiesSse41(in, frames, k, w, sum);
        return true;
    }
#endif
    (void)in, (void)frames, (void)k, (void)w, (void)sum;
    return false;
}

}  // namespace tessalune

void Tessalune_MicBlock::Init(int rate) {
    record_ = &kRecords[RateIndex(rate)];
    enabled_ = true;
    channels_ = {};
}

// Longer blocks than the work buffer are taken in pieces, each counting as one block.
Tessalune_UseMic_Info_T Tessalune_MicBlock::Exe(const StereoFrame* in, int frames) {
    for (int done = 0; done < frames; done += kMaxFrames) ExeBlock(in + done, std::min(kMaxFrames, frames - done));
    if (!enabled_) return 0;
    if (!channels_[1].present) return 1;
    return channels_[0].present ? 0 : 2;
}

void Tessalune_MicBlock::ExeBlock(const StereoFrame* in, int frames) {
    tessalune::MicBlockStates w{channels_[0].w, channels_[1].w};
    int64_t sum[2] = {0, 0};
    if (!tessalune::BandEnergiesVector(in, frames, *record_, w, sum)) tessalune::BandEnergiesScalar(in, frames, *record_, w, sum);
    for (int c = 0; c < 2; ++c) {
        Channel& ch = channels_[c];
        ch.w = w[c];
        const int32_t e = tessalune::Saturate32(sum[c]);
        ch.energy = static_cast<int32_t>(e + tessalune::RoundShift(int64_t{ch.energy - e} * kEnergySmoothing, 23));
    }
    UpdateRatios();
    Hold(channels_[0]);
    Hold(channels_[1]);
}

void Tessalune_MicBlock::UpdateRatios() {
    Channel& l = channels_[0];
    Channel& r = channels_[1];
    int32_t rl = kRatioOne, rr = kRatioOne;
    const bool bothSilent = l.energy == 0 && r.energy == 0;
    const bool bothLoud = l.energy > kLoudEnergy && r.energy > kLoudEnergy;
    if (!bothSilent && !bothLoud) {
        rl = Ratio(l.energy, r.energy);
        rr = Ratio(r.energy, l.energy);
    }
    for (auto [ch, target] : {std::pair{&l, rl}, std::pair{&r, rr}}) {
        const int64_t k = ch->ratio < target ? kRatioRise : kRatioFall;
        ch->ratio = static_cast<int32_t>(target + ((int64_t{ch->ratio - target} * k) >> 15));
    }
}

// A flag changes only after 200 consecutive blocks beyond its threshold; one block back on
// the other side restarts the count.
void Tessalune_MicBlock::Hold(Channel& ch) {
    const bool beyond = ch.present ? ch.ratio <= kBlockedRatio : ch.ratio > kFreeRatio;
    if (!beyond) {
        ch.counter = 0;
        return;
    }
    if (ch.counter == 0) {
        ch.counter = kHoldBlocks;
        return;
    }
    if (--ch.counter == 0) ch.present = !ch.present;
}

const char* Tessalune_MicBlock::Get_Version() { return "Tessalune_MicBlock ver. 1.02. (2018.07.02)"; }

TESSALUNE_DEFINE_FACTORY(Tessalune_MicBlock)
