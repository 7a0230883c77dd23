// Band power of a spectrum over one band's bins: the portable form, and four bins per AVX2
// step where every term is small enough for the sum to need no saturation.
#include <algorithm>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/cpu_features.h"
#include "multiband/band_weights.h"

namespace plenivox {
namespace {

// Every term is non-negative: |X|^2 is at most 2^63 and the squared weight at most 2^15, so
// the product fits 78 bits and the shifted term 63; the running sum, at most INT64_MAX before
// a term is added, fits 64 unsigned bits and saturates to INT64_MAX.
int64_t PortableBandPower(const ComplexInt* spectrum, const BandSpan& band) {
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    uint64_t power = 0;
    for (int k = band.first; k <= band.last; ++k) {
        const int64_t w = band.weights[k - band.first];
        const auto weight = static_cast<uint64_t>((w * w) >> 15);
        const auto square = [](int32_t v) { return static_cast<uint64_t>(int64_t{v} * v); };
        const uint64_t magnitude = square(spectrum[k].re) + square(spectrum[k].im);
        const auto term =
                static_cast<uint64_t>((static_cast<unsigned __int128>(magnitude) * weight) >> 15);
        power = std::min(power + term, kMax);
    }
    return static_cast<int64_t>(power);
}

#if defined(__x86_64__)

// Terms below 2^55 over at most 2^8 bins sum below 2^63: no saturation, any order.
constexpr int kSmallTermBits = 55;
constexpr int kMaxBins = 256;

// Four bins' terms: with |X|^2 = h 2^32 + l and the squared weight w below 2^16,
// (|X|^2 w) >> 15 = ((h w) << 17) + ((l w) >> 15) exactly, both parts within 64 bits.
__attribute__((target("avx2"))) inline __m256i Terms(const ComplexInt* x, const int16_t* w) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
    const __m256i im = _mm256_srli_epi64(v, 32);
    const __m256i magnitude = _mm256_add_epi64(_mm256_mul_epi32(v, v), _mm256_mul_epi32(im, im));
    const __m256i wide = _mm256_cvtepi16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w)));
    const __m256i weight = _mm256_srli_epi64(_mm256_mul_epi32(wide, wide), 15);
    const __m256i high = _mm256_mul_epu32(_mm256_srli_epi64(magnitude, 32), weight);
    const __m256i low = _mm256_mul_epu32(magnitude, weight);
    return _mm256_add_epi64(_mm256_slli_epi64(high, 17), _mm256_srli_epi64(low, 15));
}

// False when some term is too large for the unsaturated sum; the caller then runs the
// portable form.
__attribute__((target("avx2"))) bool LaneBandPower(const ComplexInt* spectrum,
                                                   const BandSpan& band, int64_t& power) {
    const int bins = band.last - band.first + 1;
    if (bins > kMaxBins) return false;
    const ComplexInt* x = spectrum + band.first;
    __m256i sum = _mm256_setzero_si256(), bits = sum;
    int k = 0;
    for (; k + 4 <= bins; k += 4) {
        const __m256i t = Terms(x + k, band.weights + k);
        sum = _mm256_add_epi64(sum, t);
        bits = _mm256_or_si256(bits, t);
    }
    alignas(32) uint64_t lanes[4], flags[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(flags), bits);
    uint64_t total = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    uint64_t large = flags[0] | flags[1] | flags[2] | flags[3];
    if (k < bins) {
        const BandSpan rest{band.first + k, band.last, band.weights + k};
        const auto tail = static_cast<uint64_t>(PortableBandPower(spectrum, rest));
        total += tail;
        large |= tail;
    }
    if (large >> kSmallTermBits) return false;
    power = static_cast<int64_t>(total);
    return true;
}

const bool kVectorUnit = cpu_has_avx2();

#else

constexpr bool kVectorUnit = false;
bool LaneBandPower(const ComplexInt*, const BandSpan&, int64_t&) { return false; }

#endif

}  // namespace

int64_t BandPower(const ComplexInt* spectrum, const BandSpan& band) {
    int64_t power;
    if (kVectorUnit && LaneBandPower(spectrum, band, power)) return power;
    return PortableBandPower(spectrum, band);
}

}  // namespace plenivox
