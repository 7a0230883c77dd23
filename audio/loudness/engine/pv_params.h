// Tuning records of the playback chain, filled from the tuning file by the interface object and
// passed by value to the engines. Every field is a 32-bit signed integer.
#pragma once

#include <cstdint>

// Host sample format: 0 16-bit, 1 24-bit in 32-bit words, 2 32-bit, 3 float.
enum PV_BitDepth_T : int {
    PV_BITDEPTH_16 = 0,
    PV_BITDEPTH_24_IN_32 = 1,
    PV_BITDEPTH_32 = 2,
    PV_BITDEPTH_FLOAT = 3,
};

template <int N>
struct PVParamRecord {
    static constexpr int kFields = N;
    int32_t field[N];
    int32_t& operator[](int i) { return field[i]; }
    const int32_t& operator[](int i) const { return field[i]; }
};

struct PVParamStruct_S : PVParamRecord<16> {};  // common record
struct PVParamStruct_H : PVParamRecord<3> {};   // high-pass: enable, cutoff, mono delay
struct PVParamStruct_F : PVParamRecord<17> {};  // Lite: equaliser, DRC and volume
struct PVParamStruct_L : PVParamRecord<58> {};  // Legacy: multiband and output dynamics
struct PVParamStruct_M : PVParamRecord<58> {};  // Music: one per volume step
struct PVParamStruct_A : PVParamRecord<33> {};  // AMF: eight biquad sections

inline constexpr int kVolumeSteps = 16;

// Engine modes.
inline constexpr int kModeLite = 0;
inline constexpr int kModeMusic = 1;
inline constexpr int kModeLegacy = 2;
