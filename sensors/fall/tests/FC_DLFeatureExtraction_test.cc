// Feature extraction: the orientation tracker, the column statistics and the window features.

#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "FC_DLFeatureExtraction.h"
#include "fall_test_support.h"

namespace {

// Standard gravity in m/s². The still and tilted cases use vectors of this length so that nothing
// but gravity is left to remove.
constexpr double kG = 9.80665;

// Builds a window of constant acceleration in which only `value` varies with the index. The
// callback is a plain function pointer, so a lambda passed here cannot capture.
std::vector<FC_SensorRecord> records(int n, double ax, double ay, double az,
                                     double (*value)(int) = [](int) { return 0.0; }) {
    std::vector<FC_SensorRecord> r(n);
    for (int i = 0; i < n; ++i) r[i] = {0, 20, ax, ay, az, 0, 0, 0, value(i)};
    return r;
}

// Follows the order FCDL_classify uses. The extraction state is global, so without the clearing
// the tracker would start from whatever the previous test left.
void extract(const std::vector<FC_SensorRecord>& r) {
    FCDL_clearFeature();
    FCDL_getSensorData(r.data(), static_cast<int32_t>(r.size()));
    FCDL_extractFeature();
}

// A slow rise with a ripple steep enough to make it fall at times, so the extremes of a range need
// not lie at its ends.
double walkValue(int i) { return 100.0 + 0.01 * i + 0.3 * sin(i * 0.05); }

TEST(FeatureQuaternion, HamiltonProductOfBasisUnits) {
    const double one[4] = {1, 0, 0, 0}, i[4] = {0, 1, 0, 0}, j[4] = {0, 0, 1, 0}, k[4] = {0, 0, 0, 1};
    const struct {
        const double* a;
        const double* b;
        double want[4];
    } cases[] = {
        {i, j, {0, 0, 0, 1}}, {j, i, {0, 0, 0, -1}}, {j, k, {0, 1, 0, 0}}, {k, i, {0, 0, 1, 0}},
        {i, i, {-1, 0, 0, 0}}, {one, k, {0, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        double out[4];
        FCDL_calculateHamiltonProduct(c.a, c.b, out);
        for (int n = 0; n < 4; ++n) EXPECT_EQ(out[n], c.want[n]);
    }
    // All components are non-zero, so a wrong sign or swapped operands show up: b times a would
    // give 20, 14, 32 for the vector part instead of 12, 30, 24. Small integers keep the products
    // exact, which allows EXPECT_EQ.
    const double a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8};
    double out[4];
    FCDL_calculateHamiltonProduct(a, b, out);
    EXPECT_EQ(out[0], -60);
    EXPECT_EQ(out[1], 12);
    EXPECT_EQ(out[2], 30);
    EXPECT_EQ(out[3], 24);
}

TEST(FeatureTracker, FlatAndStillGivesNoEarthFrameAcceleration) {
    FCDL_clearFeature();
    const double acc[3] = {0, 0, kG};
    for (int n = 0; n < 120; ++n) {  // through the warm-up and beyond
        double out[3];
        FCDL_getEnuAccData(acc, out);
        for (double v : out) ASSERT_NEAR(v, 0.0, 1e-12) << "sample " << n;
    }
    // Repeats the check through the whole extraction, where columns 2 and 3 must stay at zero for
    // a still device.
    extract(records(600, 0, 0, kG));
    for (int i = 0; i < 600; ++i) {
        ASSERT_NEAR(FCDL_getFeature()[i][2], 0.0, 1e-12);  // the 50-sample mean rounds
        ASSERT_NEAR(FCDL_getFeature()[i][3], 0.0, 1e-12);
    }
}

TEST(FeatureTracker, TiltedDeviceSeesGravityAsVertical) {
    // Gravity along the device's x axis, then along -y: after the warm-up the tracker has
    // turned it onto the vertical and the earth-frame output is close to zero.
    for (const auto& acc : {std::vector<double>{kG, 0, 0}, std::vector<double>{0, -kG, 0},
                            std::vector<double>{3.0, 4.0, sqrt(kG * kG - 25.0)}}) {
        // Each orientation needs its own warm-up; otherwise the tracker would carry the rotation
        // found for the previous vector.
        FCDL_clearFeature();
        double out[3];
        // Only the last of the 200 outputs is checked, since earlier ones may still contain
        // gravity while the tracker turns.
        for (int n = 0; n < 200; ++n) FCDL_getEnuAccData(acc.data(), out);
        for (double v : out) EXPECT_NEAR(v, 0.0, 1e-9);
    }
}

TEST(FeatureTracker, TurningOverStaysFinite) {
    // Held still, then turned over: the rotated gravity then points almost straight down and
    // rounding can push the correction's square-root arguments below zero.
    synth::Rng rng(3);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        FCDL_clearFeature();
        const double a[3] = {rng.uniform(-10, 10), rng.uniform(-10, 10), rng.uniform(-10, 10)};
        // The reversal is exact in y and z and off by at most one part in 10^9 in x, which
        // scatters the trials closely around the exactly opposite direction.
        const double b[3] = {-a[0] * (1 + 1e-9 * rng.uniform(-1, 1)), -a[1], -a[2]};
        double out[3];
        for (int n = 0; n < 60; ++n) FCDL_getEnuAccData(a, out);
        for (int n = 0; n < 60; ++n) {
            FCDL_getEnuAccData(b, out);
            for (double v : out) ASSERT_TRUE(std::isfinite(v)) << "sample " << n;
        }
    }
}

TEST(FeatureStatistics, ColumnsAreOneBased) {
    const double table[3][kFCDL_Features] = {{1, 2, 3, 4, 5, 6}, {3, 2, 1, 0, -1, -2}, {5, 2, 8, 8, 8, 8}};
    // The column counts from 1 but this row index counts from 0: column 1, row 2 is the first
    // entry of the third row, 5. Columns outside 1..6 yield 10000 instead of reading past the row.
    EXPECT_EQ(FCDL_getValueForTD(table, 1, 2), 5.0);
    EXPECT_EQ(FCDL_getValueForTD(table, 6, 0), 6.0);
    EXPECT_EQ(FCDL_getValueForTD(table, 0, 0), 10000.0);
    EXPECT_EQ(FCDL_getValueForTD(table, 7, 0), 10000.0);
    // The range includes both ends: rows 1 to 3 average 1, 3 and 5, while rows 2 to 3 average 3
    // and 5.
    EXPECT_EQ(FCDL_meanTd(table, 1, 1, 3), 3.0);
    EXPECT_EQ(FCDL_meanTd(table, 1, 2, 3), 4.0);
    EXPECT_NEAR(FCDL_varTd(table, 1, 1, 3), 8.0 / 3.0, 1e-15);  // population variance
    EXPECT_EQ(FCDL_stdTd(table, 2, 1, 3), 0.0);
}

TEST(FeatureWindow, ShortWindowIsFilledWithZeroAccelerationAndTheLastValue) {
    auto r = records(301, 1.0, 2.0, 9.0, walkValue);
    extract(r);
    const FC_SensorRecord* s = FCDL_getSensor();
    for (int i = 301; i < 600; ++i) {
        ASSERT_EQ(s[i].ax, 0.0);
        ASSERT_EQ(s[i].az, 0.0);
        ASSERT_EQ(s[i].value, walkValue(300));
    }
    const auto f = FCDL_getFeature();
    // Column 0 is the length of the acceleration vector, here sqrt(1 + 4 + 81). Column 1 is its
    // absolute change from the row before, so the drop to the zero filler appears as a positive
    // step, and row 0 has no predecessor to differ from.
    EXPECT_DOUBLE_EQ(f[300][0], sqrt(86.0));
    EXPECT_EQ(f[301][0], 0.0);
    EXPECT_DOUBLE_EQ(f[301][1], sqrt(86.0));  // the step at the first filler record
    EXPECT_EQ(f[302][1], 0.0);
    EXPECT_EQ(f[0][1], 0.0);
}

TEST(FeatureWindow, HistoryFeaturesStartAtRow200) {
    extract(records(600, 0.5, 0.2, 9.7, walkValue));
    const auto f = FCDL_getFeature();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(f[i][4], 0.0);
        ASSERT_EQ(f[i][5], 0.0);
    }
    // The change over 200 samples, times 100 per sample: about (102.480 - 100.680) / 200 * 100 =
    // 0.90.
    EXPECT_DOUBLE_EQ(f[250][4], (walkValue(250) - walkValue(50)) / 200 * 100);
    double lo = 1e9, hi = -1e9;
    // The range covers the 200 rows before row 250 and leaves row 250 out. Its minimum lies near
    // row 80 rather than at row 50, so the result, about 18.8, cannot be had from the end points.
    for (int k = 50; k < 250; ++k) lo = fmin(lo, walkValue(k)), hi = fmax(hi, walkValue(k));
    EXPECT_DOUBLE_EQ(f[250][5], (hi - lo) * 10);
}

