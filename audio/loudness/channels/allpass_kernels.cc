/*
 * Filters blocks of 32-bit samples through first- or second-order allpass sections. A section
 * struct loads coefficients and state, step() handles one sample and save() writes the state back,
 * so the next call with the same state array continues the signal. run() joins a section type to
 * strides fixed at compile time. RunAllpassSection reaches it through dispatch() from run-time
 * choices, while the extern "C" kernels each name one combination directly.
 */
#include "channels/allpass_kernels.h"

#include <cstdint>

#include "common/fixed_point.h"

using plenivox::wrap_add;
using plenivox::wrap_shl;

extern "C" {
const char D2ord[2] = {3, 2};
// In Q14 19760 stands for about 1.206, which a Q15 short could not hold.
const short D2coeff[6] = {763, 0, 19760, 4998, 12436, 1676};
}

namespace {

// floor(a * c / 65536) with a 48-bit intermediate.
inline int32_t mul16(int32_t a, int32_t c) {
    return static_cast<int32_t>(plenivox::mul_shift(a, c, 16));
}

struct FirstOrder {
    int32_t c, s;
    FirstOrder(const short* coeffs, const int* state) : c(coeffs[0]), s(state[0]) {}
    int32_t step(int32_t x) {
        // The coefficient is negated before the product, so the floor acts on the negative value:
        // s = 1 and c = 763 give -1, not 0.
        const int32_t w = wrap_add(x, mul16(s, -c));
        const int32_t next = wrap_shl(w, 2);
        // From a zero state with c = 763, inputs 16384 and 0 give 763 and then 16348: s is 65536
        // by then, so s >> 2 is 16384 and the product adds -36.
        const int32_t y = wrap_add(s >> 2, mul16(next, c));
        s = next;
        return y;
    }
    void save(int* state) const { state[0] = s; }
};

struct SecondOrder {
    int32_t c1, c2, s1, s2;
    SecondOrder(const short* coeffs, const int* state)
        : c1(coeffs[0]), c2(coeffs[1]), s1(state[0]), s2(state[1]) {}
    int32_t step(int32_t x) {
        const int32_t w = wrap_add(wrap_add(x, mul16(s2, -c2)), mul16(s1, -c1));
        const int32_t w4 = wrap_shl(w, 2);
        const int32_t y = wrap_add(wrap_add(s2 >> 2, mul16(s1, c1)), mul16(w4, c2));
        // Both old states have been used by now; s1 must move to s2 before w4 replaces it, or the
        // older node is lost.
        s2 = s1;
        s1 = w4;
        return y;
    }
    void save(int* state) const {
        state[0] = s1;
        state[1] = s2;
    }
};

// One section over `count` outputs, reading every InStride-th input and writing every
// OutStride-th output, averaging into the output when Add.
template <typename Section, int InStride, int OutStride, bool Add>
void run(int* out, const int* in, const short* coeffs, int* state, int count) {
    Section sec(coeffs, state);
    for (int i = 0; i < count; ++i) {
        // Each input is read before its output is written, so out == in works except with input
        // stride 1 and output stride 2, where out[2] is written at i = 1 before in[2] is read at i
        // = 2.
        const int32_t y = sec.step(in[i * InStride]);
        int& o = out[i * OutStride];
        // Add needs out already filled; halves round up, so 3 and 4 give 4, while -3 and -4 give
        // -3.
        o = Add ? wrap_add(wrap_add(o, y), 1) >> 1 : y;
    }
    sec.save(state);
}

template <typename Section>
void dispatch(plenivox::ApInput input, plenivox::ApOutput output, int* out, const int* in,
              const short* c, int* s, int n) {
    using plenivox::ApInput;
    using plenivox::ApOutput;
    const bool every = input == ApInput::kEvery;
    switch (output) {
        case ApOutput::kSet:
            return every ? run<Section, 1, 1, false>(out, in, c, s, n)
                         : run<Section, 2, 1, false>(out, in, c, s, n);
        case ApOutput::kEverySecond:
            return every ? run<Section, 1, 2, false>(out, in, c, s, n)
                         : run<Section, 2, 2, false>(out, in, c, s, n);
        case ApOutput::kAverage:
            return every ? run<Section, 1, 1, true>(out, in, c, s, n)
                         : run<Section, 2, 1, true>(out, in, c, s, n);
    }
}

}  // namespace

void plenivox::RunAllpassSection(bool first_order, ApInput input, ApOutput output, int* out,
                                 const int* in, const short* coeffs, int* state, int count) {
    if (first_order) {
        dispatch<FirstOrder>(input, output, out, in, coeffs, state, count);
    } else {
        dispatch<SecondOrder>(input, output, out, in, coeffs, state, count);
    }
}

extern "C" {

void Plenivox_SRC_all_Fs_ap_IIR1(int* out, const int* in, const short* c, int* s, int n) {
    run<FirstOrder, 1, 1, false>(out, in, c, s, n);
}
void Plenivox_SRC_all_Fs_ap_IIR1_down2(int* out, const int* in, const short* c, int* s, int n) {
    run<FirstOrder, 2, 1, false>(out, in, c, s, n);
}
// The words between the outputs stay untouched, so a second call on out + 1 can fill them.
void Plenivox_SRC_all_Fs_ap_IIR1_up2(int* out, const int* in, const short* c, int* s, int n) {
    run<FirstOrder, 1, 2, false>(out, in, c, s, n);
}
void Plenivox_SRC_all_Fs_ap_IIR1_down2_add(int* out, const int* in, const short* c, int* s, int n) {
    run<FirstOrder, 2, 1, true>(out, in, c, s, n);
}
void Plenivox_SRC_all_Fs_ap_biquad(int* out, const int* in, const short* c, int* s, int n) {
    run<SecondOrder, 1, 1, false>(out, in, c, s, n);
}
void Plenivox_SRC_all_Fs_ap_biquad_down2(int* out, const int* in, const short* c, int* s, int n) {
    run<SecondOrder, 2, 1, false>(out, in, c, s, n);
}
void Plenivox_SRC_all_Fs_ap_biquad_up2(int* out, const int* in, const short* c, int* s, int n) {
    run<SecondOrder, 1, 2, false>(out, in, c, s, n);
}
void Plenivox_SRC_all_Fs_ap_biquad_down2_add(int* out, const int* in, const short* c, int* s, int n) {
    run<SecondOrder, 2, 1, true>(out, in, c, s, n);
}
void Plenivox_SRC_all_Fs_ap_biquad_add(int* out, const int* in, const short* c, int* s, int n) {
    run<SecondOrder, 1, 1, true>(out, in, c, s, n);
}

}  // extern "C"
