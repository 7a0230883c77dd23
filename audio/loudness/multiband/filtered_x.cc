// Filtered-X path: band gains measured on a windowed FFT become a linear-phase FIR of 512 taps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_features.h"
#include "multiband/band_weights.h"
#include "fft_kernels.h"
#include "fir_kernels.h"
#include "multiband/FFT_MB.h"

namespace {

constexpr int kFadeSamples = 64;  // a new filter is blended in over this many samples
constexpr int kTapShift = 27;     // inverse-FFT result times the Q15 tap window, to Q12 taps

int32_t Saturate32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The two window halves on one hop of mono input, x = in rounded down by `shift` bits:
// falling[k] = (x[k] * window[hop-1-k]) >> 15 and rising[k] = (x[k] * window[k]) >> 15.
void WindowHalvesFrom(int k, const int* in, const int16_t* window, int hop, int shift, int32_t* falling,
                      int32_t* rising) {
    for (; k < hop; ++k) {
        const int64_t x = shift > 0 ? (static_cast<int64_t>(in[k]) + (1 << (shift - 1))) >> shift : in[k];
        falling[k] = static_cast<int32_t>((x * window[hop - 1 - k]) >> 15);
        rising[k] = static_cast<int32_t>((x * window[k]) >> 15);
    }
}

// Taps from the inverse transform: (r[j] * window[j]) >> kTapShift, low 32 bits.
void WindowTapsFrom(int j, const int32_t* r, const int32_t* window, int32_t* taps, int n) {
    for (; j < n; ++j) taps[j] = static_cast<int32_t>((static_cast<int64_t>(r[j]) * window[j]) >> kTapShift);
}

#if defined(__x86_64__)

// Four values per AVX2 register, one per 64-bit lane. The products of 32-bit words are formed
// whole by _mm256_mul_epi32; a result taken from the low 32 bits of an arithmetic shift right
// by at most 32 is the same as from the logical shift, and the rounding shift of the input is
// made logical by a bias of 2^40 (|in| < 2^31 + 2^30, shift <= 31).
__attribute__((target("avx2"))) inline void StoreLow(int32_t* p, __m256i v) {
    const __m256i words = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(words));
}
__attribute__((target("avx2"))) inline __m256i Load4(const int32_t* p) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) int WindowHalvesLanes(const int* in, const int16_t* window, int hop, int shift,
                                                      int32_t* falling, int32_t* rising) {
    if (shift < 0 || shift > 31) return 0;
    const int64_t bias = int64_t{1} << 40;
    const __m256i add = _mm256_set1_epi64x(bias + (shift > 0 ? int64_t{1} << (shift - 1) : 0));
    const __m256i unbias = _mm256_set1_epi64x(bias >> shift);
    const __m128i count = _mm_cvtsi32_si128(shift);
    int k = 0;
    for (; k + 4 <= hop; k += 4) {
        const __m256i x = _mm256_sub_epi64(_mm256_srl_epi64(_mm256_add_epi64(Load4(in + k), add), count), unbias);
        const __m256i up = _mm256_cvtepi16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(window + k)));
        const __m256i down = _mm256_permute4x64_epi64(
            _mm256_cvtepi16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(window + hop - 4 - k))),
            _MM_SHUFFLE(0, 1, 2, 3));
        StoreLow(falling + k, _mm256_srli_epi64(_mm256_mul_epi32(x, down), 15));
        StoreLow(rising + k, _mm256_srli_epi64(_mm256_mul_epi32(x, up), 15));
    }
    return k;
}

__attribute__((target("avx2"))) int WindowTapsLanes(const int32_t* r, const int32_t* window, int32_t* taps, int n) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        StoreLow(taps + j, _mm256_srli_epi64(_mm256_mul_epi32(Load4(r + j), Load4(window + j)), kTapShift));
    }
    return j;
}

