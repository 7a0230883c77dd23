/*
 * Turns a window of 600 converted samples into the scaled rows that the recurrent network reads.
 * Each sample is rotated into a gravity-aligned frame and reduced to six features; the columns are
 * then standardised, averaged over blocks of ten samples and scaled to 0..1. The stages hand their
 * results on through file-level tables, so one window is processed at a time. Call
 * FCDL_clearFeature, FCDL_getSensorData and FCDL_extractFeature in that order before reading a
 * table: the gravity filter carries on from its last state, and some early feature cells are not
 * written at all.
 */
#include "FC_DLFeatureExtraction.h"

#include <math.h>
#include <string.h>

namespace {

constexpr int kRing = 50;            // samples in the gravity ring; also the warm-up length
constexpr double kGravityKeep = 0.8414;  // low-pass weight of the previous gravity estimate
constexpr double kStandardGravity = 9.80665;
constexpr int kHistory = 200;        // samples behind features 4 and 5, and before the first block
constexpr int kBlock = 10;           // samples averaged into one time step
// A column whose deviation is below this is constant: its standardised values are 0, so a
// still window stays finite instead of turning into not-a-number.
constexpr double kMinStd = 1e-9;

// Lower bounds of the standardised block values of features 0..5, then their upper bounds.
constexpr double FCDL_NORM[2 * kFCDL_Features] = {
    -1.488338, -0.98811, -2.158592, -0.986369, -4.320968, -1.156511,
    4.003559,  3.828408, 4.149017,  3.839577,  4.337568,  4.329037,
};

FC_SensorRecord g_FCDL_sensor[kFC_WindowSize];
int32_t g_FCDL_sensor_size;
double g_FCDL_feature[kFC_WindowSize][kFCDL_Features];
double g_FCDL_tpattern[kFC_WindowSize][kFCDL_Features];
double g_FCDL_tr[kFCDL_Steps][kFCDL_Features];

double g_FCDL_Gb[3];
double g_FCDL_GrvAcc[kRing][3];
uint32_t g_FCDL_GrvAccIdx;
// Samples seen since the last clear, stopping at kRing; below that the filter is still warming up.
uint32_t g_FCDL_GrvSm;
// Scalar part first, as in every quaternion here.
double g_FCDL_GrvQuat[4];

void normalise(double q[4]) {
    const double norm = sqrt(q[1] * q[1] + q[0] * q[0] + q[2] * q[2] + q[3] * q[3]);
    // A zero quaternion has no direction to keep, and dividing by its length would give
    // not-a-number.
    if (norm == 0.0) {
        memset(q, 0, 4 * sizeof(double));
        return;
    }
    for (int i = 0; i < 4; ++i) q[i] /= norm;
}

// Vector part of q ⊗ (0, v) ⊗ q*.
void rotate(const double q[4], const double v[3], double out[3]) {
    const double pure[4] = {0.0, v[0], v[1], v[2]};
    // The conjugate is the inverse only for a unit quaternion, so callers normalise q first;
    // otherwise the result would also be scaled.
    const double conj[4] = {q[0], -q[1], -q[2], -q[3]};
    double t[4], r[4];
    FCDL_calculateHamiltonProduct(q, pure, t);
    FCDL_calculateHamiltonProduct(t, conj, r);
    out[0] = r[1];
    out[1] = r[2];
    out[2] = r[3];
}

// Orientation from gravity alone: pitch about y after roll about x.
void orientationFromGravity(const double g[3], double q[4]) {
    // Gravity says nothing about heading, so none is set. Gravity along +z gives both angles 0 and
    // the identity; a zero vector does too, as atan2(0, 0) is 0.
    const double roll = atan2(g[1], g[2]);
    const double pitch = atan2(-g[0], sqrt(g[2] * g[2] + g[1] * g[1]));
    const double qp[4] = {cos(pitch / 2), 0.0, sin(pitch / 2), 0.0};
    const double qr[4] = {cos(roll / 2), sin(roll / 2), 0.0, 0.0};
    FCDL_calculateHamiltonProduct(qp, qr, q);
}

// Turns the rotated gravity onto the vertical axis: q := r ⊗ q, with r the shortest rotation
// from the rotated gravity to +z.
void correctTilt(const double g[3], double q[4]) {
    double gr[3];
    rotate(q, g, gr);
    const double len = sqrt(gr[0] * gr[0] + gr[1] * gr[1] + gr[2] * gr[2]);
    const double c = len == 0.0 ? 0.0 : gr[2] / len;
    // Rounding can push c a hair past ±1 and the axis terms past 1; keep both roots real so
    // an upside-down device does not poison the quaternion with not-a-number.
    const double half = (1.0 - c) * 0.5;
    // The sine of half the tilt angle, from its cosine. Gravity rotated onto +x has c = 0 and s =
    // 0.7071, which makes r a quarter turn about -y, taking +x to +z.
    const double s = sqrt(half > 0.0 ? half : 0.0);
    const double n = sqrt(gr[1] * gr[1] + gr[0] * gr[0]);
    // With no sideways part there is no axis to divide by; 0 makes r the identity.
    const double inv = n == 0.0 ? 0.0 : 1.0 / n;
    double r[4];
    r[1] = s * (gr[1] * inv);
    r[2] = s * (-gr[0] * inv);
    r[3] = 0.0;
    const double w2 = 1.0 - r[1] * r[1] - r[2] * r[2];
    r[0] = sqrt(w2 > 0.0 ? w2 : 0.0);
    double out[4];
    // The product goes to a separate array because it still reads q while writing its result.
    FCDL_calculateHamiltonProduct(r, q, out);
    memcpy(q, out, sizeof out);
}

void rawFeatures() {
    // Rows must run in ascending order: the gravity filter advances with each sample, and features
    // 1 and 3 read the row before.
    for (int i = 0; i < kFC_WindowSize; ++i) {
        FC_SensorRecord& rec = g_FCDL_sensor[i];
        const double acc[3] = {rec.ax, rec.ay, rec.az};
        double e[3];
        FCDL_getEnuAccData(acc, e);
        rec.ex = e[0];
        rec.ey = e[1];
        rec.ez = e[2];

        double* f = g_FCDL_feature[i];
        f[0] = sqrt(rec.ay * rec.ay + rec.ax * rec.ax + rec.az * rec.az);
        // Only downward acceleration counts: ez = -3 gives 3, ez = 3 gives 0.
        f[2] = rec.ez < 0.0 ? fabs(rec.ez) : 0.0;
        if (i >= 1) {
            const double* prev = g_FCDL_feature[i - 1];
            f[1] = fabs(prev[0] - f[0]);
            f[3] = rec.ez < 0.0 ? fabs(prev[2] - f[2]) : 0.0;
        }
        if (i >= kHistory) {
            // Mean change per sample over the last 200, times 100: a rise of 0.5 gives 0.25.
            // Earlier rows keep the zeros left by the clear.
            f[4] = (rec.value - g_FCDL_sensor[i - kHistory].value) / kHistory * 100.0;
            double lo = 1e9, hi = -1e9;
            // The range covers the 200 samples before this one and leaves the current one out.
            for (int k = i - kHistory; k < i; ++k) {
                const double v = g_FCDL_sensor[k].value;
                if (v < lo) lo = v;
                if (v > hi) hi = v;
            }
            f[5] = (hi - lo) * 10.0;
        }
    }
}

void standardise() {
    for (int c = 0; c < kFCDL_Features; ++c) {
        // The statistics helpers count columns and rows from 1, hence c + 1 and 1 to 600. The
        // first 200 rows take part although the blocks later skip them.
        const double mean = FCDL_meanTd(g_FCDL_feature, c + 1, 1, kFC_WindowSize);
        const double sd = FCDL_stdTd(g_FCDL_feature, c + 1, 1, kFC_WindowSize);
        for (int i = 0; i < kFC_WindowSize; ++i)
            g_FCDL_tpattern[i][c] = sd < kMinStd ? 0.0 : (g_FCDL_feature[i][c] - mean) / sd;
    }
}

// Row j of the network input is half the mean of standardised rows 200 + 10j .. 209 + 10j.
void blockMeans() {
    for (int c = 0; c < kFCDL_Features; ++c) {
        double sum = 0.0;
        int row = 0;
        for (int k = kHistory; k < kFC_WindowSize && row < kFCDL_Steps; ++k) {
            sum += g_FCDL_tpattern[k][c];
            // Sample 209 gives 10 and closes row 0; sample 599 gives 400 and would close row 39.
            // The row limit in the loop keeps writes inside the table.
            if ((k - (kHistory - 1)) % kBlock == 0) {
                g_FCDL_tr[row++][c] = sum / kBlock / 2.0;
                sum = 0.0;
            }
        }
    }
}

void normaliseBlocks() {
    for (auto& row : g_FCDL_tr) {
        for (int c = 0; c < kFCDL_Features; ++c) {
            const double lo = FCDL_NORM[c], hi = FCDL_NORM[kFCDL_Features + c];
            double v = row[c];
            if (v < lo) v = lo;
            if (v > hi) v = hi;
            // Clamping first keeps the result within 0..1. For feature 0 the bounds are 5.491897
            // apart, so a block value of 0 becomes about 0.271.
            row[c] = (v - lo) / (hi - lo);
        }
    }
}

}  // namespace

