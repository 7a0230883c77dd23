// The big-data record of a recognised fall: the event record the service hands in and the
// window it was recognised in, read out together as 9644 packed little-endian bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "FC_Basic.h"

struct __attribute__((packed)) FallBigData {
    uint32_t version;
    uint64_t ts;  // event time in ms, zero-extended
    int32_t ffb;
    int32_t prea;
    int32_t pread;
    int32_t posta;
    int32_t sow;
    int32_t imp;
    float preab;
    float postab;
    float ax[kFC_WindowSize];
    float ay[kFC_WindowSize];
    float az[kFC_WindowSize];
    float value[kFC_WindowSize];
};
static_assert(sizeof(FallBigData) == 9644, "the record's size is part of the interface");
static_assert(offsetof(FallBigData, ax) == 44 && offsetof(FallBigData, value) == 7244,
              "the record's layout is part of the interface");

// Return codes of the collection and read-out.
enum FBD_Result : int32_t {
    kFBD_Ok = 0,
    kFBD_BadCode = 1001,
    kFBD_NoMeta = 1002,
    kFBD_NoFall = 1003,
    kFBD_BadTime = 1004,
    kFBD_NothingCollected = 2001,
    kFBD_BadCount = 2002,
    kFBD_NoOutput = 2003,
    kFBD_BadFFB = 3001,
    kFBD_BadPREA = 3003,
    kFBD_BadPREAD = 3004,
    kFBD_BadPREAB = 3005,
    kFBD_BadPOSTAB = 3007,
    kFBD_BadSOW = 3008,
};

extern "C" {
// Clears the record and the "event stored" flag.
void FBD_init(void);
// Checks and stores the 24-byte event record; 0 or a 300x code.
int32_t FBD_updateMetaData(int32_t code, const uint8_t* meta);
// Adds the window to the record and copies it to `out`; 0 or a 200x code.
int32_t FBD_getFallBigData(const FC_SensorRecord* records, int32_t count, void* out);
}
