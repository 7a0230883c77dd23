// The integer approximations of the wind suppression against the functions they replace.
#include "wind/wind_math.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace tessalune::wind;

// The stage feeds the CORDIC values scaled to 29 bits; inputs of at least 2^16 keep its
// 13 steps at full precision.
TEST(WindMath, CordicFollowsAtan2InEveryQuadrant) {
    const int32_t points[][2] = {
        {1000000, 0},       {0, 1000000},         {-1000000, 0},     {0, -1000000},   {300000000, 5},
        {-3, 268435455},    {-200000000, -7},     {123456, -654321}, {-98765, 43210}, {268435455, -268435455},
        {1 << 16, 3 << 16}, {-(1 << 17), 1 << 17}};
    for (const auto& p : points) {
        const int32_t x = p[0], y = p[1];
        const double want = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 8192.0;
        const int32_t got = CordicAtan2(y, x);
        // pi and -pi are the same angle.
        double diff = std::fabs(got - want);
        diff = std::min(diff, std::fabs(diff - 2 * 25736));
        EXPECT_LE(diff, 12.0) << x << "," << y;
    }
}

TEST(WindMath, ReciprocalTracksDivisionWithinThreePercent) {
    // The result is an integer, so large values lose precision to truncation as well.
    for (int64_t p = 1; p < (int64_t{1} << 31); p = p * 3 + 1) {
        const double want = std::ldexp(1.0, 34) / static_cast<double>(p);
        EXPECT_NEAR(static_cast<double>(Reciprocal(static_cast<int32_t>(p))), want, want * 0.025 + 1.0) << p;
    }
}

TEST(WindMath, SuppressionCurveFollowsTheQuarterCircle) {
    for (int32_t x = 0; x <= 32768; x += 97) {
        const double want = 32768.0 * std::sqrt(1.0 - (x / 32768.0) * (x / 32768.0));
        EXPECT_NEAR(SuppressionCurve(x), std::max(want, 33.0), 1100.0) << x;
    }
    EXPECT_EQ(SuppressionCurve(0), 32768);
    EXPECT_EQ(SuppressionCurve(45875), 33);  // beyond the circle: the floor
}

// The segment lookup counts the limits below x exactly, at every input the stage can give
// (0 .. 45875), on both sides of each limit and for inputs outside that range.
TEST(WindMath, CurveSegmentCountsTheLimitsBelow) {
    auto count = [](int32_t x) {
        int below = 0;
        for (int32_t limit : kCurveLimits) below += x > limit;
        return below;
    };
    for (int32_t x = -300; x <= 46000; ++x) ASSERT_EQ(CurveSegment(x), count(x)) << x;
    for (int32_t x : {INT32_MIN, -32768, 65535, 65536, INT32_MAX}) EXPECT_EQ(CurveSegment(x), count(x)) << x;
}

TEST(WindMath, UnitVectorHasUnitLengthAndTheInputPhase) {
    const int32_t points[][2] = {{16384, 0},    {32767, 0}, {1, 1}, {-5, 12}, {1 << 30, -(1 << 29)},
                                 {-77777, -123}};
    for (const auto& p : points) {
        int16_t re, im;
        UnitVector(p[0], p[1], &re, &im);
        EXPECT_NEAR(std::hypot(re, im), 16384.0, 16384.0 * 0.06);
        EXPECT_NEAR(std::atan2(im, re), std::atan2(p[1], p[0]), 0.01);
    }
    int16_t re, im;
    UnitVector(0, 0, &re, &im);
    EXPECT_EQ(re, 16384);
    EXPECT_EQ(im, 0);
}