void FCDL_clearFeature(void) {
    memset(g_FCDL_sensor, 0, sizeof g_FCDL_sensor);
    g_FCDL_sensor_size = 0;
    memset(g_FCDL_feature, 0, sizeof g_FCDL_feature);
    memset(g_FCDL_tpattern, 0, sizeof g_FCDL_tpattern);
    memset(g_FCDL_tr, 0, sizeof g_FCDL_tr);
    memset(g_FCDL_Gb, 0, sizeof g_FCDL_Gb);
    memset(g_FCDL_GrvAcc, 0, sizeof g_FCDL_GrvAcc);
    g_FCDL_GrvAccIdx = 0;
    g_FCDL_GrvSm = 0;
    memset(g_FCDL_GrvQuat, 0, sizeof g_FCDL_GrvQuat);
}

// Fits the input to exactly 600 rows: samples beyond that are ignored and a short window is
// padded.
void FCDL_getSensorData(const FC_SensorRecord* records, int32_t n) {
    double last = 0.0;
    for (int32_t i = 0; i < kFC_WindowSize; ++i) {
        FC_SensorRecord& out = g_FCDL_sensor[i];
        if (i < n) {
            out.deltaMs = records[i].deltaMs;
            out.ax = records[i].ax;
            out.ay = records[i].ay;
            out.az = records[i].az;
            out.value = last = records[i].value;
        } else {
            out.ax = out.ay = out.az = 0.0;
            // Padding repeats the last value, since a drop to 0 would look like a real change to
            // features 4 and 5. With no samples at all it is 0.
            out.value = last;
        }
    }
    g_FCDL_sensor_size = n;
}

