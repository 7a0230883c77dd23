// Symmetric FIR kernels: the coefficient symmetry halves the products, each pair of samples
// equally far from the centre being summed (32-bit, wrap-around) before its multiplication.
#include "fir_kernels.h"

#include <cstdint>

#include "vector_kernels.h"
#include "fir_symmetric.h"

namespace {

constexpr int kShift = AUDIO_KERNEL_FIR_SHIFT;
static_assert(kShift > 0 && kShift < 32, "the FIR narrows by a shift of 1..31 bits");

// The vector build where the machine has it, else the portable one; identical results.
template <int InStride, int OutStride>
void fir(int* out, const int* in, const int* coeffs, int taps, int count) {
    if (audio_kernels::vector_fir(kShift, InStride, OutStride, out, in, coeffs, taps, count)) return;
    audio_kernels::symmetric_fir<kShift, InStride, OutStride>(out, in, coeffs, taps, count);
}

}  // namespace

extern "C" {

void AUDIO_KERNEL_FIR_MONO(int* out, const int* in, const int* coeffs, int taps, int count) {
    fir<1, 1>(out, in, coeffs, taps, count);
}

#ifdef AUDIO_KERNEL_FIR_STEREO
void AUDIO_KERNEL_FIR_STEREO(int* out, const int* in, const int* coeffs, int taps, int count) {
    fir<2, 2>(out, in, coeffs, taps, count);
    fir<2, 2>(out + 1, in + 1, coeffs, taps, count);
}
#endif

#ifdef AUDIO_KERNEL_FIR_MONO_EVEN
void AUDIO_KERNEL_FIR_MONO_EVEN(int* out, const int* in, const int* coeffs, int taps,
                                int count) {
    fir<1, 2>(out, in, coeffs, taps, count);
}
#endif

}  // extern "C"
