// The operator set: known answers for the division and logarithm operators, and saturating
// operators checked against plain 64-bit arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "fixedpoint/basic_op.h"

namespace {

// Expected values are worked out exactly in a wider type and clamped only at the end, so the
// reference cannot overflow on the way: 20000 + 20000 gives 40000, then 32767.
int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return std::min(std::max(v, lo), hi); }

struct Pair16 {
    short a;
    short b;
};

// Chosen around the edges: 181 * 181 = 32761 is just under one Q15 step, so mult floors it to 0
// while mult_r rounds it to 1, and -32768 squared yields 32768 after the shift, one past the
// 16-bit maximum.
const Pair16 kPairs16[] = {
    {0, 0},          {1, 2},          {20000, 20000},   {-20000, -20000}, {32767, 1},
    {-32768, -1},    {-32768, -32768}, {32767, 32767},  {-32768, 32767},  {12345, -23456},
    {-1, -1},        {100, -100},     {16384, 2},       {-16384, 2},      {181, 181},
};

TEST(OperatorSet, SixteenBitOperatorsMatchSaturatedReference) {
    for (const auto& p : kPairs16) {
        SCOPED_TRACE(std::to_string(p.a) + ", " + std::to_string(p.b));
        const int64_t a = p.a, b = p.b;
        // The operator has already run as an argument when the body starts, so the reset discards
        // the flag it left; only the returned value is compared here.
        auto check = [](int64_t got, int64_t exact, int64_t lo, int64_t hi) {
            Overflow = 0;
            EXPECT_EQ(got, Clamp(exact, lo, hi));
        };
        check(add(p.a, p.b), a + b, INT16_MIN, INT16_MAX);
        check(sub(p.a, p.b), a - b, INT16_MIN, INT16_MAX);
        check(mult(p.a, p.b), (a * b) >> 15, INT16_MIN, INT16_MAX);
        check(mult_r(p.a, p.b), (a * b + 0x4000) >> 15, INT16_MIN, INT16_MAX);
        check(L_mult(p.a, p.b), 2 * a * b, INT32_MIN, INT32_MAX);
        check(abs_s(p.a), a < 0 ? -a : a, INT16_MIN, INT16_MAX);
        check(negate(p.a), -a, INT16_MIN, INT16_MAX);
        check(L_mac(1000, p.a, p.b), 1000 + 2 * a * b, INT32_MIN, INT32_MAX);
        // The start value has the sign that hides an intermediate saturation. For -32768 squared,
        // subtracting either 2^31 or the saturated 2^31 - 1 from -1000 ends at INT32_MIN; starting
        // from +1000 the two would differ by one.
        check(L_msu(-1000, p.a, p.b), -1000 - 2 * a * b, INT32_MIN, INT32_MAX);
    }
}

struct Pair32 {
    int a;
    int b;
};

const Pair32 kPairs32[] = {
    {0, 0},
    {1, 2},
    {INT32_MAX, 1},
    {INT32_MIN, -1},
    {INT32_MIN, INT32_MIN},
    {INT32_MAX, INT32_MAX},
    {INT32_MIN, INT32_MAX},
    {1 << 30, 1 << 30},
    {-(1 << 30), -(1 << 30)},
    {123456789, -987654321},
    {-5, 7},
};

TEST(OperatorSet, ThirtyTwoBitOperatorsMatchSaturatedReference) {
    for (const auto& p : kPairs32) {
        SCOPED_TRACE(std::to_string(p.a) + ", " + std::to_string(p.b));
        const int64_t a = p.a, b = p.b;
        EXPECT_EQ(L_add(p.a, p.b), Clamp(a + b, INT32_MIN, INT32_MAX));
        EXPECT_EQ(L_sub(p.a, p.b), Clamp(a - b, INT32_MIN, INT32_MAX));
        EXPECT_EQ(L_abs(p.a), Clamp(a < 0 ? -a : a, INT32_MIN, INT32_MAX));
        EXPECT_EQ(L_negate(p.a), Clamp(-a, INT32_MIN, INT32_MAX));
        // The product is at most 2^62 and fits in 64 bits. INT32_MIN squared gives 2^31 after the
        // shift, one too many, and must saturate.
        EXPECT_EQ(L_mult_L(p.a, p.b), Clamp((a * b) >> 31, INT32_MIN, INT32_MAX));
        EXPECT_EQ(L_sature(a * b), Clamp(a * b, INT32_MIN, INT32_MAX));
        for (short n : {0, 1, 3, 17, 31, 40}) {
            // Shifting a 32-bit value by 40 can need more than 64 bits, so the reference is formed
            // and clamped in 128 bits before it is narrowed.
            const __int128 shifted = static_cast<__int128>(a) << n;
            EXPECT_EQ(L_shl(p.a, n), static_cast<int64_t>(std::min<__int128>(
                                         std::max<__int128>(shifted, INT32_MIN), INT32_MAX)));
            EXPECT_EQ(L_shr(p.a, n), n > 31 ? (a < 0 ? -1 : 0) : (a >> n));
            // A negative count turns the right shift into a left shift that saturates as L_shl
            // does: L_shr(1, -3) is 8, and L_shr(INT32_MAX, -1) stays INT32_MAX.
            EXPECT_EQ(L_shr(p.a, static_cast<short>(-n)), L_shl(p.a, n));
        }
    }
}

