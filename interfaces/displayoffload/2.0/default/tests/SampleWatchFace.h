// One complete watch face as a client sends it: background, hour, minute and second hands, a
// digital clock, a step counter, a heart-rate string with its settings in a custom resource,
// and the system icon. Shared by the end-to-end test and the flush benchmark.
#pragma once

#include <cstdint>

#include <vendor/tiskra_brennimar/displayoffload/2.0/IDisplayOffload.h>

namespace displayoffload_test {

// Geometry and bound values of the face.
constexpr uint32_t kPivot = 20;
constexpr uint16_t kGlyphWidth = 3;
constexpr float kClockX = 5, kClockY = 2;
constexpr float kStepX = 5, kStepY = 30;
constexpr float kHeartX = 25, kHeartY = 30;
constexpr float kIconX = 30, kIconY = 3;
// First point values of the images (countingPoints).
constexpr uint32_t kBackgroundFirst = 0x11223344, kHourFirst = 0x01000000, kSheetFirst = 0x04000000,
                   kIconFirst = 0x05000000;

// Resets the service and registers the face for a square screen of `screen` points; false
// when a call fails.
bool sendSampleFace(::vendor::tiskra_brennimar::displayoffload::V2_0::IDisplayOffload& s, int32_t screen);

}  // namespace displayoffload_test
