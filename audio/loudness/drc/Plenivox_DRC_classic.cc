#include "drc/Plenivox_DRC_classic.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_features.h"
#include "common/fixed_point.h"
#include "factory_owner.h"

using plenivox::fixed_trunc;
using plenivox::wrap32;

namespace {

constexpr char kVersion[] = "Plenivox_DRC_classic ver 2.13. Release: 2017.12.08";
constexpr int kRate = 48000;
constexpr int kMaxLookaheadUs = 50000;
constexpr int kMaxAttackMs = 500;
constexpr int kMaxReleaseMs = 2000;
// Time constant scale of the smoothing coefficients: exp(-563.2 / rate / t).
constexpr double kSmoothingScale = 563.2;
constexpr float kFloorDb = -96.0f;
// Held-peak smoothing: 0.1 of the history maximum, 0.9 of the held value (Q15).
constexpr int64_t kHeldNew = 3277;
constexpr int64_t kHeldOld = 29491;
// The level shift sets full scale to 2^(shift + 15); beyond 16 it would leave 32 bits.
constexpr int kMaxShift = 16;

// Gains set by SetMode, Q22: 1.0, 1.0, 1.4, 1.4, 2.0.
constexpr int32_t kModeGain[5] = {4194304, 4194304, 5872025, 5872025, 8388608};

const Plenivox_DRC_classic_GainCurve_T kIdentityCurve = {
    {-96.0f, -30.0f, -10.0f, -3.0f, 0.0f}, {-96.0f, -30.0f, -10.0f, -3.0f, 0.0f}, 5};

int32_t smoothing_coefficient(int ms) {
    if (ms <= 0) return 0;  // the gain follows at once
    const double t = ms * 0.001;
    return static_cast<int32_t>(0.5 + Plenivox_DRC_classic::kUnity *
                                          std::exp(-kSmoothingScale / kRate / t));
}

int32_t magnitude(int32_t x) { return static_cast<int32_t>(std::min<int64_t>(std::llabs(x), INT32_MAX)); }

// Energy of the frame magnitudes (the larger channel of each frame).

template <int Stride>
int64_t Energy(const int* x, int n) {
    int64_t energy = 0;
    for (int i = 0; i < n; ++i) {
        int32_t m = magnitude(x[i * Stride]);
        if (Stride == 2) m = std::max(m, magnitude(x[i * Stride + 1]));
        energy += static_cast<int64_t>(m) * m;
    }
    return energy;
}

// Largest of n words (n a multiple of 8), eight per AVX2 step: the held peak scans its whole
// history every block, which as a scalar scan costs more than the block's own level.
#if defined(__x86_64__)
__attribute__((target("avx2"))) int32_t LargestLanes(const int32_t* x, int n) {
    __m256i m = _mm256_set1_epi32(INT32_MIN);
    for (int i = 0; i + 8 <= n; i += 8) {
        m = _mm256_max_epi32(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i)));
    }
    __m128i h = _mm_max_epi32(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0x4E));
    h = _mm_max_epi32(h, _mm_shuffle_epi32(h, 0xB1));
    return _mm_cvtsi128_si32(h);
}
#endif

int32_t Largest(const int32_t* x, int n) {
#if defined(__x86_64__)
    static const bool lanes = plenivox::cpu_has_avx2();
    if (lanes && n % 8 == 0 && n > 0) return LargestLanes(x, n);
#endif
    return *std::max_element(x, x + n);
}

}  // namespace

Plenivox_DRC_classic::Plenivox_DRC_classic() {
    mDelayPos = mDelay.data();
    Init(kRate, 1, 0, 50);
}

const char* Plenivox_DRC_classic::Get_Version() { return kVersion; }

int Plenivox_DRC_classic::Init(int, int channels, int shift, int lookahead_us) {
    mChannels = channels == 2 ? 2 : 1;
    mRate = kRate;
    mAppliedGain = kUnity;
    mSmoothedGain = kUnity;
    mPrevSmoothedGain = 1 << 29;
    SetMode(0);
    Plenivox_DRC_classic_GainCurve_T identity = kIdentityCurve;
    SetPar(&identity, 5, 100);
    const float us = static_cast<float>(std::clamp(lookahead_us, 0, kMaxLookaheadUs));
    const int length = static_cast<int>(static_cast<float>(kRate) * us / 1e6f + 0.5f);
    if (length != mLookahead) {
        mLookahead = length;
        mDelay.fill(0);
        mDelayPos = mDelay.data();
    }
    mShift = std::clamp(shift, 0, kMaxShift);
    mPeakHistory.fill(int32_t{1} << (mShift + 14));
    mHeldPeak = int32_t{1} << (mShift + 14);
    mHistoryIndex = 0;
    return 0;
}