// re[k] = Saturate32(re[k] + ((weight * gain) >> 15)) over the band's bins: (p + 2^62) >> 15
// taken logically, less 2^47, is the arithmetic shift of p (|p| < 2^47), and the saturation is
// a clamp of the 64-bit sum.
__attribute__((target("avx2"))) int AddBandLanes(int32_t* re, const plenivox::BandSpan& band, int32_t gain) {
    const __m256i g = _mm256_set1_epi64x(gain);
    const __m256i bias = _mm256_set1_epi64x(int64_t{1} << 62), unbias = _mm256_set1_epi64x(int64_t{1} << 47);
    const __m256i lo = _mm256_set1_epi64x(std::numeric_limits<int32_t>::min());
    const __m256i hi = _mm256_set1_epi64x(std::numeric_limits<int32_t>::max());
    const int n = band.last - band.first + 1;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i w = _mm256_cvtepi16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(band.weights + i)));
        const __m256i term = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(w, g), bias), 15), unbias);
        __m256i sum = _mm256_add_epi64(Load4(re + band.first + i), term);
        sum = _mm256_blendv_epi8(sum, hi, _mm256_cmpgt_epi64(sum, hi));
        sum = _mm256_blendv_epi8(sum, lo, _mm256_cmpgt_epi64(lo, sum));
        StoreLow(re + band.first + i, sum);
    }
    return i;
}

const bool kLanes = plenivox::cpu_has_avx2();

#else

constexpr bool kLanes = false;
int WindowHalvesLanes(const int*, const int16_t*, int, int, int32_t*, int32_t*) { return 0; }
int WindowTapsLanes(const int32_t*, const int32_t*, int32_t*, int) { return 0; }
int AddBandLanes(int32_t*, const plenivox::BandSpan&, int32_t) { return 0; }

#endif

void WindowHalves(const int* in, const int16_t* window, int hop, int shift, int32_t* falling, int32_t* rising) {
    const int k = kLanes ? WindowHalvesLanes(in, window, hop, shift, falling, rising) : 0;
    WindowHalvesFrom(k, in, window, hop, shift, falling, rising);
}

void WindowTaps(const int32_t* r, const int32_t* window, int32_t* taps, int n) {
    const int j = kLanes ? WindowTapsLanes(r, window, taps, n) : 0;
    WindowTapsFrom(j, r, window, taps, n);
}

// One band's synthesis weights times its gain, added into the response's real parts.
void AddBand(int32_t* re, const plenivox::BandSpan& band, int64_t gain) {
    const bool narrow = gain >= std::numeric_limits<int32_t>::min() && gain <= std::numeric_limits<int32_t>::max();
    int i = kLanes && narrow ? AddBandLanes(re, band, static_cast<int32_t>(gain)) : 0;
    for (int k = band.first + i; k <= band.last; ++k) {
        re[k] = Saturate32(re[k] + ((band.weights[k - band.first] * gain) >> 15));
    }
}

}  // namespace

// The packing around the transforms moves four words per SSE2 register (every x86-64 CPU
// has it): real and imaginary parts interleaved into bins, bins split into parts, and the
// mirrored half written in reverse order.
void Plenivox_FFT_MB::real_fft_mono(ComplexInt* out, int* in, int N) {
    std::copy(in, in + N, mRe);
    std::fill(mIm, mIm + N, 0);
    Plenivox_FFT_NEON(mRe, mIm);
    int k = 0;
#if defined(__x86_64__)
    for (; k + 4 <= N / 2 + 1; k += 4) {
        const __m128i re = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mRe + k));
        const __m128i im = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mIm + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_unpacklo_epi32(re, im));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 2), _mm_unpackhi_epi32(re, im));
    }
#endif
    for (; k <= N / 2; ++k) out[k] = ComplexInt{mRe[k], mIm[k]};
}

