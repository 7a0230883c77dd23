// Output formats of digit and sensor strings, such as "%02d:%02d". The controller formats the
// text itself; the service only splits a format into one piece per data source and reads from
// each piece whether the value is zero-padded and how many digits it has.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vendor::tiskra_brennimar::displayoffload::implementation {

// One data source of a digit or sensor string, with what its format piece asked for.
struct DataSourceFormatInfo {
    std::string name;
    bool zero_pad = false;
    int32_t max = 0;         // width of the format piece, 0 when none
    int32_t start = 0;       // clock strings: first digit slot
    int32_t length = 0;      // clock strings: number of digits
    int32_t sensor_id = -1;  // sensor strings: -1 when no sensor matches
};

// The longest width a piece may give: the digits of a width beyond this do not fit the
// controller's 32-bit fields, so such a piece is refused rather than wrapped.
constexpr size_t kMaxFormatWidthDigits = 31;

// Appends the pieces between the delimiters ':', '.', '\'' and '"' to `out`; false (and `out`
// unchanged) only for an empty format.
bool split_format_string(const std::string& inFormatString, std::vector<std::string>& out);

// Reads one piece ("%d", "%02d", "%3d") into info->zero_pad and info->max; false for anything
// other than a single decimal conversion.
bool parse_single_format_string(const std::string& inFormatString, DataSourceFormatInfo* info);

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