TEST(OperatorSet, SixtyFourBitOperatorsMatchSaturatedReference) {
    const __int128 max64 = INT64_MAX, min64 = INT64_MIN;
    auto clamp128 = [&](__int128 v) { return static_cast<int64_t>(v > max64 ? max64 : (v < min64 ? min64 : v)); };
    // The values of 2^62 probe both limits: 2^62 + 2^62 is one above INT64_MAX and saturates,
    // while the negative pair sums to exactly INT64_MIN and fits.
    const int64_t values[] = {0, 1, -1, INT64_MAX, INT64_MIN, int64_t{1} << 62, -(int64_t{1} << 62),
                              123456789012345LL, -98765432109876LL};
    for (int64_t a : values) {
        for (int64_t b : values) {
            EXPECT_EQ(LL_add(a, b), clamp128(static_cast<__int128>(a) + b));
            EXPECT_EQ(LL_sub(a, b), clamp128(static_cast<__int128>(a) - b));
        }
        for (short n : {1, 2, 5, 40}) EXPECT_EQ(LL_shl(a, n), clamp128(static_cast<__int128>(a) << n));
    }
    // INT32_MIN squared and doubled is 2^63, one above INT64_MAX, so 64-bit arithmetic could not
    // hold this reference.
    for (const auto& p : kPairs32)
        EXPECT_EQ(LL_mult(p.a, p.b), clamp128(2 * static_cast<__int128>(p.a) * p.b));
}

TEST(OperatorSet, OverflowFlagFollowsSaturation) {
    Overflow = 0;
    EXPECT_EQ(L_mult(-32768, -32768), 2147483647);
    EXPECT_EQ(Overflow, 1);
    Overflow = 0;
    EXPECT_EQ(add(20000, 20000), 32767);
    EXPECT_EQ(Overflow, 1);
    // Overflow is still 1 from the addition above and is not reset on purpose: an addition that
    // fits has to clear the flag itself.
    EXPECT_EQ(add(1, 2), 3);
    EXPECT_EQ(Overflow, 0);

    Overflow = 0;
    EXPECT_EQ(LL_mult(INT32_MIN, INT32_MIN), INT64_MAX);
    EXPECT_EQ(Overflow, 1);
    Overflow = 0;
    EXPECT_EQ(L_mult_L(INT32_MIN, INT32_MIN), 2147483647);
    EXPECT_EQ(Overflow, 1);
    EXPECT_EQ(L_mult_L(1 << 30, 1 << 30), 1 << 29);
    EXPECT_EQ(Overflow, 0);
}

TEST(OperatorSet, SixtyFourBitShiftsAndNormalisation) {
    EXPECT_EQ(LL_shr(-5, 63), -1);
    EXPECT_EQ(LL_shr(5, 63), 0);
    EXPECT_EQ(LL_shr(-256, 4), -16);
    EXPECT_EQ(norm_ll(0), 0);
    // The norm is the number of left shifts that keep the value in range: 1 can move up to bit 62,
    // and -1 can move 63 places to become INT64_MIN. Zero is defined as 0.
    EXPECT_EQ(norm_ll(1), 62);
    EXPECT_EQ(norm_ll(-1), 63);
    EXPECT_EQ(norm_ll(int64_t{1} << 62), 0);
    EXPECT_EQ(norm_ll(-(int64_t{1} << 62) - 1), 0);
    EXPECT_EQ(L_extract_h(0x123456789ABCDEF0LL), 0x12345678);
    EXPECT_EQ(L_extract_l(0x123456789ABCDEF0LL), static_cast<int>(0x9ABCDEF0u));
}

TEST(OperatorSet, NormalisationOfThirtyTwoAndSixteenBits) {
    EXPECT_EQ(norm_l(0), 0);
    EXPECT_EQ(norm_l(-1), 31);
    EXPECT_EQ(norm_l(1), 30);
    EXPECT_EQ(norm_l(0x40000000), 0);
    EXPECT_EQ(norm_L(-0x40000001), 0);
    EXPECT_EQ(norm_s(1), 14);
    EXPECT_EQ(norm_s(-1), 15);
    EXPECT_EQ(norm_s(-16385), 0);
    // Negative powers of two allow one shift more than their positive counterparts: -16384 doubles
    // to -32768, which fits, whereas -16385 would not.
    EXPECT_EQ(norm_s(-16384), 1);
}

