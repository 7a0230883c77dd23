// State of the entry points: the converted window of the last recognition and its result.
#pragma once

#include <stdint.h>

#include "FC_Basic.h"

extern FC_SensorRecord g_fc_sensor[kFC_WindowSize];
extern int32_t g_fc_sensor_size;
extern uint8_t g_fc_recognize_result;  // bit 0: the last completed classification found a fall
