// Setting types shared by the recording stages. The host passes them as plain integers, so
// they stay int-sized and any value is representable; each stage says what it does with
// values outside its table.
#pragma once

#include <cstdint>

typedef int Tessalune_RecMode_T;       // recording mode 0..8 (8 behaves as 1)
typedef int Tessalune_MicLocation_T;   // microphone location 0..7
typedef int Tessalune_MicType_T;       // 0 or any other microphone type
typedef int Tessalune_UseMic_Info_T;   // 0 both microphones, 1 right blocked, 2 left blocked

// One microphone location's input gains in dB (left, right).
struct AddGain_T {
    int32_t left;
    int32_t right;
};

// One interleaved stereo frame (left, right), full scale 2^23.
typedef int StereoFrame[2];
