#include "wrapper/kbd_window.h"

#include <cmath>

namespace tessalune {
namespace {

constexpr int kHalf = 256;
constexpr double kAlpha = 5.0;
constexpr double kPi = 3.14159265358979323846;

// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

std::array<int16_t, kHalf> Build() {
    // Kaiser window of kHalf + 1 points; its running sum shapes the derived window.
    double kaiser[kHalf + 1];
    double total = 0.0;
    for (int j = 0; j <= kHalf; ++j) {
        const double r = 2.0 * j / kHalf - 1.0;
        kaiser[j] = BesselI0(kPi * kAlpha * std::sqrt(1.0 - r * r));
        total += kaiser[j];
    }
    std::array<int16_t, kHalf> w{};
    double running = 0.0;
    for (int n = 0; n < kHalf; ++n) {
        running += kaiser[n];
        const long q = std::lround(std::sqrt(running / total) * 32768.0);
        w[n] = static_cast<int16_t>(q > 32767 ? 32767 : q);
    }
    return w;
}

}  // namespace

const std::array<int16_t, kHalf>& KbdHalfWindow() {
    static const std::array<int16_t, kHalf> window = Build();
    return window;
}

}  // namespace tessalune
