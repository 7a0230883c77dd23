// A static gain curve held by value: input levels x and output levels y in dB.
#pragma once

#include <algorithm>
#include <array>

#include "level/level_curve.h"

namespace tessalune {

struct CurveTable {
    static constexpr int kMaxPoints = 16;
    std::array<int, kMaxPoints> x{};
    std::array<int, kMaxPoints> y{};
    int count = 0;

    // Copies up to kMaxPoints points; null tables give an empty curve (slope 1 everywhere).
    void Set(const int* xs, const int* ys, int n) {
        count = (xs && ys) ? std::clamp(n, 0, kMaxPoints) : 0;
        std::copy_n(xs ? xs : x.data(), count, x.begin());
        std::copy_n(ys ? ys : y.data(), count, y.begin());
    }
    float operator()(float level) const { return compute_value(x.data(), y.data(), count, level); }
    float last() const { return count > 0 ? static_cast<float>(y[count - 1]) : 0.0f; }
};

}  // namespace tessalune
