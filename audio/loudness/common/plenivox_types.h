// Small value types shared by the loudness blocks and the interface object.
#pragma once

#include <cstdint>

// Device orientation as the host reports it: 1 turns the channels over (swapped), 0 and 3
// keep them straight; other values keep the current mapping.
typedef int32_t PV_Device_Orientation_T;

// 0 stereo, 1 mono.
typedef int32_t PV_Stereo_Mono_T;
