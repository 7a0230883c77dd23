// The settings a CustomResource gives the digit and sensor strings that follow it in a group,
// read from its key/value pairs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vendor/tiskra_brennimar/displayoffload/2.0/types.h>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

// Settings values are short texts; a longer value is clipped to this many bytes.
constexpr size_t kMaxSettingLength = 63;

enum class TextAlign : uint32_t { kLeft = 0, kRight = 1, kCenter = 2 };

struct TextSettings {
    // Clock strings.
    uint32_t hourFormat = 0;        // 1 "hour11", 3 "hour23", else 0
    uint32_t timeOffset = 0;        // minutes plus 1440, 0 when absent
    // Both.
    int32_t delimiterWidth = 0;
    // Sensor strings.
    int32_t tick = 60;              // update period in seconds, at least 1
    std::string type;
    std::string category;
    std::optional<int64_t> initialTimestamp;  // ms since the epoch
    int32_t initialValue = 0;
    bool initialIsTime = false;     // the value is seconds of a duration ("initial.time")
    bool wristEvent = false;
    TextAlign align = TextAlign::kLeft;
};

// The settings of mCustomResources[crIndex], or the defaults when crIndex is negative.
TextSettings readTextSettings(int crIndex);

// Optional sign and leading decimal digits, held at the int32 limits; text without digits
// gives 0.
int32_t parseSettingInt(const std::string& text);

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
