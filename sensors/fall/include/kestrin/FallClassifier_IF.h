// libkestrin: decides whether a window of wrist inertial samples shows a fall, and keeps the
// window and an event record of a recognised fall for read-out as one 9644-byte record.
//
// Plain exported functions over one process-wide state: one caller at a time, no heap.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One input sample as the sensor service packs it: 14 bytes, little-endian, no padding.
typedef struct __attribute__((packed)) FC_SensorSample {
    uint32_t timeMs;  // sample time in milliseconds
    int16_t x;        // accelerometer counts
    int16_t y;
    int16_t z;
    int32_t value;  // fourth channel, in millionths of its unit
} FC_SensorSample;

enum {
    kFallBigDataSize = 9644,  // bytes written by FallClassifier_GetBigData
    kFBD_MetaDataSize = 24,   // bytes of the event record read by FallClassifier_CollectBigData
};

// Returns 1 for a fall, 0 otherwise (also for every rejected input). On a completed
// classification writes the inactivity duration (0, or 30 on a fall) to `inactivity`.
uint32_t FallClassifier_Recognize(uint32_t config, int32_t duration, const FC_SensorSample* samples,
                                  int32_t count, uint32_t* inactivity);
// Stores the event record of the recognised fall: 0, or 1001-1004 / 3001-3008.
int32_t FallClassifier_CollectBigData(int32_t code, const uint8_t* meta);
// Copies the record of window and event to `out`: 0, or 2001-2003.
int32_t FallClassifier_GetBigData(void* out);
int32_t FallClassifier_GetVersion(void);

#ifdef __cplusplus
}
#endif