int Plenivox_DRC_classic::SetPar(Plenivox_DRC_classic_GainCurve_T* curve, int attack_ms,
                                 int release_ms) {
    mAttack = smoothing_coefficient(std::clamp(attack_ms, 0, kMaxAttackMs));
    mRelease = smoothing_coefficient(std::clamp(release_ms, 0, kMaxReleaseMs));
    if (curve != nullptr) mCurve = *curve;
    return 0;
}

int Plenivox_DRC_classic::SetMode(int mode) {
    mMode = (mode >= 0 && mode <= 4) ? mode : 0;
    mSmoothedGain = kModeGain[mMode];
    return 0;
}

int Plenivox_DRC_classic::Exe(int* out, const int* in, int frames) {
    if (frames <= 0) return 0;
    if (mMode == 0) {
        if (out != in) std::memmove(out, in, sizeof(int) * frames * mChannels);
        return frames;
    }
    if (mChannels == 2) {
        amplify_predict(reinterpret_cast<int(*)[2]>(out), reinterpret_cast<const int(*)[2]>(in),
                        frames);
    } else {
        amplify_predict(out, in, frames);
    }
    return frames;
}

float Plenivox_DRC_classic::CurveOutput(const Plenivox_DRC_classic_GainCurve_T& curve, float d) {
    const int k = std::min(curve.points, 5);
    if (k <= 0) return d;
    if (d <= curve.in[0]) return d - curve.in[0] + curve.out[0];
    for (int i = 1; i < k; ++i) {
        if (d <= curve.in[i]) {
            // d lies above in[i-1] here, so the segment is not empty.
            return curve.out[i - 1] + (curve.out[i] - curve.out[i - 1]) /
                                              (curve.in[i] - curve.in[i - 1]) *
                                              (d - curve.in[i - 1]);
        }
    }
    return curve.out[k - 1];
}

// Level of one block: samples (stride 1) or the larger magnitude of each frame (stride 2).
int32_t Plenivox_DRC_classic::Level(const int* x, int n, int stride) {
    // The peak of the frames' larger magnitudes is the peak of all their samples.
    switch (mMode) {
        case 1:
            return plenivox::peak_magnitude(x, n * stride);
        case 2: {
            const int64_t energy = stride == 2 ? Energy<2>(x, n) : Energy<1>(x, n);
            return static_cast<int32_t>(std::sqrt(static_cast<double>(energy / n)));
        }
        default:
            return HeldPeakLevel(plenivox::peak_magnitude(x, n * stride));
    }
}

int32_t Plenivox_DRC_classic::HeldPeakLevel(int32_t block_peak) {
    mPeakHistory[mHistoryIndex] = block_peak;
    mHistoryIndex = (mHistoryIndex + 1) % kHistory;
    const int64_t m = Largest(mPeakHistory.data(), kHistory);
    mHeldPeak = static_cast<int32_t>((m * kHeldNew + int64_t{mHeldPeak} * kHeldOld) >> 15);
    return mHeldPeak;
}

// Curve, smoothing and end gain of a block of n samples (frames): the ramp runs from the
// applied gain by a per-sample step towards the end gain.
Plenivox_DRC_classic::Ramp Plenivox_DRC_classic::BlockRamp(int32_t level, int n) {
    float d = kFloorDb;
    if (level > 0) {
        const float full_scale = static_cast<float>(int64_t{1} << (mShift + 15));
        d = std::max(20.0f * std::log10(static_cast<float>(level) / full_scale), kFloorDb);
    }
    const float c = CurveOutput(mCurve, d);
    const int32_t target =
            fixed_trunc(std::pow(10.0f, (c - d) / 20.0f) * static_cast<float>(kUnity));
    const int64_t a = mSmoothedGain >= target ? mAttack : mRelease;
    mSmoothedGain = wrap32((int64_t{target} * (kUnity - a) + a * mSmoothedGain) >> 22);
    Ramp r;
    r.start = mAppliedGain;
    r.end = std::min(mPrevSmoothedGain, mSmoothedGain);
    r.step = static_cast<int32_t>((int64_t{r.end} - r.start) / n);
    mPrevSmoothedGain = mSmoothedGain;
    return r;
}

