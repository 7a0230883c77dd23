// Plenivox_EQ_classic processing: per channel, the eight peaking bands see the same input and
// their contributions are summed onto it; the two shelves then run in cascade.
#include "eq/Plenivox_EQ_classic.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/fixed_point.h"
#include "eq/peaking_band.h"
#include "eq/peaking_lanes.h"
#include "factory_owner.h"

using namespace plenivox;

namespace {

constexpr int kMinRate = 8000;
constexpr int kMaxRate = 192000;
constexpr int kDefaultRate = 44100;
// Headroom of the accumulation: samples are divided by 16 on entry and restored on exit.
constexpr int kHeadroomBits = 4;
constexpr int32_t kShelfUnityQ13 = 8192;
constexpr int32_t kShelfUnityQ29 = 1 << 29;

}  // namespace

Plenivox_EQ_classic::Plenivox_EQ_classic() { Init(kDefaultRate); }

int Plenivox_EQ_classic::Init(int rate) {
    mRate = (rate >= kMinRate && rate <= kMaxRate) ? rate : kDefaultRate;
    mDesignRate = 0;
    mBypass = 1;
    mFreq.fill(0);
    mQ.fill(0.0f);
    mShelfGain.fill(0);
    mPeakGain.fill(0);
    for (auto& c : mPeakCoef) c = {0, 0, 0};
    for (auto& c : mShelfCoef) c = {kShelfUnityQ13, 0, 0, 0, 0};
    mHighPrecision.fill(0);
    mPlanValid = false;
    ResetState();
    return 0;
}

void Plenivox_EQ_classic::ResetState() {
    std::memset(mPeakState, 0, sizeof(mPeakState));
    std::memset(mShelfState, 0, sizeof(mShelfState));
}

bool Plenivox_EQ_classic::ShelfActive(int band) const {
    const auto& c = mShelfCoef[band == kLowShelf ? 0 : 1];
    const bool unity = (c[0] == kShelfUnityQ13 || c[0] == kShelfUnityQ29) && c[1] == 0 &&
                       c[2] == 0 && c[3] == 0 && c[4] == 0;
    return !unity;
}

// Coefficients of a normal-form peaking band as the recursion uses them: Q14 values as 16-bit
// words. h exceeds 16 bits only for very wide bands near +15 dB; it is kept at full width
// there so the band keeps its designed gain.
void Plenivox_EQ_classic::Coefficients(int band, NormalBand& k) const {
    const auto& c = mPeakCoef[band - 1];
    k = {saturate16(c[1]), saturate16(c[2]), (int64_t{mPeakGain[band - 1]} * saturate16(c[0])) >> 12};
}

void Plenivox_EQ_classic::Coefficients(int band, PreciseBand& k) const {
    const auto& c = mPeakCoef[band - 1];
    k = {c[1], c[2], (int64_t{mPeakGain[band - 1]} * c[0]) >> 28};
}

namespace {

// One band's contribution for the input xs = x >> 4; the high-precision form sees the input
// with its low 4 bits cleared, (x >> 4) << 4.
inline int32_t Contribution(PeakingState& s, int32_t xs, const NormalBand& k) {
    return peaking_normal(s, xs, k.c1, k.c2, k.h);
}

inline int32_t Contribution(PeakingState& s, int32_t xs, const PreciseBand& k) {
    return peaking_precise(s, wrap_shl(xs, 4), k.c1, k.c2, k.h);
}

// The chunk's input at the accumulation scale into both buffers, and the accumulated words
// back at the input's scale; four words per step where SSE2 is there (every x86-64).
void TakeInput(const int32_t* in, int32_t* scaled, int32_t* work, int words) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= words; i += 4) {
        const __m128i v = _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i)),
                                         kHeadroomBits);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(scaled + i), v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(work + i), v);
    }
#endif
    for (; i < words; ++i) work[i] = scaled[i] = in[i] >> kHeadroomBits;
}

void GiveOutput(const int32_t* work, int32_t* out, int words) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= words; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(work + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_slli_epi32(v, kHeadroomBits));
    }
#endif
    for (; i < words; ++i) out[i] = wrap_shl(work[i], kHeadroomBits);
}

}  // namespace

template <int Ch, int Nb, typename Band>
void Plenivox_EQ_classic::AddBands(const int* bands, int frames) {
    Band k[Nb];
    PeakingState s[Nb][Ch];
    for (int b = 0; b < Nb; ++b) {
        Coefficients(bands[b], k[b]);
        for (int ch = 0; ch < Ch; ++ch) s[b][ch] = mPeakState[ch][bands[b] - 1];
    }
    for (int i = 0; i < frames * Ch; i += Ch) {
        for (int ch = 0; ch < Ch; ++ch) {
            int32_t y = mWork[i + ch];
            for (int b = 0; b < Nb; ++b) y = wrap_add(y, Contribution(s[b][ch], mIn[i + ch], k[b]));
            mWork[i + ch] = y;
        }
    }
    for (int b = 0; b < Nb; ++b) {
        for (int ch = 0; ch < Ch; ++ch) mPeakState[ch][bands[b] - 1] = s[b][ch];
    }
}

