// Codec mathematics on the basic operators: rounding shift, long division, and base-2 and
// base-10 logarithms and powers (logarithms in Q26, linear values as Q31 fractions).
#include <cstdio>

#include "fixedpoint/basic_op.h"

namespace {

constexpr short kLog10Of2Q15 = 9864;     // log10(2)
constexpr short kLog2Of10Q13 = 27213;    // log2(10) / 4, the caller shifts by 2 afterwards
// Quadratic for log2 of a mantissa in [0.5, 1): c2 m^2 + c1 m + c0, Q15.
constexpr short kLogC2 = -11050;
constexpr short kLogC1 = 32709;
constexpr short kLogC0 = -21712;
constexpr int kLogOfZero = static_cast<int>(0x80000001u);

}  // namespace

extern "C" {

short shift_r(short x, short n) {
    if (n >= 0) return shl(x, n);
    if (n < -15) return 0;
    return add(shl(x, n), static_cast<short>(shl(x, static_cast<short>(n + 1)) & 1));
}

int block_denorm(int* v, short count, short shift) {
    for (int i = 0; i < 2 * count; ++i) v[i] = L_shr(v[i], shift);
    return 0;
}

int L_mpy_ll(int a, int b) {
    short al = static_cast<short>(shr(extract_l(a), 1) & 0x7FFF);
    short bl = static_cast<short>(shr(extract_l(b), 1) & 0x7FFF);
    short ah = extract_h(a);
    short bh = extract_h(b);
    int t = L_shr(L_mult(al, bl), 16);
    t = L_add(L_shr(L_mult(ah, bl), 1), t);
    t = L_add(t, L_shr(L_mult(bh, al), 1));
    t = L_shr(t, 14);
    return L_mac(t, ah, bh);
}

int L_mpy_ls(int a, short s) {
    int t = L_shr(L_mult(s, static_cast<short>(shr(extract_l(a), 1) & 0x7FFF)), 15);
    return L_mac(t, s, extract_h(a));
}

int L_divide(int num, int den) {
    if (num > den || num < 0 || den < 0) {
        printf("ERROR: Invalid input into L_divide!\n");
        return 0;
    }
    // First reciprocal from the high half, then one Newton step.
    short approx = div_s(16383, extract_h(den));
    int r = L_mpy_ls(den, approx);
    r = L_sub(2147483647, r);
    r = L_mpy_ls(r, approx);
    return L_shl(L_mpy_ll(num, r), 2);
}

int fnLog2(int x) {
    if (x == 0) return kLogOfZero;
    short n = norm_l(x);
    int y = L_shl(x, n);
    short e = negate(add(n, 1));
    short h = extract_h(y);
    int p = L_mult(mult_r(h, h), kLogC2);
    p = L_mac(p, h, kLogC1);
    p = L_add(p, L_deposit_h(kLogC0));
    p = L_shr(p, 3);
    return L_add(p & 0x03FFFFFF, L_deposit_h(shl(e, 10)));
}

int fnLog10(int x) {
    if (x == 0) return kLogOfZero;
    return L_mpy_ls(fnLog2(x), kLog10Of2Q15);
}

int fnExp2(int x) {
    int b = L_mult(extract_h(x), 32);
    short c = sub(-1, extract_h(b));
    int d = L_add(b & 0xFFFF, L_deposit_h(-1));
    short e = extract_l(L_shr(d, 1));
    int p = L_mult(mult_r(e, e), pswPCoefE[0]);
    p = L_mac(p, e, pswPCoefE[1]);
    p = L_add(p, L_deposit_h(pswPCoefE[2]));
    return c > 0 ? L_shr(p, c) : p;
}

int fnExp10(int x) { return fnExp2(L_shl(L_mpy_ls(x, kLog2Of10Q13), 2)); }

}  // extern "C"
