// The symmetric FIR filter written once for the portable and the vector builds.
#pragma once

#include <cstdint>

namespace audio_kernels __attribute__((visibility("hidden"))) {

template <int Shift>
inline int32_t fir_narrow(uint64_t acc) {
    const int64_t rounded = static_cast<int64_t>(acc + (uint64_t{1} << (Shift - 1))) >> Shift;
    return static_cast<int32_t>(static_cast<uint32_t>(rounded));
}

// c * (a + b) with the pair summed in 32 bits (wrap-around) and the product in 64. The sum
// is unsigned so that accumulations beyond 64 bits wrap instead of being undefined; the bits
// kept are those of the signed sum.
inline uint64_t fir_term(int64_t c, int a, int b) {
    const uint32_t pair = static_cast<uint32_t>(a) + static_cast<uint32_t>(b);
    return static_cast<uint64_t>(c * static_cast<int32_t>(pair));
}

// `count` outputs narrowed by `Shift`; input and output samples are InStride and OutStride
// words apart (2 for one channel of interleaved stereo). Whole blocks of eight outputs keep
// one sum per output, which the compiler holds in vector registers; the rest go one by one.
template <int Shift, int InStride, int OutStride>
void symmetric_fir(int* out, const int* in, const int* coeffs, int taps, int count) {
    if (taps < 2 || count <= 0) return;
    constexpr int kBlock = 8;
    const int half = taps / 2;
    int n0 = 0;
    for (; n0 + kBlock <= count; n0 += kBlock) {
        uint64_t acc[kBlock] = {};
        for (int k = 0; k < half; ++k) {
            const int* lo = in + (n0 + k) * InStride;
            const int* hi = in + (n0 + taps - 2 - k) * InStride;
            for (int j = 0; j < kBlock; ++j) acc[j] += fir_term(coeffs[k], lo[j * InStride], hi[j * InStride]);
        }
        for (int j = 0; j < kBlock; ++j) out[(n0 + j) * OutStride] = fir_narrow<Shift>(acc[j]);
    }
    for (; n0 < count; ++n0) {
        uint64_t acc = 0;
        for (int k = 0; k < half; ++k) {
            acc += fir_term(coeffs[k], in[(n0 + k) * InStride], in[(n0 + taps - 2 - k) * InStride]);
        }
        out[n0 * OutStride] = fir_narrow<Shift>(acc);
    }
}

}  // namespace audio_kernels
