// Entry points of the fall classifier: input checks, conversion of the packed samples, the
// classification and the collection and read-out of the big-data record.
//
// Raw and converted samples are health data: the log lines that show the head of a window
// keep their shape and the sample times but print "-" for the measured values.

#include "kestrin/FallClassifier_IF.h"

#include <stdio.h>
#include <string.h>

#include "FC_Basic.h"
#include "FC_DLModel.h"
#include "FallBigData.h"
#include "FallClassifier_IF_state.h"

FC_SensorRecord g_fc_sensor[kFC_WindowSize];
int32_t g_fc_sensor_size;
uint8_t g_fc_recognize_result;

namespace {

constexpr uint32_t kMaxMode = 8;
constexpr int32_t kMaxDuration = 900;
constexpr int32_t kMinCount = 301;
constexpr uint32_t kWideScaleSelector = 1;
// Accelerometer count to m/s²: ±256 g over the int16 range, or 1024 counts per g.
constexpr double kWideScale = 9.81 * 256 / 32767;
constexpr double kStandardScale = 9.81 / 1024;
constexpr double kValueScale = 1e-6;
constexpr uint32_t kMaxSampleGapMs = 30;  // 50 Hz sampling with some jitter
constexpr int32_t kCollectCode = 100;
constexpr uint32_t kMaxEventDelayMs = 240000;  // event at most 4 minutes after the window start

bool inputAccepted(uint32_t mode, int32_t duration, const FC_SensorSample* samples,
                   int32_t count, const uint32_t* inactivity) {
    if (mode > kMaxMode) {
        FC_LOGF("FC_recog - pre cond error (%d, %d)", static_cast<int>(mode), duration);
        return false;
    }
    if (duration < 0 || duration > kMaxDuration) {
        FC_LOGF("FC_recog - pre cond dur error (%d, %d)", static_cast<int>(mode), duration);
        return false;
    }
    if (count < kMinCount || count > kFC_WindowSize) {
        FC_LOGF("FC_recog - sensor size error (%d)", count);
        return false;
    }
    if (!samples || !inactivity) {
        FC_LOGF("FC_recog - null pointer error (%d, %d)", samples ? 1 : 0, inactivity ? 1 : 0);
        return false;
    }
    return true;
}

// The head of the window: sample 0, then samples 1-2 and 3-4, times only.
void logHead(uint32_t mode, int32_t duration, const FC_SensorSample* samples, int32_t count) {
    FC_LOGF("FC_recog - %d, %d, [%u, -, -, -, -], %d", static_cast<int>(mode), duration,
            samples[0].timeMs, count);
    for (int i = 1; i <= 3; i += 2)
        FC_LOGF("FC_recog - %u, -, -, -, -, %u, -, -, -, -", samples[i].timeMs,
                samples[i + 1].timeMs);
}

void logConvertedHead() {
    FC_LOGF("FC_recog - %u, -, -, -, -", g_fc_sensor[0].timeMs);
    for (int i = 1; i <= 3; i += 2)
        FC_LOGF("FC_recog - %u, -, -, -, -, %u, -, -, -, -", g_fc_sensor[i].timeMs,
                g_fc_sensor[i + 1].timeMs);
}

}  // namespace

// Converts `count` packed samples into records; a gap of 31 ms or more (or a time running
// backwards, which wraps to a large difference) is reported and the conversion goes on.
extern "C" void FC_convertSamples(const FC_SensorSample* samples, int32_t count,
                                  uint32_t scaleSelector, FC_SensorRecord* records) {
    const double s = scaleSelector == kWideScaleSelector ? kWideScale : kStandardScale;
    for (int32_t i = 0; i < count; ++i) {
        const FC_SensorSample& in = samples[i];
        FC_SensorRecord& out = records[i];
        out.timeMs = in.timeMs;
        out.deltaMs = i == 0 ? 0u : in.timeMs - samples[i - 1].timeMs;
        if (i >= 1 && out.deltaMs > kMaxSampleGapMs)
            FC_LOGF("FC_recog - sampling rate error : [%d] %d, %d, %d", i,
                    static_cast<int>(samples[i - 1].timeMs), static_cast<int>(in.timeMs),
                    static_cast<int>(out.deltaMs));
        out.ax = in.x * s;
        out.ay = in.y * s;
        out.az = in.z * s;
        out.value = in.value * kValueScale;
    }
}

uint32_t FallClassifier_Recognize(uint32_t config, int32_t duration, const FC_SensorSample* samples,
                                  int32_t count, uint32_t* inactivity) {
    memset(g_fc_sensor, 0, sizeof g_fc_sensor);
    g_fc_sensor_size = count;
    const uint32_t mode = config & 15;
    const uint32_t scaleSelector = (config >> 4) & 15;
    if (!inputAccepted(mode, duration, samples, count, inactivity)) return 0;

    logHead(mode, duration, samples, count);
    FC_convertSamples(samples, count, scaleSelector, g_fc_sensor);
    logConvertedHead();

    const uint32_t fall = FCDL_classify(g_fc_sensor, count) & 1u;
    g_fc_recognize_result = static_cast<uint8_t>(fall);
    *inactivity = fall ? FCDL_getInactivityDur() : 0;
    FC_LOGF("FC_recog - %d, %d, %d", static_cast<int>(mode), static_cast<int>(fall),
            static_cast<int>(*inactivity));
    return fall;
}

int32_t FallClassifier_CollectBigData(int32_t code, const uint8_t* meta) {
    FBD_init();
    if (code != kCollectCode) {
        FC_LOGF("FBD - 1001 (%d)", code);
        return kFBD_BadCode;
    }
    if (!meta) {
        FC_LOG("FBD - 1002");
        return kFBD_NoMeta;
    }
    if ((g_fc_recognize_result & 1) == 0) {
        FC_LOG("FBD - 1003");
        return kFBD_NoFall;
    }
    g_fc_recognize_result = 0;  // a recognised fall is collected once

    const uint32_t ts = FC_readU32le(meta + 20);
    const uint32_t delay = ts - g_fc_sensor[0].timeMs;
    if (delay > kMaxEventDelayMs) {
        FC_LOGF("FBD - 1004 (%u, %u, %u)", ts, g_fc_sensor[0].timeMs, delay);
        return kFBD_BadTime;
    }
    char bytes[kFBD_MetaDataSize * 4 + 1];
    int at = 0;
    for (int i = 0; i < kFBD_MetaDataSize; ++i)
        at += snprintf(bytes + at, sizeof bytes - at, i ? " %u" : "%u", meta[i]);
    FC_LOGF("FC_collectBD - %d (%s...)", code, bytes);
    return FBD_updateMetaData(code, meta);
}

int32_t FallClassifier_GetBigData(void* out) {
    return FBD_getFallBigData(g_fc_sensor, g_fc_sensor_size, out);
}

int32_t FallClassifier_GetVersion(void) { return kFC_Version; }
