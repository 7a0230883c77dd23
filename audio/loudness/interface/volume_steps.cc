/*
 * Converts volumes between an integer scale and decibels, and picks a step by comparing a dB level
 * with ascending thresholds. SetTable derives thresholds halfway in dB between neighbouring table
 * entries, and MusicStep searches either those or the fixed set.
 */
#include "interface/volume_steps.h"

#include <cmath>
#include <limits>

namespace plenivox {
namespace {

// dB midpoints of the default table, single precision.
constexpr float kFixedThresholds[kVolumeTableEntries - 1] = {
        -70.9945374f, -40.4906693f, -37.4933929f, -34.4953232f, -31.4966888f,
        -28.4976578f, -25.4983406f, -22.4988251f, -19.4991684f, -16.4994125f,
        -13.4995832f, -10.4997063f, -7.4997911f,  -4.4998522f,  -1.4998950f,
};
constexpr float kOnOffThreshold = -50.0f;

// Searches from the top, so the highest threshold reached wins: -20 dB passes -22.4988 at index 7
// and gives step 8. NaN fails each comparison and gives 0.
int Step(float dB, const float* thresholds) {
    for (int k = kVolumeTableEntries - 2; k >= 0; --k) {
        if (dB >= thresholds[k]) return k + 1;
    }
    return 0;
}

// A table entry converted toward zero; values a volume cannot have become 0 or saturate.
int TableEntry(float v) {
    if (std::isnan(v)) return 0;
    // This is the largest float below 2^31; casting a value outside the int range would be
    // undefined.
    if (v >= 2147483520.0f) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

}  // namespace

float VolumeIntToDb(int volume) {
    if (volume == 0) return static_cast<float>(20.0 * std::log10(1e-5));
    const float attenuation = std::exp(static_cast<float>(100 - volume) * -0.11512925f);
    return static_cast<float>(8.68589 * std::log(attenuation + 1e-5f));
}

int VolumeDbToInt(float dB) {
    const float a = static_cast<float>(std::exp(dB / 8.68589));
    if (a == 0 || std::isnan(a)) return 0;
    // For -3 dB this is about 3.5, cut to 3 below, hence volume 97.
    const double steps = std::log(a) * -8.685889 + 0.5;
    constexpr double kRange = 1e9;  // keeps 100 - steps inside int, infinities included
    return 100 - static_cast<int>(std::fmax(-kRange, std::fmin(kRange, steps)));
}

bool VolumeSteps::SetTable(const float* table) {
    float dB[kVolumeTableEntries];
    for (int k = 0; k < kVolumeTableEntries; ++k) {
        mTable[k] = TableEntry(table[k]);
        dB[k] = VolumeIntToDb(mTable[k]);
    }
    for (int k = 0; k < kVolumeTableEntries - 1; ++k) {
        // Compared after conversion, so 58.2 and 58.9 both become 58 and fail. By then mTable is
        // already replaced, while thresholds from the failing pair on keep their earlier values.
        if (!(mTable[k] < mTable[k + 1])) return false;
        mThresholds[k] = (dB[k] + dB[k + 1]) * 0.5f;
    }
    return true;
}

int VolumeSteps::MusicStep(float dB, bool useTable) const {
    return Step(dB, useTable ? mThresholds.data() : kFixedThresholds);
}

int VolumeSteps::OnOffStep(float dB) {
    return dB >= kOnOffThreshold ? 15 : 0;
}

}  // namespace plenivox
