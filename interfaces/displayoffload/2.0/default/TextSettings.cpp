/*
 * Reads the key and value pairs of a custom resource into one settings object for the clock and
 * sensor layouts. Each value is cut to bounded text, then offered to two readers that know
 * different keys; unknown keys change nothing. Numbers are saturated, not wrapped, so extreme
 * client text still gives a value in range.
 */
#include "TextSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ServiceLog.h"
#include "ServiceState.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

namespace {

constexpr int32_t kMinutesPerDay = 1440;

// A value as text: its bytes up to the first NUL (the client need not end it with one),
// clipped to kMaxSettingLength.
std::string settingText(const KeyValuePair& pair) {
    size_t length = 0;
    while (length < pair.value.size() && pair.value[length] != 0) ++length;
    if (length > kMaxSettingLength) {
        DO_LOGW("value of key(%s) clipped to %d bytes", pair.key.c_str(), static_cast<int>(kMaxSettingLength));
        length = kMaxSettingLength;
    }
    return std::string(reinterpret_cast<const char*>(pair.value.data()), length);
}

// Reads an optional sign and then digits up to the first other character: "12ab" gives 12, and
// text without digits gives 0.
int64_t parseSettingInt64(const std::string& text) {
    size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Stops while value * 10 + 9 still fits, so the next line cannot overflow; longer numbers
        // are held at the limit of their sign.
        if (value > (INT64_MAX - 9) / 10) return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

// A value times 1000 held at the int32 limits (NaN gives 0).
int32_t thousandths(double v) {
    // The fraction beyond three decimals is cut: 2.5 gives 2500, and 3000000 is held at INT32_MAX.
    const double scaled = v * 1000.0;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(scaled);
}

void readClockKey(TextSettings& s, const std::string& key, const std::string& value) {
    if (key == "time.format") {
        if (value == "hour11") s.hourFormat = 1;
        else if (value == "hour23") s.hourFormat = 3;
    } else if (key == "time.offset") {
        const int32_t minutes = parseSettingInt(value);
        if (minutes < -kMinutesPerDay) {
            DO_LOGE("time offset error, reset");
            s.timeOffset = 0;
        } else {
            // Stored shifted by one day so that negative offsets fit an unsigned field: -60
            // becomes 1380 and 60 becomes 1500. The sum is 64-bit because the largest int32 plus
            // 1440 would overflow.
            s.timeOffset = static_cast<uint32_t>(int64_t{minutes} + kMinutesPerDay);
        }
    } else if (key == "delimiter.width") {
        s.delimiterWidth = parseSettingInt(value);
    }
}

void readSensorKey(TextSettings& s, const std::string& key, const std::string& value) {
    if (key == "tick") {
        // At least 1, because the sensor record takes a tick of 0 as not set yet.
        s.tick = std::max(parseSettingInt(value), 1);
    } else if (key == "type") {
        s.type = value;
    } else if (key == "category") {
        s.category = value;
    } else if (key == "initial.timestamp") {
        s.initialTimestamp = parseSettingInt64(value);
    } else if (key == "initial.time") {
        // For "--" the time flag is switched off as well, so that the -1 reaches the sensor entry
        // unpacked.
        s.initialIsTime = value != "--";
        s.initialValue = value == "--" ? -1 : parseSettingInt(value);
        DO_LOGD("initial time : %d", s.initialValue);
    } else if (key == "initial.digit") {
        s.initialIsTime = false;
        // Whole numbers get the same scale as decimals: "72" is stored as 72000.
        s.initialValue = value == "--" ? -1 : thousandths(static_cast<double>(parseSettingInt(value)));
        DO_LOGD("initial digit : %d", s.initialValue);
    } else if (key == "initial.decimal") {
        s.initialIsTime = false;
        s.initialValue = value == "--" ? -1 : thousandths(std::strtod(value.c_str(), nullptr));
        DO_LOGD("initial decimal : %d", s.initialValue);
    } else if (key == "wrist.event") {
        s.wristEvent = value == "enable";
        DO_LOGD("wrist event : %d", s.wristEvent);
    } else if (key == "text.align") {
        s.align = value == "right" ? TextAlign::kRight : value == "center" ? TextAlign::kCenter : TextAlign::kLeft;
        DO_LOGD("text align : %s", value.c_str());
    }
}

}  // namespace

int32_t parseSettingInt(const std::string& text) {
    const int64_t v = parseSettingInt64(text);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// Pairs are applied in order, so a later one overrides an earlier one. The three "initial" value
// keys share their fields, and the last of them decides both the value and whether it is a time.
TextSettings readTextSettings(int crIndex) {
    TextSettings settings;
    // A string without a custom resource comes with a negative index and gets the defaults.
    if (crIndex < 0 || static_cast<size_t>(crIndex) >= mCustomResources.size()) return settings;
    const auto& values = mCustomResources[crIndex].values;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string key = values[i].key;
        const std::string value = settingText(values[i]);
        DO_LOGD("%d) data key(%s), value(%s)", static_cast<int>(i), key.c_str(), value.c_str());
        readClockKey(settings, key, value);
        readSensorKey(settings, key, value);
    }
    return settings;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
