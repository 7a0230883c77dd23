// Left and right in the two 64-bit lanes of one SSE register, each value in the low word of its
// lane: the signed 32 x 32 -> 64 lane multiply reads exactly those words, so a stereo pair of
// fixed-point recursions runs as one. Functions built for SSE4.1 are marked with
// TESSALUNE_SSE41 and run only when HasSse41() says the CPU has it; those built for AVX2 are
// marked TESSALUNE_AVX2 and run only when HasAvx2() says so.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>

#define TESSALUNE_SSE41 __attribute__((target("sse4.1")))
#define TESSALUNE_AVX2 __attribute__((target("avx2")))

namespace tessalune::lanes {

inline bool HasSse41() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse4.1") != 0;
    }();
    return has;
}

inline bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

TESSALUNE_SSE41 inline __m128i Pair(int32_t left, int32_t right) { return _mm_set_epi32(0, right, 0, left); }
TESSALUNE_SSE41 inline int32_t Left(__m128i v) { return _mm_cvtsi128_si32(v); }
TESSALUNE_SSE41 inline int32_t Right(__m128i v) { return _mm_extract_epi32(v, 2); }

// One interleaved frame (left, right) into the low words of the two lanes, and back.
TESSALUNE_SSE41 inline __m128i LoadFrame(const int32_t* frame) {
    return _mm_shuffle_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(frame)), _MM_SHUFFLE(1, 1, 0, 0));
}
TESSALUNE_SSE41 inline void StoreFrame(int32_t* frame, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(frame), _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 0, 2, 0)));
}
// The high word of each lane moved to its low word.
TESSALUNE_SSE41 inline __m128i HighWords(__m128i v) { return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 1, 1)); }

}  // namespace tessalune::lanes

#endif
