// Definitions every unit of the fall classifier shares: the converted sample record, the
// window size, the version and the log line.
#pragma once

#include <stdint.h>

#include "kestrin/FallClassifier_IF.h"

constexpr int32_t kFC_Version = 25020300;
constexpr int32_t kFC_WindowSize = 600;  // records in a window

// One converted inertial sample.
struct FC_SensorRecord {
    uint32_t timeMs;
    uint32_t deltaMs;
    double ax, ay, az;  // m/s²
    double ex, ey, ez;  // earth-frame acceleration without gravity, m/s²
    double value;       // fourth channel, in its unit
};

// Multi-byte fields of outside records are little-endian and unaligned: read byte by byte.
inline uint32_t FC_readU32le(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

extern "C" {
// Converts `count` packed samples into records (scale selector 1: wide accelerometer scale),
// logging every gap of 31 ms or more.
void FC_convertSamples(const FC_SensorSample* samples, int32_t count, uint32_t scaleSelector,
                       FC_SensorRecord* records);
// Writes one error-priority line under tag "FDTCF": " v<version>, <message>".
void FC_LOG(const char* message);
}

// Formats a message and hands it to FC_LOG.
void FC_LOGF(const char* format, ...) __attribute__((format(printf, 1, 2)));
