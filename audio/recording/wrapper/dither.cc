#include "wrapper/dither.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tessalune {
namespace {

constexpr int16_t kDitherSeed = static_cast<int16_t>(0x8EDE);
int16_t g_dither = kDitherSeed;

// A 16-bit Galois shift register: doubles the value, folding the feedback taps (45) in when the
// top bit falls out. Its period is 65535.
int16_t Step(int16_t d) {
    return static_cast<int16_t>(d < 0 ? ((2 * d) ^ 45) : 2 * d);
}

// Four steps at once: the register is linear, so the top nibble's feedback can be tabulated
// (the taps never reach the top nibble within four steps).
struct FourSteps {
    int16_t feedback[16];
    constexpr FourSteps() : feedback{} {
        for (int nib = 0; nib < 16; ++nib) {
            int32_t d = nib << 12;
            for (int i = 0; i < 4; ++i) d = (d & 0x8000) ? (((d << 1) ^ 45) & 0xFFFF) : ((d << 1) & 0xFFFF);
            feedback[nib] = static_cast<int16_t>(d);
        }
    }
};
constexpr FourSteps kFourSteps;

int16_t Step4(int16_t d) {
    const uint16_t u = static_cast<uint16_t>(d);
    return static_cast<int16_t>(static_cast<uint16_t>(u << 4) ^
                                static_cast<uint16_t>(kFourSteps.feedback[u >> 12]));
}

// Dither for the next n values: value i takes the generator's (i + 1)-th next value. Four
// interleaved runs of the generator, each advanced four steps at a time, keep the register's
// serial dependency short.
void NextDitherSerial(int16_t* d, int n) {
    int16_t d0 = Step(g_dither);
    int16_t d1 = Step(d0);
    int16_t d2 = Step(d1);
    int16_t d3 = Step(d2);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        d[i] = d0;
        d[i + 1] = d1;
        d[i + 2] = d2;
        d[i + 3] = d3;
        d0 = Step4(d0);
        d1 = Step4(d1);
        d2 = Step4(d2);
        d3 = Step4(d3);
    }
    const int16_t tail[3] = {d0, d1, d2};
    for (int j = 0; i < n; ++i, ++j) d[i] = tail[j];
    g_dither = d[n - 1];
}

#if defined(__x86_64__)

// Eight steps at once: the low byte moves up to the top, and the top byte falls out with
// feedback that never reaches bit 15 within the eight steps (taps below bit 6, moved up at
// most seven places). The register is linear over GF(2), so that feedback is the XOR of the
// feedback of the top byte's two nibbles, each a 16-entry table: small enough for one byte
// shuffle per table and result byte.
struct EightSteps {
    uint8_t low[2][16];   // [low byte, high byte] of the feedback of the top byte's low nibble
    uint8_t high[2][16];  // ... and of its high nibble
    constexpr EightSteps() : low{}, high{} {
        for (int nib = 0; nib < 16; ++nib) {
            const auto eight = [](int32_t d) {
                for (int i = 0; i < 8; ++i) d = (d & 0x8000) ? (((d << 1) ^ 45) & 0xFFFF) : ((d << 1) & 0xFFFF);
                return d;
            };
            const int32_t fl = eight(nib << 8), fh = eight(nib << 12);
            low[0][nib] = static_cast<uint8_t>(fl & 0xFF);
            low[1][nib] = static_cast<uint8_t>(fl >> 8);
            high[0][nib] = static_cast<uint8_t>(fh & 0xFF);
            high[1][nib] = static_cast<uint8_t>(fh >> 8);
        }
    }
};
constexpr EightSteps kEightSteps;

#define TESSALUNE_SSSE3 __attribute__((target("ssse3")))

TESSALUNE_SSSE3 inline __m128i Table(const uint8_t* t) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
}

