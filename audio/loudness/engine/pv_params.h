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

// Slots of the common record S that the chain reads.
namespace pv_slot {
inline constexpr int kEnable = 0;            // 1: the engines may run at all
inline constexpr int kSingleEngine = 1;      // 1: one engine on the interleaved block
inline constexpr int kOrientation = 2;       // 1: orientation handling
inline constexpr int kLeftEngine = 3;        // -1 muted (engineering mode), 0 bypassed, else run
inline constexpr int kRightEngine = 4;       // as kLeftEngine, for the right engine
inline constexpr int kLiteEnable = 5;        // 1: the Lite engine runs
inline constexpr int kMusicEnable = 6;       // 1: the Music engine runs
inline constexpr int kLegacyEnable = 7;      // 1: the Legacy engine runs
inline constexpr int kPreDrcPlacement = 9;   // where the pre-DRCs sit (3: none)
inline constexpr int kCurveKnee = 10;        // knee of the pre-DRC curve
inline constexpr int kMotion = 12;           // 1: motion handling
inline constexpr int kMultibandMode = 13;    // 1: filtered-X
}  // namespace pv_slot

inline constexpr int kVolumeSteps = 16;

// Engine modes.
inline constexpr int kModeLite = 0;
inline constexpr int kModeMusic = 1;
inline constexpr int kModeLegacy = 2;
