// A small deterministic random source for the synthetic data sets: the same seed gives the same
// numbers on every machine and compiler (unlike the standard library's distributions).
#pragma once

#include <cmath>
#include <cstdint>

namespace synth {

class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}

    // splitmix64: full-period 64-bit generator with good mixing.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Uniform integer in [lo, hi].
    int64_t range(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
    }
    bool chance(double p) { return uniform() < p; }
    // Standard normal by Box-Muller (one value per call; simple and reproducible).
    double normal() {
        const double u1 = 1.0 - uniform();
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    double normal(double mean, double sd) { return mean + sd * normal(); }

private:
    uint64_t state_;
};

}  // namespace synth
