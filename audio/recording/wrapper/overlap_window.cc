// Window and overlap-add of the wind and hiss stage. The AVX2 forms hold one frame per 64-bit
// lane; each 32 x 16-bit product is formed whole by _mm256_mul_epi32, and a rounded Q15 result
// that fits 32 bits is the low word of the logical shift, as the arithmetic one would give.
#include "wrapper/overlap_window.h"

#include "common/fixed_math.h"
#include "common/stereo_lanes.h"

namespace tessalune {
namespace {

// The 64-bit product keeps full precision until the single rounding; with a window value from 0 to
// 32767 the result never exceeds x in magnitude, so the narrowing loses nothing. For example x =
// 1000 with w = 16384 (one half in Q15) gives 500.
int32_t WindowQ15(int32_t x, int16_t w) {
    return static_cast<int32_t>(RoundShift(static_cast<int64_t>(x) * w, 15));
}

// Starts at k rather than 0, so it can finish what the lane form left over or do the whole hop
// alone.
void WindowFrom(int k, const StereoFrame* in, const int16_t* window, int hop, int32_t* const cur[2],
                int32_t* const next[2]) {
    for (; k < hop; ++k) {
        for (int c = 0; c < 2; ++c) {
            cur[c][k] = WindowQ15(in[k][c], window[hop - 1 - k]);
            next[c][k] = WindowQ15(in[k][c], window[k]);
        }
    }
}

void OverlapAddFrom(int k, StereoFrame* out, const int16_t* window, int hop, const int32_t* const cur[2],
                    const int32_t* const last[2]) {
    for (; k < hop; ++k) {
        for (int c = 0; c < 2; ++c) {
            // Both products are summed before the one rounding by 16384, half of the 2^15 divisor;
            // rounding each product separately could differ by one from the lane form.
            const int64_t sum = static_cast<int64_t>(window[k]) * cur[c][k] +
                                static_cast<int64_t>(window[hop - 1 - k]) * last[c][k] + 16384;
            out[k][c] = static_cast<int32_t>(sum >> 15);
        }
    }
}

#if defined(__x86_64__)

// window[k .. k + 3] in the lanes, and the falling half window[hop-1-k .. hop-4-k].
TESSALUNE_AVX2 inline __m256i Rising(const int16_t* window, int k) {
    return _mm256_cvtepi16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(window + k)));
}
TESSALUNE_AVX2 inline __m256i Falling(const int16_t* window, int hop, int k) {
    // Loads four ascending values and reverses them: with hop = 256 and k = 0 it reads
    // window[252..255] and yields 255, 254, 253, 252. It needs k + 4 <= hop, or the load would
    // start before the window.
    return _mm256_permute4x64_epi64(Rising(window, hop - 4 - k), _MM_SHUFFLE(0, 1, 2, 3));
}
// The low words of the four lanes, stored as four consecutive values.
TESSALUNE_AVX2 inline void StoreLow(int32_t* p, __m256i v) {
    const __m256i words = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(words));
}
TESSALUNE_AVX2 inline __m256i Q15(__m256i product) {
    // AVX2 has no arithmetic 64-bit right shift. The logical one differs only in the top 15 bits
    // of a lane, which callers drop: a product of -32768 still leaves -1 in the low word.
    return _mm256_srli_epi64(_mm256_add_epi64(product, _mm256_set1_epi64x(1 << 14)), 15);
}
TESSALUNE_AVX2 inline __m256i Load4(const int32_t* p) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TESSALUNE_AVX2 int WindowLanes(const StereoFrame* in, const int16_t* window, int hop, int32_t* const cur[2],
                               int32_t* const next[2]) {
    int k = 0;
    for (; k + 4 <= hop; k += 4) {
        const __m256i frames = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[k]));
        // The multiply reads only the low word of each lane, so the left channel needs no masking
        // and the right one is just moved down.
        const __m256i channel[2] = {frames, _mm256_srli_epi64(frames, 32)};
        const __m256i falling = Falling(window, hop, k), rising = Rising(window, k);
        for (int c = 0; c < 2; ++c) {
            StoreLow(cur[c] + k, Q15(_mm256_mul_epi32(channel[c], falling)));
            StoreLow(next[c] + k, Q15(_mm256_mul_epi32(channel[c], rising)));
        }
    }
    return k;
}

TESSALUNE_AVX2 int OverlapAddLanes(StereoFrame* out, const int16_t* window, int hop, const int32_t* const cur[2],
                                   const int32_t* const last[2]) {
    int k = 0;
    for (; k + 4 <= hop; k += 4) {
        const __m256i falling = Falling(window, hop, k), rising = Rising(window, k);
        __m256i sum[2];
        for (int c = 0; c < 2; ++c) {
            sum[c] = Q15(_mm256_add_epi64(_mm256_mul_epi32(rising, Load4(cur[c] + k)),
                                          _mm256_mul_epi32(falling, Load4(last[c] + k))));
        }
        // Left results stay in the even words, right results move up into the odd ones, and mask
        // 0xAA interleaves them as stereo frames.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k]),
                            _mm256_blend_epi32(sum[0], _mm256_slli_epi64(sum[1], 32), 0xAA));
    }
    return k;
}

#endif

}  // namespace

// The transform passes the other buffer's first half as next, which leaves that buffer's second
// half intact for the overlap-add of the same hop.
void WindowHop(const StereoFrame* in, const int16_t* window, int hop, int32_t* const cur[2],
               int32_t* const next[2]) {
    int k = 0;
#if defined(__x86_64__)
    if (lanes::HasAvx2()) k = WindowLanes(in, window, hop, cur, next);
#endif
    WindowFrom(k, in, window, hop, cur, next);
}

// Each sample has by now been weighted twice by the same window value, so its two copies add to
// unity gain only if window[k]^2 + window[hop-1-k]^2 is one in Q15 terms.
void OverlapAddHop(StereoFrame* out, const int16_t* window, int hop, const int32_t* const cur[2],
                   const int32_t* const last[2]) {
    int k = 0;
#if defined(__x86_64__)
    if (lanes::HasAvx2()) k = OverlapAddLanes(out, window, hop, cur, last);
#endif
    OverlapAddFrom(k, out, window, hop, cur, last);
}

}  // namespace tessalune
