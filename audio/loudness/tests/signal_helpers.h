// Test signals and measurements shared by the block tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace plenivox_test {

inline std::vector<int> random_samples(int n, int magnitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-magnitude, magnitude);
    std::vector<int> v(n);
    for (int& x : v) x = dist(rng);
    return v;
}

// `frames` frames of a sine of the given amplitude, repeated on each of `channels` channels.
inline std::vector<int> sine(double freq, double rate, int frames, double amplitude,
                             int channels = 1) {
    std::vector<int> v(static_cast<size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const int s = static_cast<int>(std::lround(amplitude * std::sin(2 * M_PI * freq * i / rate)));
        for (int c = 0; c < channels; ++c) v[static_cast<size_t>(i) * channels + c] = s;
    }
    return v;
}

// Largest magnitude of channel `ch` over frames [from, end).
inline double peak(const std::vector<int>& v, int from, int channels = 1, int ch = 0) {
    double p = 0;
    for (size_t i = static_cast<size_t>(from) * channels + ch; i < v.size(); i += channels) {
        p = std::max(p, std::fabs(static_cast<double>(v[i])));
    }
    return p;
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

// Magnitude response of a Q-scaled section b0, b1, b2, c1, c2 (feedback signs folded in).
inline double section_gain(const int* c, double q_scale, double freq, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * freq / rate);
    const double b0 = c[0], b1 = c[1], b2 = c[2], c1 = c[3], c2 = c[4];
    const std::complex<double> num = (b0 + b1 * z1 + b2 * z1 * z1) / q_scale;
    const std::complex<double> den = 1.0 - (c1 * z1 + c2 * z1 * z1) / q_scale;
    return std::abs(num / den);
}

}  // namespace plenivox_test
