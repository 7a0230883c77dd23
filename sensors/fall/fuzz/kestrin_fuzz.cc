// Feeds outside bytes to every entry point: a header chooses the configuration, duration,
// sample count and an event record; the rest is taken as packed samples.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "kestrin/FallClassifier_IF.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 10 + kFBD_MetaDataSize;
    if (size < kHeader) return 0;
    uint32_t config;
    int32_t duration;
    uint16_t count;
    memcpy(&config, data, 4);
    memcpy(&duration, data + 4, 4);
    memcpy(&count, data + 8, 2);
    const uint8_t* meta = data + 10;
    // The samples exactly as many as the count says, from what the input holds (zeros beyond).
    std::vector<FC_SensorSample> samples(count);
    const size_t have = (size - kHeader) / sizeof(FC_SensorSample);
    if (have > 0 && count > 0)
        memcpy(samples.data(), data + kHeader, (have < count ? have : count) * sizeof(FC_SensorSample));

    uint32_t inactivity = 0;
    FallClassifier_Recognize(config, duration, samples.data(), count, &inactivity);
    FallClassifier_CollectBigData(100, meta);
    static uint8_t out[kFallBigDataSize];
    FallClassifier_GetBigData(out);
    return 0;
}