void Plenivox_FFT_MB::real_ifft_mono(int* out, ComplexInt* in, int N) {
    int k = 0;
#if defined(__x86_64__)
    for (; k + 4 <= N / 2 + 1; k += 4) {
        // [re0 im0 re1 im1] and [re2 im2 re3 im3] to [re0 re1 re2 re3] and [im0 im1 im2 im3].
        const __m128i a = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i b = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k + 2)), _MM_SHUFFLE(3, 1, 2, 0));
        const __m128i re = _mm_unpacklo_epi64(a, b), im = _mm_unpackhi_epi64(a, b);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mRe + k), re);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mIm + k), im);
        // Bins k .. k + 3 mirrored to N - k .. N - k - 3, conjugated, for the bins below N / 2.
        if (k >= 1 && k + 3 < N / 2) {
            const __m128i reversedRe = _mm_shuffle_epi32(re, _MM_SHUFFLE(0, 1, 2, 3));
            const __m128i reversedIm = _mm_shuffle_epi32(_mm_sub_epi32(_mm_setzero_si128(), im), _MM_SHUFFLE(0, 1, 2, 3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(mRe + N - k - 3), reversedRe);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(mIm + N - k - 3), reversedIm);
        } else {
            for (int j = std::max(k, 1); j < std::min(k + 4, N / 2); ++j) {
                mRe[N - j] = in[j].re;
                mIm[N - j] = static_cast<int32_t>(0u - static_cast<uint32_t>(in[j].im));
            }
        }
    }
#endif
    for (; k <= N / 2; ++k) {
        mRe[k] = in[k].re;
        mIm[k] = in[k].im;
        if (k >= 1 && k < N / 2) {
            mRe[N - k] = in[k].re;
            mIm[N - k] = static_cast<int32_t>(0u - static_cast<uint32_t>(in[k].im));
        }
    }
    Plenivox_IFFT_NEON(mRe, mIm);
    std::copy(mRe, mRe + N, out);
}

void Plenivox_FFT_MB::SpectralProcessing_mono(ComplexInt* response, ComplexInt* spectrum) {
    int64_t powers[kFilteredXBands];
    for (int i = 0; i < mFilteredXBands; ++i)
        powers[i] = plenivox::BandPower(spectrum, plenivox::kAnalysisBands[i]);
    SmoothAndRespond(response, powers);
}

void Plenivox_FFT_MB::SpectralProcessing_stereo(ComplexInt* response, ComplexInt* left,
                                                ComplexInt* right) {
    int64_t powers[kFilteredXBands];
    for (int i = 0; i < mFilteredXBands; ++i) {
        powers[i] = std::max(plenivox::BandPower(left, plenivox::kAnalysisBands[i]),
                             plenivox::BandPower(right, plenivox::kAnalysisBands[i]));
    }
    SmoothAndRespond(response, powers);
}

void Plenivox_FFT_MB::SmoothAndRespond(ComplexInt* response, const int64_t* powers) {
    GainCurve_T curves[kFilteredXBands];
    for (int i = 0; i < mFilteredXBands; ++i) curves[i] = mFx[i].curve;
    int32_t targets[kFilteredXBands];
    SetBandGain(targets, powers, curves, mFilteredXBands);

    // Real parts summed on their own (the response is real), then written out once.
    int32_t re[kBins] = {};
    for (int i = 0; i < mFilteredXBands; ++i) {
        FilteredXBand& band = mFx[i];
        const int64_t t = targets[i];
        const int64_t c = band.smoothed <= t ? band.release : band.attack;
        band.smoothed = Saturate32(t + ((c * (band.smoothed - t)) >> 15));

        // Amplitude cap: the band's output may not exceed its curve's last output level.
        int64_t gain = band.smoothed;
        if (curves[i].points > 0) {
            const int64_t a = static_cast<int64_t>(std::sqrt(static_cast<double>(powers[i])) / 256);
            const int64_t m = band.ceiling;
            if (a > 0 && m < ((gain * a) >> 15)) gain = (m << 15) / a;
        }
        AddBand(re, plenivox::kSynthesisBands[i], gain);
    }
    for (int k = 0; k < kBins; ++k) response[k] = ComplexInt{re[k], 0};
}

void Plenivox_FFT_MB::DesignTaps() {
    int32_t r[kN];
    real_ifft_mono(r, mResponse, kN);
    int32_t* taps = mTaps[1 - mCurrentTaps];
    // From the centre tap on, r from time 0; before it, the negative times (r's second half).
    WindowTaps(r, mTapWindow.data() + kN / 2 - 1, taps + kN / 2 - 1, kN / 2 + 1);
    WindowTaps(r + kN / 2 + 1, mTapWindow.data(), taps, kN / 2 - 1);
    // The symmetric kernel counts the centre sample twice.
    taps[kN / 2 - 1] >>= 1;
}