// Eight consecutive generator values per register, each lane advanced eight steps per store.
TESSALUNE_SSSE3 void NextDitherLanes(int16_t* d, int n) {
    alignas(16) int16_t first[8];
    first[0] = Step(g_dither);
    for (int i = 1; i < 8; ++i) first[i] = Step(first[i - 1]);
    const __m128i lowLo = Table(kEightSteps.low[0]), lowHi = Table(kEightSteps.low[1]);
    const __m128i highLo = Table(kEightSteps.high[0]), highHi = Table(kEightSteps.high[1]);
    const __m128i nibble = _mm_set1_epi16(0x0F);
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(first));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
        // Nibble indices in the low byte of each word, zero (whose feedback is zero) in the high.
        const __m128i nl = _mm_and_si128(_mm_srli_epi16(v, 8), nibble);
        const __m128i nh = _mm_srli_epi16(v, 12);
        const __m128i lo = _mm_xor_si128(_mm_shuffle_epi8(lowLo, nl), _mm_shuffle_epi8(highLo, nh));
        const __m128i hi = _mm_xor_si128(_mm_shuffle_epi8(lowHi, nl), _mm_shuffle_epi8(highHi, nh));
        v = _mm_xor_si128(_mm_slli_epi16(v, 8), _mm_xor_si128(lo, _mm_slli_epi16(hi, 8)));
    }
    alignas(16) int16_t tail[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(tail), v);
    std::copy(tail, tail + (n - i), d + i);
    g_dither = d[n - 1];
}

const bool kDitherLanes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

void NextDither(int16_t* d, int n) {
    if (kDitherLanes) {
        NextDitherLanes(d, n);
    } else {
        NextDitherSerial(d, n);
    }
}

#else

void NextDither(int16_t* d, int n) { NextDitherSerial(d, n); }

#endif

// (v + t) >> s with a 64-bit sum, for t = (d >> drop) + 2^(s-1). Written as
// (v >> s) + (((v mod 2^s) + t) >> s), which is the same floor division, every term fits in
// 32 bits for s <= 16, so four values go through one SSE2 register at a time.
void ShiftWithDither(int32_t* values, const int16_t* d, int n, int s, int drop) {
    const int32_t half = int32_t{1} << (s - 1);
    int i = 0;
#if defined(__x86_64__)
    if (s <= 16) {
        const __m128i mask = _mm_set1_epi32((int32_t{1} << s) - 1);
        const __m128i halfs = _mm_set1_epi32(half);
        const __m128i sh = _mm_cvtsi32_si128(s);
        const __m128i dropBits = _mm_cvtsi32_si128(16 + drop);
        for (; i + 4 <= n; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
            // Four dither values sign-extended to 32 bits and shifted right by drop in one step.
            const __m128i dd = _mm_sra_epi32(
                _mm_unpacklo_epi16(_mm_setzero_si128(), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + i))), dropBits);
            const __m128i low = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(v, mask), dd), halfs);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(values + i),
                             _mm_add_epi32(_mm_sra_epi32(v, sh), _mm_sra_epi32(low, sh)));
        }
    }
#endif
    for (; i < n; ++i) values[i] = static_cast<int32_t>((static_cast<int64_t>(values[i]) + (d[i] >> drop) + half) >> s);
}

}  // namespace

void DitheredShift(int32_t* values, int n, int s) {
    if (s < 0) {
        for (int i = 0; i < n; ++i) values[i] = static_cast<int32_t>(static_cast<uint32_t>(values[i]) << -s);
        return;
    }
    if (s == 0 || n <= 0) return;
    const int drop = s < 12 ? 12 - s : 0;
    constexpr int kChunk = 256;
    int16_t d[kChunk];
    for (int at = 0; at < n; at += kChunk) {
        const int m = n - at < kChunk ? n - at : kChunk;
        NextDither(d, m);
        ShiftWithDither(values + at, d, m, s, drop);
    }
}

void ResetDither() {
    g_dither = kDitherSeed;
}

}  // namespace tessalune
