#include "eqdrc/Plenivox_FastXdBScaler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_features.h"
#include "common/fixed_point.h"
#include "factory_owner.h"

using plenivox::wrap32;

namespace {

// Ramps: 2^10 or 2^14 samples in eight equal segments.
constexpr int kShortRampShift = 10;
constexpr int kLongRampShift = 14;
constexpr int kSegmentsShift = 3;
constexpr int kMantissaBits = 14;
constexpr int32_t kRound = 0x2000;
// Feedback taps of the 16-bit dither shift register.
constexpr uint32_t kDitherTaps = 0x2D;

// out[i] = low word of (m x[i] + r[i] + 2^13) >> 14, the portable form.
void ScaleDithered(int* out, const int* in, const int16_t* r, int64_t m, int n) {
    for (int i = 0; i < n; ++i) out[i] = wrap32((m * in[i] + r[i] + kRound) >> kMantissaBits);
}

#if defined(__x86_64__)

// Eight samples per AVX2 step. With the product P = h 2^14 + l (0 <= l < 2^14) and the
// dither and rounding q = r + 2^13, (P + q) >> 14 = h + ((l + q) >> 14): h's low word comes
// from P's bits 14..45 (even words shifted down, odd ones up into place), and l + q fits
// 32 bits.
__attribute__((target("avx2"))) void ScaleDitheredLanes(int* out, const int* in, const int16_t* r,
                                                        int64_t m, int n) {
    const __m256i gain = _mm256_set1_epi64x(m);
    const __m256i low_bits = _mm256_set1_epi32((1 << kMantissaBits) - 1);
    const __m256i round = _mm256_set1_epi32(kRound);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i even = _mm256_mul_epi32(x, gain);
        const __m256i odd = _mm256_mul_epi32(_mm256_srli_epi64(x, 32), gain);
        const __m256i high = _mm256_blend_epi32(_mm256_srli_epi64(even, kMantissaBits),
                                                _mm256_slli_epi64(odd, 32 - kMantissaBits), 0xAA);
        const __m256i low = _mm256_and_si256(
                _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA), low_bits);
        const __m256i q = _mm256_add_epi32(
                _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i))),
                round);
        const __m256i y = _mm256_add_epi32(
                high, _mm256_srai_epi32(_mm256_add_epi32(low, q), kMantissaBits));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), y);
    }
    ScaleDithered(out + i, in + i, r + i, m, n - i);
}

const bool kVectorUnit = plenivox::cpu_has_avx2();

#else

constexpr bool kVectorUnit = false;
void ScaleDitheredLanes(int*, const int*, const int16_t*, int64_t, int) {}

#endif

using GainTable = std::array<Plenivox_FastXdBScaler::Gain, 2 * Plenivox_FastXdBScaler::kMaxDb + 1>;

// Attenuations: 16384 * 10^(-k/20) to the nearest integer, no shift. Amplifications: the
// smallest shift that keeps the rounded Q14 mantissa of 10^(k/20) below 32768.
GainTable build_table() {
    GainTable t{};
    for (int k = 0; k <= Plenivox_FastXdBScaler::kMaxDb; ++k) {
        t[Plenivox_FastXdBScaler::kMaxDb - k] = {
            static_cast<int16_t>(std::lround(16384.0 * std::pow(10.0, -k / 20.0))), 0};
        int s = 0;
        long m = std::lround(16384.0 * std::pow(10.0, k / 20.0));
        while (m >= 32768) {
            ++s;
            m = std::lround(16384.0 * std::pow(10.0, k / 20.0) / std::ldexp(1.0, s));
        }
        t[Plenivox_FastXdBScaler::kMaxDb + k] = {static_cast<int16_t>(m), static_cast<int8_t>(s)};
    }
    return t;
}

// The dither values in the order the shift register gives them from the seed: each draw
// shifts the register left, feeds the bit shifted out back through the taps, and reads the
// 16-bit state as signed, divided by 4 (arithmetic shift).
using DitherTable = std::array<int16_t, Plenivox_FastXdBScaler::kDitherPeriod>;

DitherTable build_dither() {
    DitherTable t{};
    uint32_t state = Plenivox_FastXdBScaler::kDitherSeed;
    for (int16_t& value : t) {
        state <<= 1;
        if (state & 0x10000u) state ^= kDitherTaps;
        state &= 0xFFFFu;
        value = static_cast<int16_t>(static_cast<int16_t>(state) >> 2);
    }
    return t;
}

const DitherTable& dither_table() {
    static const DitherTable t = build_dither();
    return t;
}

const GainTable& table() {
    static const GainTable t = build_table();
    return t;
}

}  // namespace

