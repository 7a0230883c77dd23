// Level arithmetic shared by the dynamics units: the static gain curve, the one-pole smoothing
// coefficients, and the look-ahead and history lengths.
#pragma once

#include <cstdint>

extern "C" {
// Piecewise-linear curve through (x[i], y[i]) in dB; slope 1 below the first point, flat
// above the last.
float compute_value(const int* x, const int* y, int count, float level);
float compute_value2(const int* x, const int* y, int count, float level);
}

namespace tessalune {

// Levels in dB relative to full scale 2^23 never go below this floor.
constexpr double kLevelFloorDb = -90.0;
constexpr int32_t kGainOneQ22 = 4194304;
constexpr int kMaxLookAheadFrames = 2400;
constexpr int kMaxHistory = 200;

// Smoothing coefficient (Q16) of a time constant in ms at the clamped rate: with one update
// per 256-frame block, the time is about the 10-to-90-percent rise time.
int32_t AttackCoefficient(double ms, int clampedRate);
int32_t ReleaseCoefficient(double ms, int clampedRate);

// x moved toward target by (1 - k); 128-bit product so extreme levels cannot overflow.
int64_t SmoothToward(int64_t x, int64_t target, int32_t k);

// Rates below 8000 count as 8000, above 48000 as 48000.
int ClampRate(int rate);
// Look-ahead in frames, limited to the delay line.
int LookAheadFrames(int clampedRate, int ms);
// Level history length, one entry per block (about 1.07 s of 256-frame blocks).
int HistoryLength(int rate);

// 10 * log10(value * scale) floored at -90 dB; value <= 0 gives the floor.
double LevelDb(double value, double scale, double factor);
// 10^(dB / 20) in Q22, truncated and limited to the int32 range.
int32_t GainQ22(double db);

}  // namespace tessalune
