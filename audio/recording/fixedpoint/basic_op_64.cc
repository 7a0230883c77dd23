// 64-bit extensions of the operator set: Q63 products and saturating 64-bit sums and shifts.
#include <cstdint>

#include "fixedpoint/basic_op.h"
#include "fixedpoint/basic_op_64_inline.h"

namespace {

constexpr long long kMax64 = INT64_MAX;
constexpr long long kMin64 = INT64_MIN;

long long WrapSub64(long long a, long long b) {
    return static_cast<long long>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

long long SaturateToSign(long long a) {
    Overflow = 1;
    return a >= 0 ? kMax64 : kMin64;
}

// Clamps -32768, whose negation does not fit in a short: wrapped, it would stay negative, and
// LL_shl and LL_shr would call each other without end.
short NegateCount(short n) { return n == INT16_MIN ? INT16_MAX : static_cast<short>(-n); }

}  // namespace

extern "C" {

long long LL_mult(int a, int b) { return tessalune::ops::LLMult(a, b); }

long long LL_add(long long a, long long b) { return tessalune::ops::LLAdd(a, b); }

long long LL_sub(long long a, long long b) {
    long long diff = WrapSub64(a, b);
    // Overflow needs operands of opposite sign and shows as a difference whose sign is not a's:
    // INT64_MIN - 1 wraps to INT64_MAX and is returned as INT64_MIN.
    if ((a ^ b) < 0 && (diff ^ a) < 0) return SaturateToSign(a);
    return diff;
}

long long LL_mac(long long acc, int a, int b) { return LL_add(acc, LL_mult(a, b)); }

long long LL_shl(long long a, short n) {
    if (n <= 0) return LL_shr(a, NegateCount(n));
    // Doubling one step at a time catches the first loss: 2^62 already saturates, while -2^62
    // still doubles to exactly -2^63.
    for (; n > 0; --n) {
        if (a > (1LL << 62) - 1) return SaturateToSign(a);
        if (a < -(1LL << 62)) return SaturateToSign(a);
        a *= 2;
    }
    return a;
}

long long LL_shr(long long a, short n) {
    if (n < 0) return LL_shl(a, NegateCount(n));
    // Past 62 places only the sign remains, and a shift by 64 or more would be undefined.
    if (n > 62) return a < 0 ? -1 : 0;
    return a >> n;
}

short norm_ll(long long a) { return tessalune::ops::NormLL(a); }

int L_extract_h(long long a) { return static_cast<int>(a >> 32); }
int L_extract_l(long long a) { return static_cast<int>(static_cast<uint32_t>(a)); }

int L_sature(long long a) {
    if (a > INT32_MAX) {
        Overflow = 1;
        return INT32_MAX;
    }
    if (a < INT32_MIN) {
        Overflow = 1;
        return INT32_MIN;
    }
    // Clears the flag on success, so an earlier overflow has to be read before this call.
    Overflow = 0;
    return static_cast<int>(a);
}

// Q31 product: 2^30 * 2^30 >> 31 is 2^29, that is 0.5 * 0.5 = 0.25. Only -2^31 squared needs the
// limit.
int L_mult_L(int a, int b) { return L_sature((static_cast<long long>(a) * b) >> 31); }

}  // extern "C"
