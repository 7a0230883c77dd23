// Four bins per AVX2 register, one bin in each 64-bit lane. The scalar code works in 64-bit
// integers; here every value that fits 32 bits lives in the low word of its lane, where
// _mm256_mul_epi32 reads it as a signed factor and forms the full 64-bit product. Two facts
// keep the results identical:
//  - an arithmetic shift right by s <= 32 and a logical one agree in the low 32 bits of the
//    result, so a product shifted back into 32 bits needs no sign handling (Low32Shift);
//  - where a value may really need more than 32 bits (the reciprocal, the predicted bin, the
//    incoherent share), the lanes keep all 64 bits and shift arithmetically (Shift64).
// The floor of log2 (for the normalisations) comes from the exponent of the value converted
// to double, which is exact for 32-bit integers.
#include "common/stereo_lanes.h"
#include "wind/wind_bins.h"
#include "wind/wind_math.h"
#include "wind/wind_nr_data.h"

#if defined(__x86_64__)


namespace tessalune::wind {

namespace {

TESSALUNE_AVX2 inline __m256i Set(int64_t v) { return _mm256_set1_epi64x(v); }
TESSALUNE_AVX2 inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }
TESSALUNE_AVX2 inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi64(a, b); }
// Signed product of the low words.
TESSALUNE_AVX2 inline __m256i Mul(__m256i a, __m256i b) { return _mm256_mul_epi32(a, b); }
// Product of two 64-bit lanes, modulo 2^64 (as the scalar code's int64 product).
TESSALUNE_AVX2 inline __m256i Mul64(__m256i a, __m256i b) {
    const __m256i cross = Add(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), b),
                              _mm256_mul_epu32(a, _mm256_srli_epi64(b, 32)));
    return Add(_mm256_mul_epu32(a, b), _mm256_slli_epi64(cross, 32));
}
// v >> s (arithmetic) in the low word, for s <= 32 and a result that fits 32 bits.
template <int S>
TESSALUNE_AVX2 inline __m256i Low32Shift(__m256i v) {
    static_assert(S <= 32);
    return _mm256_srli_epi64(v, S);
}
// (v + 2^(s-1)) >> s, the low word as Low32Shift.
template <int S>
TESSALUNE_AVX2 inline __m256i Low32Round(__m256i v) {
    return Low32Shift<S>(Add(v, Set(int64_t{1} << (S - 1))));
}
// v >> s (arithmetic) on all 64 bits: bias to unsigned, shift, unbias.
template <int S>
TESSALUNE_AVX2 inline __m256i Shift64(__m256i v) {
    const __m256i bias = Set(INT64_MIN);
    return Sub(_mm256_srli_epi64(_mm256_xor_si256(v, bias), S), Set(int64_t{1} << (63 - S)));
}
// The low word sign-extended to the whole lane.
TESSALUNE_AVX2 inline __m256i Widen(__m256i v) {
    const __m256i sign = _mm256_shuffle_epi32(_mm256_srai_epi32(v, 31), _MM_SHUFFLE(2, 2, 0, 0));
    return _mm256_blend_epi32(v, sign, 0xAA);
}
TESSALUNE_AVX2 inline __m256i Max64(__m256i a, __m256i b) {
    return _mm256_blendv_epi8(b, a, _mm256_cmpgt_epi64(a, b));
}
TESSALUNE_AVX2 inline __m256i Min64(__m256i a, __m256i b) {
    return _mm256_blendv_epi8(a, b, _mm256_cmpgt_epi64(a, b));
}
// floor(log2(v)) of each low word taken as unsigned and nonzero (2^31 included, which the
// signed conversion sees as -2^31 with the same exponent).
TESSALUNE_AVX2 inline __m256i Log2(__m256i v) {
    const __m128i words = _mm256_castsi256_si128(
            _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
    const __m256i bits = _mm256_castpd_si256(_mm256_cvtepi32_pd(words));
    return Sub(_mm256_and_si256(_mm256_srli_epi64(bits, 52), Set(0x7FF)), Set(1023));
}

// Four int32 values, sign-extended into the lanes.
TESSALUNE_AVX2 inline __m256i Load32(const int32_t* p) {
    return _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
TESSALUNE_AVX2 inline __m256i Load16(const int16_t* p) {
    return _mm256_cvtepi16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
// The low 16 bits of each lane's low word (the scalar code's int16_t conversion).
TESSALUNE_AVX2 inline void Store16(int16_t* p, __m256i v) {
    const __m256i words = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    const __m128i halves = _mm_shuffle_epi8(_mm256_castsi256_si128(words),
                                            _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), halves);
}
// Four complex bins: real and imaginary parts sign-extended into the lanes of two registers.
TESSALUNE_AVX2 inline void LoadBins(const ComplexInt* p, __m256i& re, __m256i& im) {
    const __m256i v = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                                  _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    re = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v));
    im = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1));
}
TESSALUNE_AVX2 inline void StoreBins(ComplexInt* p, __m256i re, __m256i im) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                        _mm256_blend_epi32(re, _mm256_slli_epi64(im, 32), 0xAA));
}

