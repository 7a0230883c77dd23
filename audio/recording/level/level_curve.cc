/*
 * Provides the level arithmetic of the dynamics units as functions without state. A unit measures
 * a block, turns the value into dB with LevelDb, looks it up with compute_value and converts the
 * difference into a factor with GainQ22. The coefficient functions give the weights that
 * SmoothToward expects.
 */
#include "level/level_curve.h"

#include <algorithm>
#include <cmath>

#include "common/fixed_math.h"

namespace {

// 2.2 * 256: a one-pole smoother updated once per 256 frames reaches 90 percent in t.
constexpr double kRiseTimeFactor = 563.2;
constexpr double kMaxAttackSeconds = 500.00003;
constexpr double kMaxReleaseSeconds = 2000.0001;

int32_t Coefficient(double seconds, int clampedRate) {
    // No time means no smoothing: weight 0 takes the target at once, and the division by zero
    // below is avoided.
    if (seconds <= 0.0) return 0;
    // 5 ms at 48000 gives exp(-563.2 / 240), about 0.096, or 6271 in Q16.
    return static_cast<int32_t>(0.5 + 65536.0 * std::exp(-kRiseTimeFactor / (clampedRate * seconds)));
}

}  // namespace

extern "C" {

// The x values must ascend, because the first point at or above v ends the search. Between (-35,
// -35) and (-20, -25), an input of -29 gives -31.
float compute_value(const int* x, const int* y, int count, float v) {
    if (count < 1) return v;
    if (v <= static_cast<float>(x[0])) return v - static_cast<float>(x[0]) + static_cast<float>(y[0]);
    for (int i = 1; i < count; ++i) {
        if (static_cast<float>(x[i]) >= v) {
            const float slope = static_cast<float>(y[i] - y[i - 1]) / static_cast<float>(x[i] - x[i - 1]);
            return static_cast<float>(y[i - 1]) + slope * (v - static_cast<float>(x[i - 1]));
        }
    }
    return static_cast<float>(y[count - 1]);
}

float compute_value2(const int* x, const int* y, int count, float v) { return compute_value(x, y, count, v); }

}

namespace tessalune {

int32_t AttackCoefficient(double ms, int clampedRate) {
    if (ms > 500000.0) return Coefficient(kMaxAttackSeconds, clampedRate);
    return Coefficient(ms / 1000.0, clampedRate);
}

int32_t ReleaseCoefficient(double ms, int clampedRate) {
    if (ms > 2000000.0) return Coefficient(kMaxReleaseSeconds, clampedRate);
    return Coefficient(ms / 1000.0, clampedRate);
}

// k is the Q16 weight of the old value. From 0 to 65536 the result stays between x and target, and
// the shift rounds down.
int64_t SmoothToward(int64_t x, int64_t target, int32_t k) {
    const __int128 sum = static_cast<__int128>(target) * (65536 - k) + static_cast<__int128>(x) * k;
    return static_cast<int64_t>(sum >> 16);
}

int ClampRate(int rate) { return rate < 8000 ? 8000 : std::min(rate, 48000); }

int LookAheadFrames(int clampedRate, int ms) {
    const int clampedMs = std::min(std::max(ms, 0), 50000);
    // Rounds to the nearest frame: 5 ms is 240 frames at 48000 and 221 at 44100.
    const int frames = static_cast<int>(clampedRate * static_cast<double>(clampedMs) / 1000.0 + 0.5);
    return std::min(frames, kMaxLookAheadFrames);
}

int HistoryLength(int rate) {
    // The same length that 8000 gives, 8000 / 240 = 33.
    if (rate < 8000) return 33;
    return std::min(std::min(rate, 48000) / 240, kMaxHistory);
}

// Use factor 10 for powers and 20 for amplitudes: half of full-scale amplitude is about -6 dB
// either way.
double LevelDb(double value, double scale, double factor) {
    if (value <= 0.0) return kLevelFloorDb;
    const double db = factor * std::log10(value * scale);
    return db < kLevelFloorDb ? kLevelFloorDb : db;
}

// 0 dB gives exactly kGainOneQ22; the int32 limit is reached at about 54 dB.
int32_t GainQ22(double db) { return TruncToInt32(std::pow(10.0, db / 20.0) * kGainOneQ22); }

}  // namespace tessalune
