// Synthetic 48 kHz mono captures for training the wind detector.
#pragma once
#include <cstdint>
#include <vector>

namespace winddet {

// Deterministic random numbers (the standard distributions differ between libraries).
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next();
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Uniform(double a, double b) { return a + (b - a) * Uniform(); }
    double Gauss();

private:
    uint64_t s_;
};

struct Capture {
    std::vector<int32_t> samples;  // 24-bit full scale
    bool wind;
};

Capture MakeCapture(Rng& rng, int seconds10ths);

}  // namespace winddet
