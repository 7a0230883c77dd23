// The estimator's rules: arming, the blend's day window, the age band, the step limit and the
// profile, plus its accuracy on a held-out synthetic population.

#include <gtest/gtest.h>
#include <math.h>
#include <platform/log_capture.h>

#include <cstring>
#include <string>
#include <vector>

#include "hrmax_features.h"
#include "hrmax_population.h"
#include "vorthen/hrmax.h"

namespace {

constexpr int32_t kV = 4500;     // fitness 45 x 100
constexpr int32_t kSm = 8000;    // an active day
// Large enough that going back 90 days (7,776,000 seconds) still leaves a positive time, which
// init_lastHRmax requires.
constexpr int32_t kNow = 50'000'000;
constexpr int32_t kDay = 86400;

struct Profile {
    int32_t age = 30;
    int32_t sex = 1;
    float height = 178.0f;
    float weight = 74.0f;
};

// The defaults describe a call that computes: v and f are nonzero, bit 0 of arm is set, and no
// flag lifts the step limit. The 150 and the literal zeros go to parameters that computeHrMax
// ignores.
float estimate(int32_t v = kV, int32_t sm = kSm, int32_t f = 1, int32_t arm = 1, int32_t flags = 0) {
    return computeHrMax(v, 150, 0, 0, 0, sm, 0, f, arm, flags);
}

// A fresh profile with the given previous estimate, then one armed estimate.
float estimateAfter(const Profile& p, float last, int32_t lastTime, int32_t nowTime,
                    int32_t flags = 0) {
    // initHrMax replaces the profile, the previous estimate, the blend weight and the armed flag,
    // so nothing leaks in from an earlier case or test.
    initHrMax(p.age, p.sex, p.height, p.weight, last, lastTime, nowTime);
    return estimate(kV, kSm, 1, 1, flags);
}

// A previous estimate of 0 means none, so neither the step limit nor the blend acts. What remains
// is the forest's answer clamped to the age band, the baseline the tests below compare with.
float noPrevious(const Profile& p) { return estimateAfter(p, 0.0f, 0, 0); }

TEST(HrMaxVersion, ExportsItsVersionText) {
    // The text has 16 characters, so the 18-byte array ends in two zero bytes. The size is part of
    // the exported declaration.
    EXPECT_EQ(sizeof HRmaxAlgoVer, 18u);
    EXPECT_STREQ(HRmaxAlgoVer, "2024.03.26_1.4.2");
}

TEST(HrMaxArming, DisarmedAfterProfileComputesNothingAndLogsNothing) {
    initHrMax(30, 1, 178.0f, 74.0f, 0.0f, 0, 0);
    // The capture starts after initHrMax because that call logs its own lines. The unarmed return
    // in computeHrMax comes before its first log line.
    platform::log::Capture capture;
    EXPECT_EQ(estimate(kV, kSm, 1, /*arm=*/0), 0.0f);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(HrMaxArming, OneArmedCallArmsLaterCallsUntilTheNextProfile) {
    initHrMax(30, 1, 178.0f, 74.0f, 0.0f, 0, 0);
    EXPECT_EQ(estimate(/*v=*/0, kSm, 1, /*arm=*/1), 0.0f);  // arms, but v = 0 computes nothing
    // Armed by the previous call although that one answered 0. At age 30 the band is 158 to 218,
    // so a computed estimate is well above 100.
    EXPECT_GT(estimate(kV, kSm, 1, /*arm=*/0), 100.0f);
    EXPECT_GT(estimate(kV, kSm, 1, /*arm=*/2), 100.0f);  // only bit 0 of arm is read
    initHrMax(30, 1, 178.0f, 74.0f, 0.0f, 0, 0);
    // initHrMax clears the armed flag, so the caller has to arm again after every new profile.
    EXPECT_EQ(estimate(kV, kSm, 1, /*arm=*/0), 0.0f);
}

// These calls do arm the estimator. The zero checks on v and f come after arming but before
// logging, so the answer is 0 and no line appears.
TEST(HrMaxArming, ZeroFitnessOrZeroFlagComputesNothing) {
    initHrMax(30, 1, 178.0f, 74.0f, 0.0f, 0, 0);
    platform::log::Capture capture;
    EXPECT_EQ(estimate(0, kSm, 1), 0.0f);
    EXPECT_EQ(estimate(kV, kSm, 0), 0.0f);
    EXPECT_TRUE(capture.lines().empty());
}

// The weight is 1 - days / 90, with the elapsed seconds rounded up to whole days. One second
// counts as one day and gives 89/90; 86,401 seconds count as two and give 88/90. From 90 days on,
// the weight is 0.
TEST(HrMaxBlend, WeightFadesOverNinetyStartedDays) {
    const Profile p;
    const float last = 190.0f;
    const float alone = noPrevious(p);
    struct Case {
        int32_t lastTime, nowTime;
        float weight;
    };
    const Case cases[] = {
        {kNow - 1, kNow, 89.0f / 90.0f},                // one started day
        {kNow - kDay, kNow, 89.0f / 90.0f},             // exactly one day
        {kNow - kDay - 1, kNow, 88.0f / 90.0f},         // two started days
        {kNow - 89 * kDay, kNow, 1.0f - 89.0f / 90.0f},
        {kNow - 90 * kDay, kNow, 0.0f},
        {kNow - 90 * kDay - 1, kNow, 0.0f},             // 91 days
        {0, kNow, 0.0f},                                // no time of the previous estimate
        {kNow, kNow, 0.0f},                             // same moment
        {kNow, kNow - 1, 0.0f},                         // clock ran backwards
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lastTime << " -> " << c.nowTime);
        // Flag 4 lifts the step limit, so the result is the pure blend of the lone estimate and
        // 190.
        const float got = estimateAfter(p, last, c.lastTime, c.nowTime, /*flags=*/4);
        float want = alone;
        // Mirrors blendWithPrevious. With weight 0 the lone estimate comes back untouched, which
        // is also what happens for missing, equal or reversed times.
        if (c.weight > 0.0f) want = alone * (1.0f - c.weight) + last * c.weight;
        EXPECT_FLOAT_EQ(got, want);
    }
}

TEST(HrMaxBlend, LogsDaysAndWeightButNoProfileValues) {
    // Opened before initHrMax so that its four lines are caught in order: version, profile, times,
    // then the days and weight from init_lastHRmax. A profile without a usable previous estimate
    // would stop after the third.
    platform::log::Capture capture;
    initHrMax(41, 1, 181.5f, 77.3f, 190.0f, kNow - kDay, kNow);
    std::vector<std::string> got;
    for (const auto& l : capture.lines()) {
        EXPECT_EQ(l.tag, "crf_max");
        // Priority 4 is ANDROID_LOG_INFO.
        EXPECT_EQ(l.priority, 4);
        got.push_back(l.message);
    }
    // The times may be printed, the profile values may not. 50,000,000 - 86,400 = 49,913,600, and
    // one day gives the weight 1 - 1/90 = 0.988889.
    const std::vector<std::string> want = {
        "v : 2024.03.26_1.4.2 \n", "i : - \n", "p : - 49913600 50000000 \n",
        "d : 1.000000 0.988889 \n"};
    EXPECT_EQ(got, want);
    // Drops the lines of initHrMax, so the count below covers the estimate alone.
    capture.clear();
    estimate();
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_EQ(capture.lines()[0].message, "v : -, hm : -, sm : -, f : 1 \n");
    EXPECT_EQ(capture.lines()[1].message, "ret : -, -, -, -\n");
}

TEST(HrMaxLimit, StaysWithinTwoOfThePreviousEstimateUnlessFlagged) {
    const Profile p;
    const float alone = noPrevious(p);
    const int32_t old = kNow - 90 * kDay - 1;  // weight 0: only the limit acts
    // Ten below pulls the result to last + 2, which is alone - 8; ten above pulls it to alone + 8.
    // One above lies inside the limit, so the lone estimate stays.
    for (float last : {alone - 10.0f, alone + 10.0f, alone + 1.0f}) {
        SCOPED_TRACE(last);
        const float limited = estimateAfter(p, last, old, kNow);
        EXPECT_FLOAT_EQ(limited, std::min(std::max(alone, last - 2.0f), last + 2.0f));
        EXPECT_FLOAT_EQ(estimateAfter(p, last, old, kNow, /*flags=*/4), alone);
        // ~4 sets every bit except the one that lifts the limit, so the limit must still act: the
        // other bits have no effect on it.
        EXPECT_FLOAT_EQ(estimateAfter(p, last, old, kNow, /*flags=*/~4), limited);
    }
}

// The order matters: the limit applies to the new estimate first and the blend follows. With w =
// 89/90, a limited value of 188 ends as (188 + 89 · 190) / 90, about 189.98.
TEST(HrMaxLimit, OneDayOldPreviousIsLimitedThenBlended) {
    const Profile p;
    const float got = estimateAfter(p, 190.0f, kNow - kDay, kNow);
    const float w = 1.0f - 1.0f / 90.0f;
    // Solves the blend for the value that went into it. Dividing by 1 - w multiplies float
    // rounding by about 90, hence the 0.01 of slack below.
    const float beforeBlend = (got - 190.0f * w) / (1.0f - w);
    EXPECT_GE(beforeBlend, 188.0f - 0.01f);
    EXPECT_LE(beforeBlend, 192.0f + 0.01f);
}

TEST(HrMaxLimit, TinyNegativeOrNanPreviousIsNone) {
    const Profile p;
    const float alone = noPrevious(p);
    // All four fail the test lastHRmax >= 1e-6, NaN because any comparison with it is false. The
    // stored value becomes 0 and the weight 0, so a one-day-old time has no effect.
    for (float last : {1e-7f, -5.0f, -200.0f, NAN}) {
        SCOPED_TRACE(last);
        EXPECT_FLOAT_EQ(estimateAfter(p, last, kNow - kDay, kNow), alone);
    }
}

// The leaves are cubes of values from 151 to 220, so the root of their mean stays in that range
// whatever the age. Age 200 has the upper bound 99, and age -80 the lower bound 235, so both
// bounds are certain to act.
TEST(HrMaxBand, ClampsToTheAgeBand) {
    struct Case {
        int32_t age;
        float want;  // 0 for "inside the band"
    };
    const Case cases[] = {
        {25, 0.0f},                                         // band 161.5 .. 221.5
        {200, static_cast<float>(239.0 - 200 * 0.7)},      // far above the forest: upper bound
        {-80, static_cast<float>(179.0 + 80 * 0.7)},       // far below: lower bound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        Profile p;
        p.age = c.age;
        const float got = noPrevious(p);
        if (c.want != 0.0f) {
            // Exact equality holds because the clamp returns the bound itself and, without a
            // previous estimate, no later step changes it.
            EXPECT_EQ(got, c.want);
        } else {
            EXPECT_GE(got, 161.5f);
            EXPECT_LE(got, 221.5f);
        }
    }
}

TEST(HrMaxProfile, SexOtherThanOneCountsAsZero) {
    Profile p;
    p.sex = 0;
    const float zero = noPrevious(p);
    p.sex = 2;
    EXPECT_EQ(noPrevious(p), zero);
    initHrMax(30, 2, 178.0f, 74.0f, 0.0f, 0, 0);
    // The vector is filled only by an estimate that computes. After initHrMax alone it holds
    // zeros, so this call has to come before the check.
    estimate();
    EXPECT_FLOAT_EQ(hrmax_features[1], (0.0f - 0.754098356f) / 0.430620521f);
}

TEST(HrMaxProfile, ActivitySplitsAtFivePointFiveThousand) {
    initHrMax(30, 1, 178.0f, 74.0f, 0.0f, 0, 0);
    // The standardised forms of 1 and 0 for P. P·P equals P for these two values, so entry 33
    // shares its mean and deviation with entry 6.
    const float one = (1.0f - 0.590163946f) / 0.491803288f, zero = (0.0f - 0.590163946f) / 0.491803288f;
    estimate(kV, 5500);
    EXPECT_FLOAT_EQ(hrmax_features[6], one);   // P
    EXPECT_FLOAT_EQ(hrmax_features[33], one);  // P·P
    estimate(kV, 5499);
    EXPECT_FLOAT_EQ(hrmax_features[6], zero);
    EXPECT_FLOAT_EQ(hrmax_features[7], (1.0f - 0.409836054f) / 0.491803288f);  // Q
}

TEST(HrMaxProfile, ExpansionFollowsTheProductOrder) {
    initHrMax(40, 1, 180.0f, 80.0f, 0.0f, 0, 0);
    // v = 5000 gives q = 50 and q·q = 2500. 3000 steps give P = 0 and Q = 1, so P·Q is 0, equal to
    // its mean, and entry 34 is exactly 0.
    estimate(5000, 3000);
    // s·a, a·a, w·h, q·q and P·Q at their places.
    EXPECT_FLOAT_EQ(hrmax_features[9], (40.0f - 26.049181f) / 17.0970478f);
    EXPECT_FLOAT_EQ(hrmax_features[15], (1600.0f - 1188.98364f) / 723.756348f);
    EXPECT_FLOAT_EQ(hrmax_features[22], (14400.0f - 13345.5742f) / 3019.52661f);
    EXPECT_FLOAT_EQ(hrmax_features[30], (2500.0f - 1950.74011f) / 933.810608f);
    EXPECT_FLOAT_EQ(hrmax_features[34], 0.0f);
    hrmax_model_clear();
    for (float f : hrmax_features) EXPECT_EQ(f, 0.0f);
}

// Accuracy against the population's true maximum on people the forest never saw.
TEST(HrMaxAccuracy, HeldOutMeanAbsoluteError) {
    synth::Rng rng(7777);
    const int n = 2000;
    double errTrue = 0, errExplained = 0;
    for (int i = 0; i < n; ++i) {
        const synth::HrmaxPerson p = synth::hrmaxDrawPerson(rng);
        // A fresh profile without a previous estimate for each person; otherwise the step limit
        // and the blend would tie one person's result to the one before.
        initHrMax(p.age, p.sex, p.height, p.weight, 0.0f, 0, 0);
        const float got = computeHrMax(p.v, 150, 0, 0, 0, p.sm, 0, 1, 1, 0);
        errTrue += fabs(got - p.trueHRmax);
        errExplained += fabs(got - p.expectedHRmax);
    }
    errTrue /= n;
    errExplained /= n;
    std::printf("held-out MAE: %.2f bpm against the true maximum (individual spread %.1f), "
                "%.2f bpm against the part the inputs explain\n",
                errTrue, synth::kHrmaxIndividualSd, errExplained);
    // The true maximum includes an individual spread that the inputs don't carry, so its bound is
    // wider than the one for the explained part.
    EXPECT_LT(errTrue, 5.5);
    EXPECT_LT(errExplained, 1.5);
}

}  // namespace