// A constant column has no deviation: its standardised values are 0 instead of not-a-number,
// so a still window reaches the network as finite input.
TEST(FeatureWindow, ConstantColumnsStandardiseToZero) {
    extract(records(600, 0, 0, kG, [](int) { return 1013.25; }));
    for (int i = 0; i < 600; ++i)
        for (int c = 0; c < kFCDL_Features; ++c) ASSERT_EQ(FCDL_getTpattern()[i][c], 0.0);
    const double* tr = FCDL_getTr();
    // Bounds of column 4. They are not symmetric, so a standardised 0 maps to about 4.320968 /
    // 8.658536 = 0.499, not to exactly one half.
    const double lower4 = -4.320968, upper4 = 4.337568;
    for (int j = 0; j < kFCDL_Steps; ++j) {
        for (int c = 0; c < kFCDL_Features; ++c) ASSERT_TRUE(std::isfinite(tr[j * 6 + c]));
        EXPECT_DOUBLE_EQ(tr[j * 6 + 4], (0.0 - lower4) / (upper4 - lower4));
    }
}

TEST(FeatureWindow, BlocksAreHalfMeansOfTenRowsClampedToTheBounds) {
    // A swinging arm, with ten samples without acceleration that push one block of feature 0
    // below its lower bound.
    std::vector<FC_SensorRecord> r = records(600, 0.0, 0.0, 0.0, walkValue);
    for (int i = 0; i < 600; ++i) {
        r[i].ax = 1.5 * sin(i * 0.2);
        r[i].az = 9.8 + 2.0 * sin(i * 0.3);
    }
    // Has to follow the loop above, which would otherwise overwrite the zeros. Rows 400 to 409
    // fill exactly one block, so its mean is not diluted by neighbouring rows.
    for (int i = 400; i < 410; ++i) r[i].ax = r[i].ay = r[i].az = 0.0;
    extract(r);
    const double lower[6] = {-1.488338, -0.98811, -2.158592, -0.986369, -4.320968, -1.156511};
    const double upper[6] = {4.003559, 3.828408, 4.149017, 3.839577, 4.337568, 4.329037};
    const auto tp = FCDL_getTpattern();
    const double* tr = FCDL_getTr();
    int clamped = 0;
    for (int j = 0; j < kFCDL_Steps; ++j)
        for (int c = 0; c < kFCDL_Features; ++c) {
            double sum = 0;
            // Step j averages rows 200 + 10j to 209 + 10j, so step 39 ends at row 599 and the
            // first 200 rows reach the network input only through the history features and the
            // standardisation.
            for (int k = 200 + 10 * j; k < 210 + 10 * j; ++k) sum += tp[k][c];
            const double v = sum / 10 / 2;
            const double got = tr[j * 6 + c];
            if (v <= lower[c] || v >= upper[c]) {
                clamped++;
                EXPECT_EQ(got, v <= lower[c] ? 0.0 : 1.0);
            } else {
                EXPECT_NEAR(got, (v - lower[c]) / (upper[c] - lower[c]), 1e-12);
            }
        }
    // Guards the test itself: without a clamped block the exact 0 and 1 branch would never have
    // run.
    EXPECT_GT(clamped, 0);
    EXPECT_EQ(tr[20 * 6 + 0], 0.0);  // rows 400..409
}

}  // namespace
