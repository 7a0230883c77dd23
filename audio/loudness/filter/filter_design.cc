// Coefficient design of Filter: bilinear-transform biquads in double precision, stored Q30.
#include <cmath>

#include "common/fixed_point.h"
#include "filter/Filter.h"

using plenivox::fixed_trunc;

namespace {

constexpr double kQ30 = 1073741824.0;
// Q of a Butterworth second-order section, 1/sqrt(2), as the float the design uses.
constexpr double kButterworthDamping = 0.70710677;
// Pole angles of the fourth-order Butterworth prototype: 5pi/8 and 7pi/8 (and conjugates).
constexpr double kCosPiOver8 = 0.9238795325112867;
constexpr double kSinPiOver8 = 0.3826834323650898;
// Second-order Butterworth prototype poles -0.7071... +- 0.7071...j.
constexpr double kButterworth2ndRe = 0.7071067811865476;

// int(0.5 + v * 2^30), the rounding of every designed word.
int32_t q30(double v) { return fixed_trunc(0.5 + v * kQ30); }

void store(int* c, double b0, double b1, double b2, double c1, double c2) {
    c[0] = q30(b0);
    c[1] = q30(b1);
    c[2] = q30(b2);
    c[3] = q30(c1);
    c[4] = q30(c2);
}

// Low-pass with Q 1/sqrt(2) at the normalised angle w (unity gain at 0 Hz).
void lowpass(double s[5], double w) {
    const double sw = kButterworthDamping * std::sin(w);
    const double beta = 0.5 * (1.0 - sw) / (1.0 + sw);
    const double gamma = (0.5 + beta) * std::cos(w);
    const double alpha = (0.5 + beta - gamma) / 2.0;
    s[0] = alpha;
    s[1] = 2.0 * alpha;
    s[2] = alpha;
    s[3] = 2.0 * gamma;
    s[4] = -2.0 * beta;
}

// Low shelf with the slope of Q 1/sqrt(2), K = tan(pi e / 2). The larger numerator term is
// stored last (same magnitude response as the usual shelf, mirrored zeros).
void lowshelf(double s[5], double e, int gain_dB) {
    const double v = std::pow(10.0, gain_dB / 20.0);
    const double k = std::tan(M_PI * e / 2.0);
    const double r2 = std::sqrt(2.0);
    const double d = 1.0 + r2 * k + k * k;
    s[0] = (1.0 - r2 * std::sqrt(v) * k + v * k * k) / d;
    s[1] = 2.0 * (v * k * k - 1.0) / d;
    s[2] = (1.0 + r2 * std::sqrt(v) * k + v * k * k) / d;
    s[3] = -2.0 * (k * k - 1.0) / d;
    s[4] = -(1.0 - r2 * k + k * k) / d;
}

void peaking(double s[5], int freq, int bandwidth, int gain_dB, int rate) {
    const double k = std::tan(M_PI * freq / rate);
    const double v = std::pow(10.0, std::abs(gain_dB) / 20.0);
    const double q = static_cast<double>(freq) / bandwidth;
    const double kq = k / q;
    const double boost = gain_dB >= 0 ? v : 1.0;  // widens the numerator
    const double cut = gain_dB >= 0 ? 1.0 : v;    // widens the denominator
    const double d = 1.0 + cut * kq + k * k;
    s[0] = (1.0 + boost * kq + k * k) / d;
    s[1] = 2.0 * (k * k - 1.0) / d;
    s[2] = (1.0 - boost * kq + k * k) / d;
    s[3] = -2.0 * (k * k - 1.0) / d;
    s[4] = -(1.0 - cut * kq + k * k) / d;
}

// One low-pass Butterworth section with damping zeta at the prewarped frequency k, bilinear
// transform: numerator k^2 (1 + z^-1)^2, all divided by a0.
void butterworth_lowpass(double s[5], double k, double zeta) {
    const double a0 = 1.0 + 2.0 * zeta * k + k * k;
    const double a1 = 2.0 * k * k - 2.0;
    const double a2 = 1.0 - 2.0 * zeta * k + k * k;
    s[0] = k * k / a0;
    s[1] = 2.0 * k * k / a0;
    s[2] = k * k / a0;
    s[3] = -a1 / a0;
    s[4] = -a2 / a0;
}

// z -> -z: a low-pass at the mirrored frequency becomes the high-pass.
void mirror(double s[5]) {
    s[1] = -s[1];
    s[3] = -s[3];
}

// Gain of a section at z = 1 (numerator sum over denominator sum).
double dc_gain(const double s[5]) { return (s[0] + s[1] + s[2]) / (1.0 - s[3] - s[4]); }

}  // namespace

void Filter::BQcoeff_compute(int* coeffs, int freq, int bandwidth, int gain_dB, int rate,
                             FilterType_T type) {
    double s[5] = {0, 0, 0, 0, 0};
    const double e = rate != 0 ? 2.0 * freq / rate : 0.0;
    switch (type) {
        case kFilterPeaking:
            peaking(s, freq, bandwidth, gain_dB, rate);
            break;
        case kFilterLowPass:
            lowpass(s, M_PI * e);
            break;
        case kFilterHighPass:
            lowpass(s, M_PI * (1.0 - e));
            mirror(s);
            break;
        case kFilterLowShelf:
            lowshelf(s, e, gain_dB);
            break;
        case kFilterHighShelf:
            lowshelf(s, 1.0 - e, gain_dB);
            mirror(s);
            break;
    }
    store(coeffs, s[0], s[1], s[2], s[3], s[4]);
}

// The low-pass prototype at the mirrored frequency, mapped to the high-pass by z -> -z; the
// common numerator factor gives the cascade unity gain at half the rate.
void Filter::GetHPFcoeffs(int (*coeffs)[5], int cutoff, int rate) {
    const double k = std::tan((1.0 - 2.0 * cutoff / static_cast<double>(rate)) * M_PI / 2.0);
    double s1[5], s2[5];
    butterworth_lowpass(s1, k, kSinPiOver8);  // poles at 5pi/8
    butterworth_lowpass(s2, k, kCosPiOver8);  // poles at 7pi/8
    const double scale = std::sqrt(1.0 / (dc_gain(s1) * dc_gain(s2)));
    for (double* s : {s1, s2}) {
        for (int i = 0; i < 3; ++i) s[i] *= scale;
        mirror(s);
    }
    store(coeffs[0], s1[0], s1[1], s1[2], s1[3], s1[4]);
    store(coeffs[1], s2[0], s2[1], s2[2], s2[3], s2[4]);
}

namespace {

void butterworth_2nd(int* coeffs, double e, bool highpass) {
    double s[5];
    butterworth_lowpass(s, std::tan(M_PI * e / 2.0), kButterworth2ndRe);
    const double scale = 1.0 / dc_gain(s);
    for (int i = 0; i < 3; ++i) s[i] *= scale;
    if (highpass) mirror(s);
    store(coeffs, s[0], s[1], s[2], s[3], s[4]);
}

}  // namespace

void Filter::GetLPFcoeffs_2nd(int (*coeffs)[5], int cutoff, int rate) {
    butterworth_2nd(coeffs[0], cutoff / (rate / 2.0), false);
}

void Filter::GetHPFcoeffs_2nd(int (*coeffs)[5], int cutoff, int rate) {
    butterworth_2nd(coeffs[0], 1.0 - cutoff / (rate / 2.0), true);
}