Plenivox_FastXdBScaler::Gain Plenivox_FastXdBScaler::TableGain(int dB) {
    return table()[std::clamp(dB, -kMaxDb, kMaxDb) + kMaxDb];
}

int32_t Plenivox_FastXdBScaler::Scale(int32_t x, int dB) {
    const Gain g = TableGain(dB);
    const int64_t p = int64_t{x} * g.mantissa;
    const int right = kMantissaBits - g.shift;
    return wrap32(right >= 0 ? p >> right : p * (int64_t{1} << -right));
}

Plenivox_FastXdBScaler::Plenivox_FastXdBScaler() { Init(2); }

int Plenivox_FastXdBScaler::Init(int channels) {
    mChannels = channels == 2 ? 2 : 1;
    mTargetDb = mCurrentDb = mRequestedDb = 0;
    mRampCounter = 0;
    mRampShift = kShortRampShift;
    mPending = 0;
    mTransition = 0;
    mDitherIndex = 0;
    return 0;
}

int Plenivox_FastXdBScaler::SetPar(int dB, TransitionType_T transition) {
    mRequestedDb = static_cast<int16_t>(std::clamp(dB, -kMaxDb, kMaxDb));
    mTransition = transition;
    if (mRequestedDb != mTargetDb || mCurrentDb != mTargetDb) mPending = 1;
    return 0;
}

void Plenivox_FastXdBScaler::SetParApply() {
    mTargetDb = mRequestedDb;
    mRampShift = mTransition == 0 ? kShortRampShift : kLongRampShift;
    mRampCounter = 1 << mRampShift;
    mPending = 0;
}

// Frames of the running ramp: within each segment the gain moves linearly (in amplitude)
// from the segment's first dB value A to its last B.
void Plenivox_FastXdBScaler::Ramp(int* out, const int* in, int frames) {
    const int seg_shift = mRampShift - kSegmentsShift;
    const int delta = mCurrentDb - mTargetDb;
    for (int i = 0; i < frames; ++i) {
        const int r = mRampCounter;
        const int j = ((r - 1) >> seg_shift) + 1;
        const int a = mTargetDb + ((j * delta) >> kSegmentsShift);
        const int b = mTargetDb + (((j - 1) * delta) >> kSegmentsShift);
        const int64_t left = ((r - 1) & ((1 << seg_shift) - 1)) + 1;
        for (int c = 0; c < mChannels; ++c) {
            const int k = i * mChannels + c;
            const int64_t va = Scale(in[k], a), vb = Scale(in[k], b);
            out[k] = wrap32(vb + (((va - vb) * left) >> seg_shift));
        }
        if (--mRampCounter == 0) {
            mCurrentDb = mTargetDb;
            return;
        }
    }
}

void Plenivox_FastXdBScaler::Steady(int* out, const int* in, int frames, int dither) {
    const int n = frames * mChannels;
    if (mCurrentDb == 0) {
        if (out != in) std::memmove(out, in, sizeof(int) * n);
    } else if (mCurrentDb < 0) {
        const int64_t m = TableGain(mCurrentDb).mantissa;
        if (dither != 1) {
            for (int i = 0; i < n; ++i) out[i] = wrap32((m * in[i] + kRound) >> kMantissaBits);
            return;
        }
        // The register's values come from its table, in runs up to the end of its period.
        const int16_t* values = dither_table().data();
        for (int done = 0; done < n;) {
            const int run = std::min(n - done, kDitherPeriod - mDitherIndex);
            const int16_t* r = values + mDitherIndex;
            (kVectorUnit ? ScaleDitheredLanes : ScaleDithered)(out + done, in + done, r, m, run);
            done += run;
            mDitherIndex += run;
            if (mDitherIndex == kDitherPeriod) mDitherIndex = 0;
        }
    } else {
        for (int i = 0; i < n; ++i) out[i] = Scale(in[i], mCurrentDb);
    }
}

int Plenivox_FastXdBScaler::Exe(int* out, const int* in, int frames, int dither) {
    if (frames <= 0) return 0;
    if (mPending && mRampCounter == 0) SetParApply();
    int done = 0;
    if (mRampCounter > 0) {
        done = std::min(frames, mRampCounter);
        Ramp(out, in, done);
    }
    if (done < frames) {
        Steady(out + done * mChannels, in + done * mChannels, frames - done, dither);
    }
    return frames;
}

Plenivox_FastXdBScaler_Interface* Plenivox_FastXdBScaler_Factory::Create() {
    return audio_blocks::MakeBlock<Plenivox_FastXdBScaler>();
}

void Plenivox_FastXdBScaler_Factory::Destroy(Plenivox_FastXdBScaler_Interface* scaler) {
    delete scaler;
}
