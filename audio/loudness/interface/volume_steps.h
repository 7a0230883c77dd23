// Host volume in dB to one of the 16 volume steps, and the volume table's dB scale.
#pragma once

#include <array>

namespace plenivox {

inline constexpr int kVolumeTableEntries = 16;

// 20 log10(10^(-(100 - v)/20) + 1e-5): a 0..100 volume in dB (about -100 dB for 0).
float VolumeIntToDb(int volume);
// The inverse, rounded to the nearest volume.
int VolumeDbToInt(float dB);

// The step thresholds of a Music object: from the host's table when it was accepted, else the
// dB midpoints of the default table 0, 58, 61, ..., 97, 100.
class VolumeSteps {
public:
    // Converts the 16 entries, writes the thresholds of the strictly increasing leading pairs,
    // and returns whether the whole table is strictly increasing.
    bool SetTable(const float* table);
    // Step 0..15 for a volume in dB; `useTable` chooses the table's thresholds over the fixed ones.
    int MusicStep(float dB, bool useTable) const;
    // Lite and Legacy: 15 from -50 dB on, else 0.
    static int OnOffStep(float dB);

    const std::array<int, kVolumeTableEntries>& Table() const { return mTable; }
    const std::array<float, kVolumeTableEntries - 1>& Thresholds() const { return mThresholds; }

private:
    std::array<int, kVolumeTableEntries> mTable{};
    std::array<float, kVolumeTableEntries - 1> mThresholds{};
};

}  // namespace plenivox
