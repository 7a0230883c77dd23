// Multiband and output dynamics values of one tuning (the Legacy L record, or one Music M
// record), kept in their ranges.
#pragma once

#include <array>
#include <cstdint>

namespace plenivox {

struct MbdrcValues {
    static constexpr int kBands = 12;
    int enable = 0;
    std::array<int, kBands> gain{};     // dB, -30..30
    std::array<int, kBands> limit{};    // dB, -30..0
    std::array<int, kBands> attack{};   // ms, 0..2000
    std::array<int, kBands> release{};  // ms, 0..2000
    int preDrcBoost = 0;                // dB, 0..15
    int limiterLevel = 0;               // dB, -20..0
    int obdrcMode = 0;
    int obdrcGain = 0;     // dB, 0..20
    int obdrcLevel = 0;    // dB, -20..0
    int obdrcAttack = 0;   // ms, 0..2000
    int obdrcRelease = 0;  // ms, 0..2000
};

// Reads the 56 fields that start at the multiband enable; values out of range become 0, the
// band arrays are all 0 unless the enable is 1, and the output DRC values are 0 unless its
// mode is above 0.
MbdrcValues ReadMbdrcValues(const int32_t* fields);

// A volume in dB, clamped to -100..0.
int ClampVolume(int dB);

}  // namespace plenivox
