// The tuning file ("PlenivoxParam.txt" format): lines of comma-separated fields, a key naming a
// record and field range followed by decimal values that fill it in order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>

#include "engine/pv_params.h"

namespace plenivox {

// One parameter set (A, B, C or D).
struct TuningSet {
    PVParamStruct_H H{};
    PVParamStruct_F F{};
    PVParamStruct_L L{};
    std::array<PVParamStruct_M, kVolumeSteps> M{};
    std::array<PVParamStruct_A, 2> A{};
};

struct Tuning {
    static constexpr int kSets = 4;
    PVParamStruct_S S{};
    std::array<TuningSet, kSets> sets{};
};

// Longest line read at once; a longer line continues as the next line.
inline constexpr size_t kTuningLineChars = 1022;

// Applies one line. Returns false when its key names no record (the line is ignored): an unknown
// first or second character, a volume step letter outside A..P, a part letter outside
// A..H, M, U.
bool ApplyTuningLine(Tuning& tuning, const char* line, size_t length);

// Reads every line of an open file into `tuning`.
void ReadTuningFile(Tuning& tuning, std::FILE* file);

// Decimal integer in the manner of atoi (leading blanks, optional sign, digits up to the first
// non-digit), saturated to the int32 range.
int32_t ParseTuningValue(const char* text, size_t length);

}  // namespace plenivox
