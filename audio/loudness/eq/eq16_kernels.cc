/*
 * Adds the contribution of one peaking band at a time to 16-bit audio, so a cascade of calls can
 * start from the samples, accumulate in 32-bit words and finish saturated to 16 bits. The exported
 * band functions all lead to one template and differ in output role and arithmetic form. The
 * recursion memory lives in the caller's state, which must be carried from block to block for each
 * band. A last function crossfades two 32-bit stereo signals into 16 bits.
 */
#include "eq/eq16_kernels.h"

#include <algorithm>

#include "common/fixed_point.h"

using namespace plenivox;

namespace {

// The band of one 16-bit sample: the sample stands in for x' in the normal form (h held as a
// 16-bit value) and, shifted left by 4, for the masked input in the high-precision form
// (h truncated to 16 bits).
struct Band {
    int64_t c1, c2, h;
    bool precise;

    Band(const int* c, int gain, bool narrow) : precise(narrow) {
        if (narrow) {
            c1 = c[1];
            c2 = c[2];
            // Both forms bring h to the same scale: gain 4096 gives h = 8192 with c[0] = 2^29 here
            // and with c[0] = 8192 below. The product needs 64 bits, since 2^12 * 2^29 is 2^41.
            h = static_cast<int16_t>((int64_t{gain} * c[0]) >> 28);
        } else {
            // Only the low 16 bits survive the cast, so normal-form coefficients have to fit a
            // signed 16-bit word.
            c1 = static_cast<int16_t>(c[1]);
            c2 = static_cast<int16_t>(c[2]);
            h = static_cast<int16_t>((int64_t{gain} * static_cast<int16_t>(c[0])) >> 12);
        }
    }
    int32_t operator()(PeakingState& s, int16_t x) const {
        return precise ? peaking_precise(s, wrap_shl(x, 4), c1, c2, h)
                       : peaking_normal(s, x, c1, c2, h);
    }
};

// Output roles: what is written for the sample x, the accumulator word a and the band b.
enum class Role { kSampleToInt, kAccumulate, kAddToInt, kAddSaturate };

// Only the two adding roles read acc, so the others can pass null.
template <Role role, typename Out>
void band_kernel(Out* out, const short* in, const int* acc, const int* coeffs, int gain,
                 Plenivox_BQ_State* state, int frames, bool narrow) {
    if (frames <= 0) return;
    const Band band(coeffs, gain, narrow);
    const int channels = narrow ? 1 : 2;
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            // The stride is two words in both forms. The narrow form handles only the first word
            // of each pair: three frames touch words 0, 2 and 4, and the words between keep their
            // contents.
            const int k = 2 * i + ch;
            const int32_t b = band(state->channel[ch], in[k]);
            if constexpr (role == Role::kSampleToInt) out[k] = wrap_add(in[k], b);
            // Wrapping sums do not depend on the order of the bands, and an intermediate overflow
            // cancels out if the final sum fits.
            if constexpr (role == Role::kAccumulate) out[k] = wrap_add(out[k], b);
            if constexpr (role == Role::kAddToInt) out[k] = wrap_add(acc[k], b);
            if constexpr (role == Role::kAddSaturate) {
                // Summing in 64 bits lets the saturation see the true value: 40000 becomes 32767
                // instead of wrapping.
                out[k] = static_cast<short>(saturate16(int64_t{acc[k]} + b));
            }
        }
    }
}

}  // namespace

extern "C" {

void Plenivox_BQ_sh2int_acc(int* out, const short* in, const int* c, int g, Plenivox_BQ_State* s,
                            int n) {
    band_kernel<Role::kSampleToInt>(out, in, nullptr, c, g, s, n, false);
}
void Plenivox_BQ_int2int_acc(int* acc, const short* in, const int* c, int g, Plenivox_BQ_State* s,
                             int n) {
    band_kernel<Role::kAccumulate>(acc, in, nullptr, c, g, s, n, false);
}
// The output is still 32-bit, and acc is left unmodified unless it is also passed as out.
void Plenivox_BQ_int2sh_add(int* out, const short* in, const int* acc, const int* c, int g,
                            Plenivox_BQ_State* s, int n) {
    band_kernel<Role::kAddToInt>(out, in, acc, c, g, s, n, false);
}
void Plenivox_BQ_int2sh_add_sat(short* out, const short* in, const int* acc, const int* c, int g,
                                Plenivox_BQ_State* s, int n) {
    band_kernel<Role::kAddSaturate>(out, in, acc, c, g, s, n, false);
}
void Plenivox_BQ_narrow_sh2int_acc(int* out, const short* in, const int* c, int g,
                                   Plenivox_BQ_State* s, int n) {
    band_kernel<Role::kSampleToInt>(out, in, nullptr, c, g, s, n, true);
}
void Plenivox_BQ_narrow_int2int_acc(int* acc, const short* in, const int* c, int g,
                                    Plenivox_BQ_State* s, int n) {
    band_kernel<Role::kAccumulate>(acc, in, nullptr, c, g, s, n, true);
}
void Plenivox_BQ_narrow_int2sh_add(int* out, const short* in, const int* acc, const int* c, int g,
                                   Plenivox_BQ_State* s, int n) {
    band_kernel<Role::kAddToInt>(out, in, acc, c, g, s, n, true);
}
void Plenivox_BQ_narrow_int2sh_add_sat(short* out, const short* in, const int* acc, const int* c,
                                       int g, Plenivox_BQ_State* s, int n) {
    band_kernel<Role::kAddSaturate>(out, in, acc, c, g, s, n, true);
}

// Fades from a32 to b32: the weight of a32 is w/2048 and drops by one per frame until it reaches
// 0, where only b32 remains. The starting weight should not exceed 2048, or b32 gets a negative
// factor.
void Plenivox_EQ_Add_Two_Samples(short* out16, const int* a32, const int* b32, int weight,
                                 int frames) {
    int64_t w = std::max(weight, 0);
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            const int k = 2 * i + ch;
            // The shift by 5, the weight and the final shift by 16 give unity at 2048. With w =
            // 512, a = 1000 and b = 2000 the parts are 250 and 1500, so 1750 is written. Inputs
            // must stay below 2^26 in magnitude, or the first shift wraps.
            const int64_t a = int64_t{wrap_shl(a32[k], 5)} * w;
            const int64_t b = int64_t{wrap_shl(b32[k], 5)} * (2048 - w);
            out16[k] = static_cast<short>(saturate16((a >> 16) + (b >> 16)));
        }
        // Stepping once per frame, outside the channel loop, keeps both channels at the same
        // weight.
        if (w > 0) --w;
    }
}

}  // extern "C"
