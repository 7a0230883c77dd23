// Inline forms of the 64-bit operators the hiss reduction runs per bin. The exported
// functions are these same bodies; calling them inline keeps the per-bin loops free of calls
// through the library's symbol table.
#pragma once

#include <cstdint>

#include "fixedpoint/basic_op.h"

namespace tessalune::ops {

// 2 * a * b; the one product that does not fit (-2^31 squared) saturates and flags it.
inline long long LLMult(int a, int b) {
    if (a == INT32_MIN && b == INT32_MIN) {
        Overflow = 1;
        return INT64_MAX;
    }
    return 2 * (static_cast<long long>(a) * b);
}

// a + b, saturated to a's sign (and flagged) when the sum leaves the 64-bit range.
inline long long LLAdd(long long a, long long b) {
    long long sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        Overflow = 1;
        return a >= 0 ? INT64_MAX : INT64_MIN;
    }
    return sum;
}

// Left shifts that bring a to [2^62, 2^63) (or its complement there); 0 for 0, 63 for -1.
inline short NormLL(long long a) {
    if (a == 0) return 0;
    if (a < 0) a = ~a;
    if (a == 0) return 63;
    return static_cast<short>(__builtin_clzll(static_cast<unsigned long long>(a)) - 1);
}

}  // namespace tessalune::ops