// Reciprocal() of wind_math.h: about 2^34 / p, all 64 bits, for p > 0 in the low words.
TESSALUNE_AVX2 inline __m256i Reciprocal4(__m256i p) {
    const __m256i m = Log2(p);
    const __m256i x = _mm256_srli_epi64(_mm256_sllv_epi64(p, Sub(Set(63), m)), 44);
    __m256i y = Add(Set(kDivApxCoeffs[1]), Low32Shift<19>(Mul(Set(kDivApxCoeffs[0]), x)));
    y = Add(Set(kDivApxCoeffs[2]), Low32Shift<19>(Mul(x, y)));
    y = Add(Set(kDivApxCoeffs[3]), Low32Shift<19>(Mul(x, y)));
    return _mm256_srlv_epi64(_mm256_slli_epi64(Widen(y), 19), m);
}

// SuppressionCurve() of wind_math.h for 0 <= x < 2^31: the segment is the number of limits
// below x, its slope and offset are picked from registers.
TESSALUNE_AVX2 inline __m256i Curve4(__m256i x) {
    __m256i segment = _mm256_setzero_si256();
    for (int32_t limit : kCurveLimits) segment = Sub(segment, _mm256_cmpgt_epi64(x, Set(limit)));
    const __m256i slopes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kCurveSlopes));
    const __m256i offsets = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kCurveOffsets));
    const __m256i slope = _mm256_permutevar8x32_epi32(slopes, segment);
    const __m256i offset = _mm256_permutevar8x32_epi32(offsets, segment);
    const __m256i f = _mm256_add_epi32(Low32Round<16>(Mul(_mm256_add_epi32(x, x), slope)), offset);
    return _mm256_max_epi32(f, _mm256_set1_epi32(33));
}

// BinGain() of wind_bins.cc.
TESSALUNE_AVX2 inline __m256i Gain4(__m256i power, __m256i crossMag, __m256i allowance, __m256i boost) {
    const __m256i excess = Max64(Sub(power, crossMag), _mm256_setzero_si256());
    const __m256i shared = Shift64<11>(Mul(Min64(crossMag, power), allowance));
    const __m256i incoherent = Add(excess, shared);
    const __m256i share = Shift64<19>(Mul64(incoherent, Reciprocal4(power)));
    const __m256i q = Min64(Max64(share, _mm256_setzero_si256()), Set(32768));
    const __m256i positive = _mm256_cmpgt_epi64(power, _mm256_setzero_si256());
    const __m256i q_or_floor = _mm256_blendv_epi8(Set(32), q, positive);
    return Curve4(Low32Shift<15>(Mul(boost, q_or_floor)));
}

// UnitVector() of wind_math.h: Q14 unit vectors of (re, im) given in the low words.
TESSALUNE_AVX2 inline void Unit4(__m256i re, __m256i im, __m256i& ure, __m256i& uim) {
    re = Widen(re);
    im = Widen(im);
    const __m256i big = _mm256_max_epu32(_mm256_abs_epi32(re), _mm256_abs_epi32(im));
    const __m256i z = Sub(Set(31), Log2(big));
    const __m256i r64 = Low32Shift<17>(_mm256_sllv_epi64(re, z));
    const __m256i i64 = Low32Shift<17>(_mm256_sllv_epi64(im, z));
    const __m256i l = Low32Shift<16>(Add(Mul(r64, r64), Mul(i64, i64)));
    const __m256i t1 = Low32Round<16>(Mul(Set(-880), l));
    const __m256i t2 = Low32Round<16>(Mul(_mm256_slli_epi32(_mm256_add_epi32(t1, _mm256_set1_epi32(986)), 4), l));
    const __m256i t3 = Low32Round<16>(Mul(_mm256_slli_epi32(_mm256_sub_epi32(t2, _mm256_set1_epi32(6289)), 4), l));
    const __m256i r = _mm256_add_epi32(t3, _mm256_set1_epi32(20934));
    const __m256i zero = _mm256_cmpeq_epi64(_mm256_or_si256(re, im), _mm256_setzero_si256());
    ure = _mm256_blendv_epi8(Low32Round<14>(Mul(r, r64)), Set(16384), zero);
    uim = _mm256_blendv_epi8(Low32Round<14>(Mul(r, i64)), _mm256_setzero_si256(), zero);
}