template <int Ch>
bool Plenivox_EQ_classic::AddLanes(const int* normal, int normals, const int* precise, int precises,
                                   int frames) {
    const NormalBand* nk = mPlan.normalCoefs;
    const PreciseBand* pk = mPlan.preciseCoefs;
    for (int ch = 0; ch < Ch; ++ch) {
        PeakingState* ns[kPeakingBands];
        PeakingState* ps[kPeakingBands];
        for (int b = 0; b < normals; ++b) ns[b] = &mPeakState[ch][normal[b] - 1];
        for (int b = 0; b < precises; ++b) ps[b] = &mPeakState[ch][precise[b] - 1];
        if (!AddBandLanes(mWork.data() + ch, mIn.data() + ch, frames, Ch, nk, ns, normals, pk, ps,
                          precises)) {
            return false;
        }
    }
    return true;
}

// Two bands per pass keep at least two independent recursions in flight.
template <int Ch, typename Band>
void Plenivox_EQ_classic::AddAll(const int* bands, int count, int frames) {
    int b = 0;
    for (; b + 2 <= count; b += 2) AddBands<Ch, 2, Band>(bands + b, frames);
    if (b < count) AddBands<Ch, 1, Band>(bands + b, frames);
}

template <int Ch>
void Plenivox_EQ_classic::RunShelf(int band, int frames) {
    const int32_t* c = mShelfCoef[band == kLowShelf ? 0 : 1].data();
    ShelfState s[Ch];
    for (int ch = 0; ch < Ch; ++ch) s[ch] = mShelfState[ch][band == kLowShelf ? 0 : 1];
    if (mHighPrecision[band]) {
        for (int i = 0; i < frames * Ch; i += Ch) {
            for (int ch = 0; ch < Ch; ++ch) mWork[i + ch] = shelf_precise(c, s[ch], mWork[i + ch]);
        }
    } else {
        for (int i = 0; i < frames * Ch; i += Ch) {
            for (int ch = 0; ch < Ch; ++ch) mWork[i + ch] = shelf_normal(c, s[ch], mWork[i + ch]);
        }
    }
    for (int ch = 0; ch < Ch; ++ch) mShelfState[ch][band == kLowShelf ? 0 : 1] = s[ch];
}

// Per channel: y = (x >> 4) + the contributions of the peaking bands (band 1 always, bands
// 2..8 when their gain and c0 are non-zero), then the active shelves in cascade, << 4.
// Sums wrap, so adding band by band gives the same words as adding sample by sample.
void Plenivox_EQ_classic::UpdateBandPlan() {
    BandPlan& p = mPlan;
    p.normals = p.precises = 0;
    for (int band = 1; band <= kPeakingBands; ++band) {
        if (band > 1 && (mPeakGain[band - 1] == 0 || mPeakCoef[band - 1][0] == 0)) continue;
        if (mHighPrecision[band]) {
            Coefficients(band, p.preciseCoefs[p.precises]);
            p.precise[p.precises++] = band;
        } else {
            Coefficients(band, p.normalCoefs[p.normals]);
            p.normal[p.normals++] = band;
        }
    }
    mPlanValid = true;
}

template <int Ch>
void Plenivox_EQ_classic::Filtering(int32_t* out, const int32_t* in, int frames) {
    const int words = frames * Ch;
    TakeInput(in, mIn.data(), mWork.data(), words);
    if (!mPlanValid) UpdateBandPlan();
    const int* normal = mPlan.normal;
    const int* precise = mPlan.precise;
    const int normals = mPlan.normals, precises = mPlan.precises;
    // All the bands side by side in vector lanes where the CPU has them; a lone band runs on
    // its own.
    if (normals + precises < 2 || !AddLanes<Ch>(normal, normals, precise, precises, frames)) {
        AddAll<Ch, PreciseBand>(precise, precises, frames);
        AddAll<Ch, NormalBand>(normal, normals, frames);
    }
    if (ShelfActive(kLowShelf)) RunShelf<Ch>(kLowShelf, frames);
    if (ShelfActive(kHighShelf)) RunShelf<Ch>(kHighShelf, frames);
    GiveOutput(mWork.data(), out, words);
}

// The trailing flags select the coefficient set and the output shift; Exe always asks for the
// set written by SetPar and the restored headroom, the only combination this block has.
void Plenivox_EQ_classic::EQfiltering(void* out, const int (*in)[2], int frames, int, int) {
    Filtering<2>(static_cast<int32_t*>(out), in[0], std::min(frames, kChunkFrames));
}

void Plenivox_EQ_classic::EQfiltering(void* out, const int* in, int frames, int, int) {
    Filtering<1>(static_cast<int32_t*>(out), in, std::min(frames, kChunkFrames));
}

int Plenivox_EQ_classic::Exe(int* out, const int* in, int frames) {
    if (frames <= 0) return 0;
    if (mBypass) {
        if (out != in) std::memmove(out, in, sizeof(int) * frames);
        return frames;
    }
    for (int done = 0; done < frames; done += kChunkFrames) {
        EQfiltering(out + done, in + done, std::min(kChunkFrames, frames - done), 1, 1);
    }
    return frames;
}

int Plenivox_EQ_classic::Exe(int (*out)[2], const int (*in)[2], int frames) {
    if (frames <= 0) return 0;
    if (mBypass) {
        if (out != in) std::memmove(out, in, sizeof(int) * 2 * frames);
        return frames;
    }
    for (int done = 0; done < frames; done += kChunkFrames) {
        EQfiltering(out + done, in + done, std::min(kChunkFrames, frames - done), 1, 1);
    }
    return frames;
}

Plenivox_EQ_classic_Interface* Plenivox_EQ_classic_Factory::Create() {
    return audio_blocks::MakeBlock<Plenivox_EQ_classic>();
}

void Plenivox_EQ_classic_Factory::Destroy(Plenivox_EQ_classic_Interface* eq) { delete eq; }