TEST(OperatorSet, CarryPropagatingAdditions) {
    Overflow = 0;
    // Carry is an input as well as a result of these operators, so it is set before each
    // independent case.
    Carry = 0;
    EXPECT_EQ(L_add_c(-1, -1), -2);
    EXPECT_EQ(Overflow, 0);
    EXPECT_EQ(Carry, 0);

    Carry = 0;
    EXPECT_EQ(L_add_c(INT32_MAX, 1), INT32_MIN);
    EXPECT_EQ(Overflow, 1);
    EXPECT_EQ(Carry, 0);

    Carry = 0;
    // The sum wraps instead of saturating: -2^32 + 1 becomes 1. The carry it leaves is not reset,
    // because the next addition takes it as input.
    EXPECT_EQ(L_add_c(INT32_MIN, INT32_MIN + 1), 1);
    EXPECT_EQ(Overflow, 1);
    EXPECT_EQ(Carry, 1);
    // With the carry set, a sum of -1 carries out and the carry is added in.
    EXPECT_EQ(L_add_c(5, -6), 0);
    EXPECT_EQ(Carry, 1);

    Carry = 0;
    EXPECT_EQ(L_sub_c(10, 3), 6);  // borrow: a - b - 1
    EXPECT_EQ(Carry, 1);
    EXPECT_EQ(L_sub_c(10, 3), 7);  // carry set: a + (-b), carry cleared first
    Carry = 0;
    Overflow = 0;
    // With the borrow the result is 2^31 - 1, which fits, yet Overflow is still expected to be
    // set.
    EXPECT_EQ(L_sub_c(0, INT32_MIN), INT32_MAX);
    EXPECT_EQ(Overflow, 1);

    Overflow = 1;
    Carry = 1;
    // With both flags set the argument is ignored and the limit is returned. The call also clears
    // the flags, so the same call below returns 42 unchanged.
    EXPECT_EQ(L_sat(42), INT32_MIN);
    EXPECT_EQ(Overflow, 0);
    EXPECT_EQ(Carry, 0);
    EXPECT_EQ(L_sat(42), 42);
}

TEST(OperatorSet, DivisionKnownAnswersAndErrors) {
    // Invalid operands are reported on stdout, so the text is captured and compared exactly,
    // trailing space included. The -1 cannot be confused with a quotient, as valid ones run from 0
    // to 32767.
    testing::internal::CaptureStdout();
    EXPECT_EQ(div_s(3, 2), -1);
    EXPECT_EQ(div_s(0, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Division Error var1=3  var2=2\nDivision by 0, Fatal error \n");
    EXPECT_EQ(div_s(5, 5), 32767);
    EXPECT_EQ(div_s(0, 7), 0);
    EXPECT_EQ(div_s(1, 2), 16384);
    // Quotients are Q15 and truncated: 32768 / 3 = 10922.67 gives 10922. Equal operands give 32767
    // because 1.0 has no Q15 value.
    EXPECT_EQ(div_s(1, 3), 10922);

    testing::internal::CaptureStdout();
    EXPECT_EQ(L_divide(3, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: Invalid input into L_divide!\n");
    // 0.25 / 0.5 = 0.5 in Q31, within the Newton step's error.
    EXPECT_NEAR(L_divide(1 << 29, 1 << 30), 1 << 30, 1 << 16);
}

TEST(OperatorSet, LogarithmAndExponentKnownAnswers) {
    EXPECT_EQ(fnLog2(0), static_cast<int>(0x80000001u));
    EXPECT_EQ(fnLog10(0), static_cast<int>(0x80000001u));
    // The input is 0.5 in Q31 and the result is Q26, where -1 would be -67108864. The exact
    // expectation pins the approximation's own output, about -0.991.
    EXPECT_EQ(fnLog2(1 << 30), -66519040);
    EXPECT_EQ(fnExp2(-(1 << 26)), 1077728290);
    EXPECT_EQ(fnExp2(0), 1077728290);
    // log10(0.1) = -1 and 10^-1 = 0.1, within the polynomials' error.
    EXPECT_NEAR(fnLog10(214748365) / 67108864.0, -1.0, 0.01);
    EXPECT_NEAR(fnExp10(-(1 << 26)) / 2147483648.0, 0.1, 0.002);
}

TEST(OperatorSet, CodecShiftsAndProducts) {
    EXPECT_EQ(shift_r(5, -1), 3);   // 2.5 rounds up
    EXPECT_EQ(shift_r(-5, -1), -2);  // -2.5 rounds up
    EXPECT_EQ(shift_r(3, 2), 12);
    EXPECT_EQ(shift_r(1000, -16), 0);
    int v[4] = {256, -256, 1024, 7};
    // Each entry is shifted right by the last argument, 4, so 256 becomes 16 and 7 becomes 0. All
    // four entries change although the second argument is 2.
    EXPECT_EQ(block_denorm(v, 2, 4), 0);
    EXPECT_EQ(v[0], 16);
    EXPECT_EQ(v[1], -16);
    EXPECT_EQ(v[2], 64);
    EXPECT_EQ(v[3], 0);
    EXPECT_NEAR(L_mpy_ll(1 << 30, 1 << 30), 1 << 29, 2);
    EXPECT_NEAR(L_mpy_ls(1 << 30, 16384), 1 << 29, 2);
    EXPECT_EQ(shl(1, -32768), 0);  // the count without a negation shifts everything out
    // The value -32768 has no positive counterpart in 16 bits. Shifting right by that much leaves
    // only the sign, hence -1 here and 0 for the positive value above.
    EXPECT_EQ(L_shl(-1, -32768), -1);
}

}  // namespace
