/*
 * Turns a flat run of tuning integers into one dynamics record, replacing an out-of-range value by
 * 0, while volumes are clamped to the nearest bound instead.
 */
#include "engine/mbdrc_values.h"

#include <algorithm>

namespace plenivox {
namespace {

// A gain of 31 with bounds -30..30 reads as 0, not 30. Every range used below contains 0, so the
// fallback is itself in range.
int InRange(int32_t v, int lo, int hi) {
    return v >= lo && v <= hi ? v : 0;
}

void ReadBands(std::array<int, MbdrcValues::kBands>& out, const int32_t* fields, int lo, int hi) {
    for (int i = 0; i < MbdrcValues::kBands; ++i) out[i] = InRange(fields[i], lo, hi);
}

}  // namespace

MbdrcValues ReadMbdrcValues(const int32_t* f) {
    MbdrcValues v;
    v.enable = f[0];
    if (v.enable == 1) {
        // Twelve fields per array: gains at 1..12, limits at 13..24, attacks at 25..36, releases
        // at 37..48.
        ReadBands(v.gain, f + 1, -30, 30);
        ReadBands(v.limit, f + 13, -30, 0);
        ReadBands(v.attack, f + 25, 0, 2000);
        ReadBands(v.release, f + 37, 0, 2000);
    }
    v.preDrcBoost = InRange(f[49], 0, 15);
    v.limiterLevel = InRange(f[50], -20, 0);
    v.obdrcMode = f[51];
    if (v.obdrcMode > 0) {
        v.obdrcGain = InRange(f[52], 0, 20);
        v.obdrcLevel = InRange(f[53], -20, 0);
        v.obdrcAttack = InRange(f[54], 0, 2000);
        v.obdrcRelease = InRange(f[55], 0, 2000);
    }
    return v;
}

int ClampVolume(int dB) {
    return std::clamp(dB, -100, 0);
}

}  // namespace plenivox
