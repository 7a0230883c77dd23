// The 16/32-bit saturating operators. Arithmetic that may wrap is done on unsigned or wider
// types so no operator relies on signed overflow.
#include "fixedpoint/basic_op.h"

#include <cstdint>
#include <cstdio>

namespace {

// Fixed-point arithmetic on 16-bit and 32-bit integers that clamps to the type's limits where a
// plain result would not fit. The 16-bit sums and products pass through sature, while the
// multiply-accumulate forms chain L_mult with L_add or L_sub. Overflow and Carry are global flags
// that link one call to the next. L_add_c and L_sub_c wrap instead of clamping and leave their
// verdict in those flags, which L_sat then turns into a limit value.
constexpr int kMax32 = 0x7FFFFFFF;
constexpr int kMin32 = static_cast<int>(0x80000000u);
constexpr short kMax16 = 0x7FFF;
constexpr short kMin16 = static_cast<short>(0x8000);

int WrapAdd(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
int WrapSub(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

// A negative shift count turns into the opposite shift; -32768 has no 16-bit negation and is
// taken as 32767, which shifts every value out just the same.
short NegateCount(short n) { return n == kMin16 ? kMax16 : static_cast<short>(-n); }

}  // namespace

extern "C" {

// Shared by all callers, so a sequence that relies on the flags must not be interleaved with other
// operators, on another thread either.
int Overflow = 0;
int Carry = 0;
short pswPCoefE[3] = {5615, 21871, 32701};

// Clears Overflow when the value fits, so an add, sub or mult also wipes an overflow that an
// earlier 32-bit operator recorded.
short sature(int L_var1) {
    if (L_var1 > 0x7FFF) {
        Overflow = 1;
        return kMax16;
    }
    if (L_var1 < -0x8000) {
        Overflow = 1;
        return kMin16;
    }
    Overflow = 0;
    return extract_l(L_var1);
}

short abs_s(short var1) {
    if (var1 == kMin16) return kMax16;
    return var1 < 0 ? static_cast<short>(-var1) : var1;
}

short add(short var1, short var2) { return sature(var1 + var2); }
short sub(short var1, short var2) { return sature(var1 - var2); }

// The shift rounds down, so -1 times 1 gives -1, where mult_r gives 0. Only -32768 squared exceeds
// the range and becomes 32767.
short mult(short var1, short var2) { return sature((var1 * var2) >> 15); }

int L_mult(short var1, short var2) {
    int product = var1 * var2;
    // Only -32768 times -32768 gives this product, and doubling it would pass the int limit.
    if (product == 0x40000000) {
        Overflow = 1;
        return kMax32;
    }
    return product * 2;
}

short negate(short var1) { return var1 == kMin16 ? kMax16 : static_cast<short>(-var1); }

short extract_h(int L_var1) { return static_cast<short>(L_var1 >> 16); }
short extract_l(int L_var1) { return static_cast<short>(L_var1); }

// The saturating add keeps values near the top from wrapping negative: 0x7FFFFFFF gives 0x7FFF.
short round_l(int L_var1) { return extract_h(L_add(L_var1, 0x8000)); }

int L_mac(int L_var3, short var1, short var2) { return L_add(L_var3, L_mult(var1, var2)); }
int L_msu(int L_var3, short var1, short var2) { return L_sub(L_var3, L_mult(var1, var2)); }
int L_macNs(int L_var3, short var1, short var2) { return L_add_c(L_var3, L_mult(var1, var2)); }
int L_msuNs(int L_var3, short var1, short var2) { return L_sub_c(L_var3, L_mult(var1, var2)); }

int L_add(int L_var1, int L_var2) {
    int sum = WrapAdd(L_var1, L_var2);
    // A sum can overflow only when both operands have the same sign and the result's sign differs.
    // Overflow is set here but not cleared otherwise.
    if (((L_var1 ^ L_var2) & kMin32) == 0 && ((sum ^ L_var1) & kMin32) != 0) {
        Overflow = 1;
        return L_var1 < 0 ? kMin32 : kMax32;
    }
    return sum;
}

int L_sub(int L_var1, int L_var2) {
    int diff = WrapSub(L_var1, L_var2);
    if (((L_var1 ^ L_var2) & kMin32) != 0 && ((diff ^ L_var1) & kMin32) != 0) {
        Overflow = 1;
        return L_var1 < 0 ? kMin32 : kMax32;
    }
    return diff;
}

int L_add_c(int L_var1, int L_var2) {
    // The result includes the incoming carry, but the flags are first judged on test, the sum
    // without it.
    int out = WrapAdd(WrapAdd(L_var1, L_var2), Carry);
    int test = WrapAdd(L_var1, L_var2);
    int carry_int;
    if (L_var1 > 0 && L_var2 > 0 && test < 0) {
        Overflow = 1;
        carry_int = 0;
    } else if (L_var1 < 0 && L_var2 < 0 && test > 0) {
        Overflow = 1;
        carry_int = 1;
    } else if ((L_var1 ^ L_var2) < 0 && test > 0) {
        Overflow = 0;
        carry_int = 1;
    } else {
        Overflow = 0;
        carry_int = 0;
    }
    // The incoming carry can change that verdict: 0x7FFFFFFF plus one wraps negative, an overflow,
    // and -1 plus one becomes 0 and carries out.
    if (Carry) {
        if (test == kMax32) {
            Overflow = 1;
            Carry = carry_int;
        } else if (test == -1) {
            Carry = 1;
        } else {
            Carry = carry_int;
        }
    } else {
        Carry = carry_int;
    }
    return out;
}

int L_sub_c(int L_var1, int L_var2) {
    // A set Carry means no borrow, giving a plain difference computed as an addition; a clear one
    // subtracts 1 more. With Carry clear, 5 minus 3 gives 1 and sets Carry.
    if (Carry) {
        Carry = 0;
        // The smallest int has no negation, so it is subtracted directly.
        if (L_var2 != kMin32) return L_add_c(L_var1, -L_var2);
        if (L_var1 > 0) Overflow = 1;
        return WrapSub(L_var1, L_var2);
    }
    int out = WrapSub(WrapSub(L_var1, L_var2), 1);
    int test = WrapSub(L_var1, L_var2);
    if (L_var1 > 0 && L_var2 < 0 && test < 0) {
        Overflow = 1;
        Carry = 0;
    } else if (test > 0 && L_var1 < 0 && L_var2 > 0) {
        Overflow = 1;
        Carry = 1;
    } else if (test > 0 && (L_var1 ^ L_var2) > 0) {
        Overflow = 0;
        Carry = 1;
    } else {
        Carry = 0;
        if (test == kMin32) Overflow = 1;
    }
    return out;
}

int L_negate(int L_var1) { return L_var1 == kMin32 ? kMax32 : -L_var1; }

short mult_r(short var1, short var2) { return sature((var1 * var2 + 0x4000) >> 15); }

short shl(short var1, short var2) {
    if (var2 < 0) return shr(var1, NegateCount(var2));
    if (var1 == 0) return 0;
    if (var2 > 15) {
        Overflow = 1;
        return var1 > 0 ? kMax16 : kMin16;
    }
    // Multiplying avoids shifting a negative value left, and the product fits an int since the
    // count is at most 15. 20000 shifted by 1 gives 40000, which clamps to 32767.
    int result = var1 * (1 << var2);
    if (result != static_cast<short>(result)) {
        Overflow = 1;
        return var1 > 0 ? kMax16 : kMin16;
    }
    return static_cast<short>(result);
}

short shr(short var1, short var2) {
    if (var2 < 0) return shl(var1, NegateCount(var2));
    if (var2 >= 15) return var1 < 0 ? static_cast<short>(-1) : static_cast<short>(0);
    return static_cast<short>(var1 >> var2);
}

short shr_r(short var1, short var2) {
    if (var2 > 15) return 0;
    short out = shr(var1, var2);
    // Adds back the last bit shifted out, which rounds half up: 7 by 1 gives 4, and -3 by 1 gives
    // -1.
    if (var2 > 0 && (var1 & (1 << (var2 - 1))) != 0) out = static_cast<short>(out + 1);
    return out;
}

short mac_r(int L_var3, short var1, short var2) {
    return extract_h(L_add(L_mac(L_var3, var1, var2), 0x8000));
}

short msu_r(int L_var3, short var1, short var2) {
    return extract_h(L_add(L_msu(L_var3, var1, var2), 0x8000));
}

int L_deposit_h(short var1) { return static_cast<int>(static_cast<uint32_t>(var1) << 16); }
int L_deposit_l(short var1) { return var1; }

int L_shl(int L_var1, short var2) {
    // A count of 0 goes to L_shr, which returns the value unchanged and does not call back.
    if (var2 <= 0) return L_shr(L_var1, NegateCount(var2));
    // Each doubling is checked beforehand, so the multiplication itself cannot overflow.
    for (; var2 > 0; --var2) {
        if (L_var1 > 0x3FFFFFFF) {
            Overflow = 1;
            return kMax32;
        }
        if (L_var1 < static_cast<int>(0xC0000000u)) {
            Overflow = 1;
            return kMin32;
        }
        L_var1 *= 2;
    }
    return L_var1;
}

int L_shr(int L_var1, short var2) {
    if (var2 < 0) return L_shl(L_var1, NegateCount(var2));
    if (var2 >= 31) return L_var1 < 0 ? -1 : 0;
    return L_var1 >> var2;
}

int L_shr_r(int L_var1, short var2) {
    if (var2 > 31) return 0;
    int out = L_shr(L_var1, var2);
    if (var2 > 0 && (L_var1 & (1 << (var2 - 1))) != 0) out = WrapAdd(out, 1);
    return out;
}

int L_abs(int L_var1) { return L_var1 == kMin32 ? kMax32 : (L_var1 < 0 ? -L_var1 : L_var1); }
int abs_L(int L_var1) { return L_abs(L_var1); }

// Carry gives the direction, as L_add_c leaves it: 1 after two negative operands overflow, 0 after
// two positive ones. Call it before another L_add_c, which may clear Overflow.
int L_sat(int L_var1) {
    if (Overflow) {
        L_var1 = Carry ? kMin32 : kMax32;
        Carry = 0;
        Overflow = 0;
    }
    return L_var1;
}

short norm_s(short var1) {
    if (var1 == 0) return 0;
    // Complementing -1 gives 0, which the loop below could never shift up to 0x4000. For other
    // values the count is the left shift that normalises them: 1 gives 14, -16384 gives 1.
    if (var1 == -1) return 15;
    int v = var1 < 0 ? ~var1 : var1;
    short n = 0;
    for (; v < 0x4000; ++n) v <<= 1;
    return n;
}

short norm_l(int L_var1) {
    if (L_var1 == 0) return 0;
    if (L_var1 == -1) return 31;
    int v = L_var1 < 0 ? ~L_var1 : L_var1;
    short n = 0;
    for (; v < 0x40000000; ++n) v <<= 1;
    return n;
}

short norm_L(int L_var1) { return norm_l(L_var1); }

// Quotient of two fractions scaled by 32768, for 0 <= var1 <= var2 and var2 above 0; other input
// prints a message and returns -1. Equal operands give 32767, as 1.0 does not fit.
short div_s(short var1, short var2) {
    if (var1 > var2 || var1 < 0) {
        printf("Division Error var1=%d  var2=%d\n", var1, var2);
        return -1;
    }
    if (var2 == 0) {
        printf("Division by 0, Fatal error \n");
        return -1;
    }
    if (var1 == 0) return 0;
    if (var1 == var2) return kMax16;
    int num = var1;
    int denom = var2;
    short out = 0;
    // Long division, one result bit per step, with num below denom at the start of each. For 1 / 2
    // the first step sets a bit and 14 more shifts make it 16384.
    for (int step = 0; step < 15; ++step) {
        out = static_cast<short>(out << 1);
        num <<= 1;
        if (num >= denom) {
            num = L_sub(num, denom);
            out = add(out, 1);
        }
    }
    return out;
}

}  // extern "C"
