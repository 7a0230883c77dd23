/*
 * Keeps one global record and a flag, and fills the record in two stages. The 24-byte event record
 * is decoded and checked first, and only one that passes every check raises the flag. The read-out
 * needs that flag; it adds the window's samples as floats, copies the whole packed record out and
 * lowers the flag again. Callers therefore clear, store and read out in that order, and one stored
 * event can be read out once.
 */
#include "FallBigData.h"

#include <string.h>

namespace {

constexpr int32_t kMinReadOutCount = 300;
// Accepted ranges of the event record's fields (exclusive upper bounds).
constexpr uint8_t kFieldDigitLimit = 10;     // FFB, SOW: one decimal digit
constexpr uint8_t kFieldPercentLimit = 100;  // PREA, PREAD
constexpr double kRatioScale = 10000.0;      // PREAB, POSTAB travel in ten-thousandths
constexpr double kRatioLimit = 10000.0;

FallBigData g_FallBigData;
uint8_t g_MetaDataUpdated;

int32_t readI32(const uint8_t* p) { return static_cast<int32_t>(FC_readU32le(p)); }

// Both bounds are exclusive and the test sees the value after rounding to float: a raw 99999999 is
// 9999.9999 as a double but rounds to 10000.0f and is rejected.
bool ratioInRange(float v) { return v > -kRatioLimit && v < kRatioLimit; }

}  // namespace

void FBD_init(void) {
    memset(&g_FallBigData, 0, sizeof g_FallBigData);
    g_MetaDataUpdated = 0;
}

// Each field is stored before its check, so a rejected record keeps the fields before it.
int32_t FBD_updateMetaData(int32_t /*code*/, const uint8_t* meta) {
    FallBigData& r = g_FallBigData;
    r.ffb = meta[0];
    if (meta[0] >= kFieldDigitLimit) {
        FC_LOGF("FBD - 3001 (%d)", meta[0]);
        return kFBD_BadFFB;
    }
    // Any 32-bit value is accepted here and for POSTA, so neither has an error code.
    r.imp = readI32(meta + 1);
    r.prea = meta[5];
    if (meta[5] >= kFieldPercentLimit) {
        FC_LOGF("FBD - 3003 (%d)", meta[5]);
        return kFBD_BadPREA;
    }
    r.pread = meta[6];
    if (meta[6] >= kFieldPercentLimit) {
        FC_LOGF("FBD - 3004 (%d)", meta[6]);
        return kFBD_BadPREAD;
    }
    r.preab = static_cast<float>(readI32(meta + 7) / kRatioScale);
    if (!ratioInRange(r.preab)) {
        FC_LOGF("FBD - 3005 (%.3f)", static_cast<double>(r.preab));
        return kFBD_BadPREAB;
    }
    r.posta = readI32(meta + 11);
    r.postab = static_cast<float>(readI32(meta + 15) / kRatioScale);
    if (!ratioInRange(r.postab)) {
        FC_LOGF("FBD - 3007 (%.3f)", static_cast<double>(r.postab));
        return kFBD_BadPOSTAB;
    }
    r.sow = meta[19];
    if (meta[19] >= kFieldDigitLimit) {
        FC_LOGF("FBD - 3008 (%d)", meta[19]);
        return kFBD_BadSOW;
    }
    r.version = kFC_Version;
    r.ts = FC_readU32le(meta + 20);
    FC_LOGF("FBD - TS(%lld), FFB(%d), IMP(%d), PREA(%d), PREAD(%d), PREAB(%.3f), POSTA(%d), "
            "POSTAB(%.3f), SOW(%d)\n",
            static_cast<long long>(r.ts), r.ffb, r.imp, r.prea, r.pread,
            static_cast<double>(r.preab), r.posta, static_cast<double>(r.postab), r.sow);
    // Raised last, so after FBD_init a record rejected halfway leaves the read-out answering 2001.
    g_MetaDataUpdated = 1;
    return kFBD_Ok;
}

int32_t FBD_getFallBigData(const FC_SensorRecord* records, int32_t count, void* out) {
    if (!g_MetaDataUpdated) {
        FC_LOG("FBD - 2001");
        return kFBD_NothingCollected;
    }
    if (count < kMinReadOutCount || count > kFC_WindowSize) {
        FC_LOGF("FBD - 2002 (%d)", count);
        return kFBD_BadCount;
    }
    if (!out) {
        FC_LOG("FBD - 2003");
        return kFBD_NoOutput;
    }
    FallBigData& r = g_FallBigData;
    // Entries from `count` up are not written; they stay zero because
    // FallClassifier_CollectBigData clears the record before storing an event.
    for (int32_t i = 0; i < count; ++i) {
        r.ax[i] = static_cast<float>(records[i].ax);
        r.ay[i] = static_cast<float>(records[i].ay);
        r.az[i] = static_cast<float>(records[i].az);
        r.value[i] = static_cast<float>(records[i].value);
    }
    // The samples are health data: the line keeps its shape and the count, not the values.
    FC_LOGF("FBD - %d, -, -, -, -, -, -, -, -\n", count);
    memcpy(out, &r, sizeof r);
    // Lowered only after the copy: a call refused for its count or a null `out` can be repeated
    // without collecting the event again.
    g_MetaDataUpdated = 0;
    return kFBD_Ok;
}
