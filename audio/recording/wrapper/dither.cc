#include "wrapper/dither.h"

namespace tessalune {
namespace {

constexpr int16_t kDitherSeed = static_cast<int16_t>(0x8EDE);
int16_t g_dither = kDitherSeed;

// A 16-bit Galois shift register: doubles the value, folding the feedback taps (45) in when the
// top bit falls out. Its period is 65535.
int16_t Step(int16_t d) {
    return static_cast<int16_t>(d < 0 ? ((2 * d) ^ 45) : 2 * d);
}

// Four steps at once: the register is linear, so the top nibble's feedback can be tabulated
// (the taps never reach the top nibble within four steps).
struct FourSteps {
    int16_t feedback[16];
    constexpr FourSteps() : feedback{} {
        for (int nib = 0; nib < 16; ++nib) {
            int32_t d = nib << 12;
            for (int i = 0; i < 4; ++i) d = (d & 0x8000) ? (((d << 1) ^ 45) & 0xFFFF) : ((d << 1) & 0xFFFF);
            feedback[nib] = static_cast<int16_t>(d);
        }
    }
};
constexpr FourSteps kFourSteps;

int16_t Step4(int16_t d) {
    const uint16_t u = static_cast<uint16_t>(d);
    return static_cast<int16_t>(static_cast<uint16_t>(u << 4) ^
                                static_cast<uint16_t>(kFourSteps.feedback[u >> 12]));
}

}  // namespace

void DitheredShift(int32_t* values, int n, int s) {
    if (s < 0) {
        for (int i = 0; i < n; ++i) values[i] = static_cast<int32_t>(static_cast<uint32_t>(values[i]) << -s);
        return;
    }
    if (s == 0 || n <= 0) return;
    const int32_t half = int32_t{1} << (s - 1);
    const int drop = s < 12 ? 12 - s : 0;
    auto shift = [&](int32_t& v, int16_t d) {
        v = static_cast<int32_t>((static_cast<int64_t>(v) + (d >> drop) + half) >> s);
    };
    // Value i takes the generator's (i + 1)-th next value. Four interleaved runs of the
    // generator, each advanced four steps at a time, keep the register's serial dependency
    // out of the loop.
    int16_t d0 = Step(g_dither);
    int16_t d1 = Step(d0);
    int16_t d2 = Step(d1);
    int16_t d3 = Step(d2);
    int16_t lastUsed = g_dither;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        shift(values[i], d0);
        shift(values[i + 1], d1);
        shift(values[i + 2], d2);
        shift(values[i + 3], d3);
        lastUsed = d3;
        d0 = Step4(d0);
        d1 = Step4(d1);
        d2 = Step4(d2);
        d3 = Step4(d3);
    }
    const int16_t tail[3] = {d0, d1, d2};
    for (int j = 0; i < n; ++i, ++j) {
        shift(values[i], tail[j]);
        lastUsed = tail[j];
    }
    g_dither = lastUsed;
}

void ResetDither() {
    g_dither = kDitherSeed;
}

}  // namespace tessalune