// Running this twice without a clear gives different features, because the second pass starts with
// a warm gravity filter.
void FCDL_extractFeature(void) {
    rawFeatures();
    standardise();
    blockMeans();
    normaliseBlocks();
}

// Points into the static table, one row of features after another; the next clear or extraction
// overwrites it.
const double* FCDL_getTr(void) { return &g_FCDL_tr[0][0]; }
const double (*FCDL_getFeature(void))[kFCDL_Features] { return g_FCDL_feature; }
const double (*FCDL_getTpattern(void))[kFCDL_Features] { return g_FCDL_tpattern; }
const FC_SensorRecord* FCDL_getSensor(void) { return g_FCDL_sensor; }

void FCDL_getEnuAccData(const double acc[3], double out[3]) {
    double* g = g_FCDL_Gb;
    double* q = g_FCDL_GrvQuat;
    // Stored before the averaging, so the current sample is part of the mean.
    memcpy(g_FCDL_GrvAcc[g_FCDL_GrvAccIdx], acc, 3 * sizeof(double));
    const bool warmingUp = g_FCDL_GrvSm < kRing;

    double avg[3];
    if (warmingUp) {
        // During the first 50 samples each one is itself taken as gravity, so the result is about
        // (0, 0, length - 9.80665): a length of 12 gives 2.19.
        for (int k = 0; k < 3; ++k) g[k] = avg[k] = acc[k];
    } else {
        const double k1 = 1.0 - kGravityKeep;
        double sum[3] = {0.0, 0.0, 0.0};
        for (const auto& entry : g_FCDL_GrvAcc)
            for (int k = 0; k < 3; ++k) sum[k] += entry[k];
        for (int k = 0; k < 3; ++k) {
            // A new sample weighs 0.1586, and after 27 samples less than 1% of an old estimate is
            // left.
            g[k] = acc[k] * k1 + g[k] * kGravityKeep;
            avg[k] = sum[k] / kRing;
        }
    }

    if (warmingUp) orientationFromGravity(g, q);
    normalise(q);
    if (!warmingUp) correctTilt(g, q);
    // q and -q are the same rotation; keeping the scalar part non-negative settles on one of them.
    if (q[0] < 0.0)
        for (int k = 0; k < 4; ++k) q[k] = -q[k];
    normalise(q);

    double e[3];
    // Once warm, it is the mean of the last 50 samples that is rotated, not the current sample
    // alone.
    rotate(q, avg, e);
    out[0] = e[0];
    out[1] = e[1];
    out[2] = e[2] - kStandardGravity;

    if (warmingUp) ++g_FCDL_GrvSm;
    g_FCDL_GrvAccIdx = (g_FCDL_GrvAccIdx + 1) % kRing;
}

// The order matters: as a rotation, a ⊗ b applies b first. out must not overlap a or b, which are
// read until the last line.
void FCDL_calculateHamiltonProduct(const double a[4], const double b[4], double out[4]) {
    out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    out[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    out[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    out[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

// Columns count from 1 but rows from 0. A column out of range yields 10000.0; the row is not
// checked.
double FCDL_getValueForTD(const double (*table)[kFCDL_Features], int32_t column, int32_t row) {
    if (column < 1 || column > kFCDL_Features) return 10000.0;
    return table[row][column - 1];
}

// first and last count from 1 and are both included, so last must not be below first.
double FCDL_meanTd(const double (*table)[kFCDL_Features], int32_t column, int32_t first, int32_t last) {
    double sum = 0.0;
    for (int32_t row = first - 1; row <= last - 1; ++row) sum += FCDL_getValueForTD(table, column, row);
    return sum / (last - first + 1);
}

double FCDL_varTd(const double (*table)[kFCDL_Features], int32_t column, int32_t first, int32_t last) {
    const double mean = FCDL_meanTd(table, column, first, last);
    double sum = 0.0;
    for (int32_t row = first - 1; row <= last - 1; ++row) {
        const double d = FCDL_getValueForTD(table, column, row) - mean;
        sum += d * d;
    }
    // Divides by the full count, not one less: the values 1 and 3 have variance 1.
    return sum / (last - first + 1);
}

double FCDL_stdTd(const double (*table)[kFCDL_Features], int32_t column, int32_t first, int32_t last) {
    return sqrt(FCDL_varTd(table, column, first, last));
}
