// Symmetric FIR kernels: the coefficient symmetry halves the products, each pair of samples
// equally far from the centre being summed (32-bit, wrap-around) before its multiplication.
#include "fir_kernels.h"

#include <cstdint>

namespace {

constexpr int kShift = AUDIO_KERNEL_FIR_SHIFT;
static_assert(kShift > 0 && kShift < 32, "the FIR narrows by a shift of 1..31 bits");

// One filter over `count` outputs; input and output samples are `in_stride` and `out_stride`
// words apart (2 for one channel of interleaved stereo).
template <int InStride, int OutStride>
void symmetric_fir(int* out, const int* in, const int* coeffs, int taps, int count) {
    if (taps < 2 || count <= 0) return;
    const int half = taps / 2;
    for (int n = 0; n < count; ++n) {
        const int* lo = in + n * InStride;
        const int* hi = in + (n + taps - 2) * InStride;
        // Unsigned so that sums beyond 64 bits wrap instead of being undefined; the bits kept
        // below are the same as those of the signed sum.
        uint64_t acc = 0;
        for (int k = 0; k < half; ++k) {
            const uint32_t pair = static_cast<uint32_t>(lo[k * InStride]) +
                                  static_cast<uint32_t>(hi[-k * InStride]);
            acc += static_cast<uint64_t>(static_cast<int64_t>(coeffs[k]) *
                                         static_cast<int32_t>(pair));
        }
        const int64_t rounded =
                static_cast<int64_t>(acc + (uint64_t{1} << (kShift - 1))) >> kShift;
        out[n * OutStride] = static_cast<int32_t>(static_cast<uint32_t>(rounded));
    }
}

}  // namespace

extern "C" {

void AUDIO_KERNEL_FIR_MONO(int* out, const int* in, const int* coeffs, int taps, int count) {
    symmetric_fir<1, 1>(out, in, coeffs, taps, count);
}

#ifdef AUDIO_KERNEL_FIR_STEREO
void AUDIO_KERNEL_FIR_STEREO(int* out, const int* in, const int* coeffs, int taps, int count) {
    symmetric_fir<2, 2>(out, in, coeffs, taps, count);
    symmetric_fir<2, 2>(out + 1, in + 1, coeffs, taps, count);
}
#endif

#ifdef AUDIO_KERNEL_FIR_MONO_EVEN
void AUDIO_KERNEL_FIR_MONO_EVEN(int* out, const int* in, const int* coeffs, int taps,
                                int count) {
    symmetric_fir<1, 2>(out, in, coeffs, taps, count);
}
#endif

}  // extern "C"
