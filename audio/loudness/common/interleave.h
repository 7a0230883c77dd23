// Splitting interleaved stereo into two channel buffers and joining them again, four frames a
// step in SSE2 registers (every x86-64 CPU has them): a plain loop over frames[i][c] is left
// scalar by the optimiser, and the playback road does both once per block.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace plenivox {

inline void Deinterleave(int32_t* first, int32_t* second, const int32_t (*in)[2], int frames) {
    int i = 0;
#if defined(__x86_64__)
    for (; i + 4 <= frames; i += 4) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i])));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in[i + 2])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first + i),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + i),
                         _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    }
#endif
    for (; i < frames; ++i) {
        first[i] = in[i][0];
        second[i] = in[i][1];
    }
}

inline void Interleave(int32_t (*out)[2], const int32_t* first, const int32_t* second, int frames) {
    int i = 0;
#if defined(__x86_64__)
    for (; i + 4 <= frames; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[i]), _mm_unpacklo_epi32(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[i + 2]), _mm_unpackhi_epi32(a, b));
    }
#endif
    for (; i < frames; ++i) {
        out[i][0] = first[i];
        out[i][1] = second[i];
    }
}

}  // namespace plenivox