// Blend() of wind_bins.cc for bins k .. k + 3 of one channel with gains g.
TESSALUNE_AVX2 inline void Blend4(const BinChannel& c, int k, __m256i g) {
    __m256i re, im, oRe, oIm;
    LoadBins(c.bins + k, re, im);
    LoadBins(c.out + k, oRe, oIm);
    const __m256i bRe = Low32Shift<15>(Mul(re, g));
    const __m256i bIm = Low32Shift<15>(Mul(im, g));
    const __m256i w = _mm256_srai_epi32(_mm256_sub_epi32(_mm256_set1_epi32(32768), g), 1);
    const __m256i u1r = Load16(c.u1re + k), u1i = Load16(c.u1im + k);
    const __m256i u2r = Load16(c.u2re + k), u2i = Load16(c.u2im + k);
    const __m256i advRe = _mm256_add_epi32(Low32Round<14>(Mul(u1r, u2r)), Low32Round<14>(Mul(u1i, u2i)));
    const __m256i advIm = _mm256_add_epi32(Low32Round<14>(Mul(u1i, u2r)),
                                           Low32Round<14>(Mul(_mm256_sub_epi32(_mm256_setzero_si256(), u1r), u2i)));
    // The predictions may pass 32 bits; the blend needs them modulo 2^48 only (its result is
    // bits 16..47 of a product with them), which the logical shift keeps.
    const __m256i predRe = _mm256_srli_epi64(Sub(Mul(oRe, advRe), Mul(oIm, advIm)), 14);
    const __m256i predIm = _mm256_srli_epi64(Add(Mul(oRe, advIm), Mul(oIm, advRe)), 14);
    const __m256i keep = _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(32768), w), 1);
    const __m256i carry = Widen(_mm256_add_epi32(w, w));  // all 64 bits take part in Mul64
    const __m256i outRe = _mm256_add_epi32(Low32Round<16>(Mul(keep, bRe)), Low32Round<16>(Mul64(carry, predRe)));
    const __m256i outIm = _mm256_add_epi32(Low32Round<16>(Mul(keep, bIm)), Low32Round<16>(Mul64(carry, predIm)));
    StoreBins(c.bins + k, outRe, outIm);
    StoreBins(c.out + k, outRe, outIm);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c.u2re + k), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.u1re + k)));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c.u2im + k), _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.u1im + k)));
    __m256i ure, uim;
    Unit4(bRe, bIm, ure, uim);
    Store16(c.u1re + k, ure);
    Store16(c.u1im + k, uim);
}

TESSALUNE_AVX2 void Lanes(const int32_t* xRe, const int32_t* xIm, int32_t allowance, const BinChannel& left,
                     const BinChannel& right, int count) {
    const __m256i allow = Set(allowance);
    for (int k = 0; k < count; k += 4) {
        // MagnitudeEstimate(): the parts' magnitudes as unsigned words (2^31 included).
        const __m256i a = _mm256_abs_epi32(Load32(xRe + k)), b = _mm256_abs_epi32(Load32(xIm + k));
        const __m256i big = _mm256_max_epu32(a, b), small = _mm256_min_epu32(a, b);
        const __m256i crossMag = Widen(Low32Shift<15>(Add(_mm256_mul_epu32(big, Set(kAbsCoeff[0])),
                                                          _mm256_mul_epu32(small, Set(kAbsCoeff[1])))));
        const __m256i bin = Add(Set(k), _mm256_setr_epi64x(0, 1, 2, 3));
        const __m256i boost = _mm256_max_epi32(_mm256_sub_epi32(Set(kBinBoost0), Mul(bin, Set(kBinBoostStep))),
                                               Set(kBinBoostMin));
        Blend4(left, k, Gain4(Load32(left.power + k), crossMag, allow, boost));
        Blend4(right, k, Gain4(Load32(right.power + k), crossMag, allow, boost));
    }
}

}  // namespace

bool HasBinLanes() { return lanes::HasAvx2(); }

void SuppressBinLanes(const int32_t* xRe, const int32_t* xIm, int32_t allowance, BinChannel left,
                      BinChannel right, int count) {
    if (HasBinLanes()) Lanes(xRe, xIm, allowance, left, right, count);
}

}  // namespace tessalune::wind

#else

namespace tessalune::wind {
bool HasBinLanes() { return false; }
void SuppressBinLanes(const int32_t*, const int32_t*, int32_t, BinChannel, BinChannel, int) {}
}  // namespace tessalune::wind

#endif
