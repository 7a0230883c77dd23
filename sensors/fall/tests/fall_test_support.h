// Windows and event records shared by the fall classifier's tests.
#pragma once

#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <array>
#include <string>
#include <vector>

#include "fall_windows.h"
#include "kestrin/FallClassifier_IF.h"

namespace fall_test {

// The first synthetic window of the wanted class that the shipped network gets right (the
// accuracy test measures how often that is).
inline synth::FallWindow recognisedWindow(bool fall) {
    synth::Rng rng(fall ? 1001 : 2002);
    platform::log::Capture quiet;
    for (int tries = 0; tries < 50; ++tries) {
        synth::FallWindow w = synth::drawFallWindow(rng);
        if (w.fall != fall || w.count != synth::kFallWindowSamples) continue;
        uint32_t inactivity;
        if (FallClassifier_Recognize(0, 0, w.samples.data(), w.count, &inactivity) == (fall ? 1u : 0u)) {
            w.config = 0;
            return w;
        }
    }
    ADD_FAILURE() << "no recognised window";
    return {};
}

// A window of `count` samples 20 ms apart starting at `t0`, all equal to `sample`.
inline std::vector<FC_SensorSample> constantWindow(int count, uint32_t t0, int16_t x, int16_t y,
                                                   int16_t z, int32_t value) {
    std::vector<FC_SensorSample> w(count);
    for (int i = 0; i < count; ++i) w[i] = {t0 + 20u * i, x, y, z, value};
    return w;
}

// A 24-byte event record with the given fields.
struct Meta {
    uint8_t ffb = 3;
    int32_t imp = -123456;
    uint8_t prea = 42;
    uint8_t pread = 7;
    int32_t preab = 12345;  // 1.2345
    int32_t posta = 654321;
    int32_t postab = -98765;  // -9.8765
    uint8_t sow = 5;
    uint32_t ts = 0;

    std::array<uint8_t, kFBD_MetaDataSize> bytes() const {
        std::array<uint8_t, kFBD_MetaDataSize> b{};
        auto put = [&b](int at, uint32_t v) {
            for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        b[0] = ffb;
        put(1, static_cast<uint32_t>(imp));
        b[5] = prea;
        b[6] = pread;
        put(7, static_cast<uint32_t>(preab));
        put(11, static_cast<uint32_t>(posta));
        put(15, static_cast<uint32_t>(postab));
        b[19] = sow;
        put(20, ts);
        return b;
    }
};

inline std::vector<std::string> messages(const platform::log::Capture& c) {
    std::vector<std::string> out;
    for (const auto& l : c.lines()) out.push_back(l.message);
    return out;
}

}  // namespace fall_test