void Plenivox_FFT_MB::ApplyTaps(int* out, const int* history, int channels, bool newFilter) {
    auto fir = [channels](int* dst, const int* src, const int* taps, int count) {
        if (channels == 2) {
            Plenivox_FFT_MB_FIR_stereo(dst, src, taps, kN, count);
        } else {
            Plenivox_FFT_MB_FIR_mono(dst, src, taps, kN, count);
        }
    };
    if (!newFilter) {
        fir(out, history, mTaps[mCurrentTaps], kHop);
        return;
    }
    int32_t old[kFadeSamples * 2];
    fir(old, history, mTaps[mCurrentTaps], kFadeSamples);
    fir(out, history, mTaps[1 - mCurrentTaps], kHop);
    for (int k = 0; k < kFadeSamples; ++k) {
        for (int ch = 0; ch < channels; ++ch) {
            const int64_t fresh = out[k * channels + ch];
            const int64_t blend =
                    ((old[k * channels + ch] - fresh) * (kFadeSamples - 1 - k) + 32) >> 6;
            out[k * channels + ch] = static_cast<int32_t>(fresh + blend);
        }
    }
    mCurrentTaps = 1 - mCurrentTaps;
}

void Plenivox_FFT_MB::filteredX_mono(int* out, int* in) {
    int32_t* current = mFrames[mCurrentFrame][0];
    int32_t* next = mFrames[1 - mCurrentFrame][0];
    WindowHalves(in, mWindow.data(), kHop, mShift, current + kHop, next);
    real_fft_mono(mSpectra[0], current, kN);
    SpectralProcessing_mono(mResponse, mSpectra[0]);

    std::memmove(mHistory, mHistory + kHop, sizeof(int32_t) * 2 * kHop);
    std::copy(in, in + kHop, mHistory + 2 * kHop);
    if (mToggle == 1) DesignTaps();
    ApplyTaps(out, mHistory, 1, mToggle == 1);
    mCurrentFrame = 1 - mCurrentFrame;
    mToggle ^= 1;
}

void Plenivox_FFT_MB::filteredX_stereo(int (*out)[2], int (*in)[2]) {
    int32_t* current[2] = {mFrames[mCurrentFrame][0], mFrames[mCurrentFrame][1]};
    int32_t* next[2] = {mFrames[1 - mCurrentFrame][0], mFrames[1 - mCurrentFrame][1]};
    for (int k = 0; k < kHop; ++k) {
        for (int ch = 0; ch < 2; ++ch) {
            const int64_t x =
                    mShift > 0 ? (static_cast<int64_t>(in[k][ch]) + (1 << (mShift - 1))) >> mShift
                               : in[k][ch];
            current[ch][kHop + k] = static_cast<int32_t>((x * mWindow[kHop - 1 - k]) >> 15);
            next[ch][k] = static_cast<int32_t>((x * mWindow[k]) >> 15);
        }
    }
    // Left in the real part, right in the imaginary part of one transform, then separated by
    // the conjugate symmetry of real signals.
    std::copy(current[0], current[0] + kN, mRe);
    std::copy(current[1], current[1] + kN, mIm);
    Plenivox_FFT_NEON(mRe, mIm);
    for (int k = 0; k < kBins; ++k) {
        const int m = (kN - k) % kN;
        const int64_t re = mRe[k], im = mIm[k], reM = mRe[m], imM = mIm[m];
        mSpectra[0][k] = ComplexInt{static_cast<int32_t>((re + reM) >> 1),
                                    static_cast<int32_t>((im - imM) >> 1)};
        mSpectra[1][k] = ComplexInt{static_cast<int32_t>((im + imM) >> 1),
                                    static_cast<int32_t>((reM - re) >> 1)};
    }
    SpectralProcessing_stereo(mResponse, mSpectra[0], mSpectra[1]);

    std::memmove(mHistory, mHistory + 2 * kHop, sizeof(int32_t) * 4 * kHop);
    std::memcpy(mHistory + 4 * kHop, in, sizeof(int32_t) * 2 * kHop);
    if (mToggle == 1) DesignTaps();
    ApplyTaps(out[0], mHistory, 2, mToggle == 1);
    mCurrentFrame = 1 - mCurrentFrame;
    mToggle ^= 1;
}