#if defined(__x86_64__)
namespace {

// The gain ramp over the first words of a block, four words at a time in 64-bit lanes (AVX2):
// word i of frame j becomes wrap32((x * g_j + 2^21) >> 22) with g_j = start + j * step, an
// int32 (the ramp runs between two int32 gains), so one signed 32 x 32 product per word.
// Only the low 32 bits of each shifted product are kept, and a logical shift gives those as
// the arithmetic one does. Returns the words done, a whole number of frames.
template <int Width>
__attribute__((target("avx2"))) int RampLanes(int* out, int frames, int32_t start, int32_t step) {
    static_assert(Width == 1 || Width == 2, "mono or interleaved stereo");
    const int words = frames * Width;
    constexpr int kFramesPerStep = 4 / Width;
    const int64_t s = start;
    // The gains of the first four words, and what four words add to them.
    __m256i g = Width == 1 ? _mm256_setr_epi64x(s, s + step, s + 2 * int64_t{step}, s + 3 * int64_t{step})
                           : _mm256_setr_epi64x(s, s, s + step, s + step);
    const __m256i advance = _mm256_set1_epi64x(int64_t{step} * kFramesPerStep);
    const __m256i round = _mm256_set1_epi64x(int64_t{1} << 21);
    const __m256i low_words = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    int i = 0;
    for (; i + 4 <= words; i += 4) {
        const __m256i x = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i)));
        const __m256i y = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(x, g), round), 22);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(y, low_words)));
        g = _mm256_add_epi64(g, advance);
    }
    return i;
}

// Exchanges the first words of a and b (which do not overlap), eight at a time; returns the
// words done.
__attribute__((target("avx2"))) int SwapLanes(int32_t* a, int32_t* b, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + i), vb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i), va);
    }
    return i;
}

}  // namespace
#endif

// Passes `frames` frames of `width` words through the look-ahead delay in place: each frame
// is exchanged with the oldest one held. Runs of frames up to the end of the delay line are
// exchanged at once.
void Plenivox_DRC_classic::Delay(int32_t* x, int frames, int width) {
    if (mLookahead <= 0) return;
    int32_t* const end = mDelay.data() + mLookahead * width;
#if defined(__x86_64__)
    static const bool lanes = plenivox::cpu_has_avx2();
#else
    constexpr bool lanes = false;
#endif
    while (frames > 0) {
        const int64_t room = end - mDelayPos;
        const int n = static_cast<int>(std::clamp<int64_t>((room + width - 1) / width, 1, frames));
        // Eight words a step in vector registers where the CPU has them: the blocks are short
        // (a few dozen words), so a call per copy would cost more than the copying.
        const int words = n * width;
        int done = 0;
#if defined(__x86_64__)
        if (lanes) done = SwapLanes(x, mDelayPos, words);
#endif
        std::swap_ranges(x + done, x + words, mDelayPos + done);
        x += n * width;
        frames -= n;
        mDelayPos += n * width;
        if (mDelayPos >= end) mDelayPos = mDelay.data();
    }
}

// The block through the delay, then scaled by the gain ramp (Q22).
template <int Width>
void Plenivox_DRC_classic::Amplify(int* out, const int* in, int frames, const Ramp& r) {
    if (out != in) std::memmove(out, in, sizeof(int) * frames * Width);
    Delay(out, frames, Width);
    int done = 0;
#if defined(__x86_64__)
    static const bool lanes = plenivox::cpu_has_avx2();
    if (lanes) done = RampLanes<Width>(out, frames, r.start, r.step) / Width;
#endif
    // The ramp runs between two int32 gains, so each product is one of 32 x 32 bits.
    for (int j = done; j < frames; ++j) {
        const auto g = static_cast<int32_t>(int64_t{r.start} + int64_t{j} * r.step);
        for (int c = 0; c < Width; ++c) {
            out[j * Width + c] = wrap32((int64_t{out[j * Width + c]} * g + (1 << 21)) >> 22);
        }
    }
    mAppliedGain = r.end;
}

void Plenivox_DRC_classic::amplify_predict(int* out, const int* in, int samples) {
    if (samples <= 0) return;
    Amplify<1>(out, in, samples, BlockRamp(Level(in, samples, 1), samples));
}

void Plenivox_DRC_classic::amplify_predict(int (*out)[2], const int (*in)[2], int frames) {
    if (frames <= 0) return;
    Amplify<2>(out[0], in[0], frames, BlockRamp(Level(in[0], frames, 2), frames));
}

Plenivox_DRC_classic_Interface* Plenivox_DRC_classic_Factory::Create() {
    return audio_blocks::MakeBlock<Plenivox_DRC_classic>();
}

void Plenivox_DRC_classic_Factory::Destroy(Plenivox_DRC_classic_Interface* drc) { delete drc; }
