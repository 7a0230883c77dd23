/*
 * Turns a printf-like format such as "%02d:%02d" into per-source facts in two steps. The splitter
 * cuts the text at the delimiters, and the parser then reads one piece into a padding flag and a
 * width. Neither function keeps state, and both report bad input through a false result and an
 * error log.
 */
#include "DataSourceFormat.h"

#include "ServiceLog.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

namespace {

constexpr const char* kFormatDelimiters = ":.'\"";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool split_format_string(const std::string& inFormatString, std::vector<std::string>& out) {
    if (inFormatString.empty()) {
        DO_LOGE("inFormatString is zero length");
        return false;
    }
    size_t begin = inFormatString.find_first_not_of(kFormatDelimiters);
    while (begin != std::string::npos) {
        const size_t end = inFormatString.find_first_of(kFormatDelimiters, begin);
        // For "%02d:%02d" the first piece is characters 0 to 3 and the search resumes at 5. Runs
        // of delimiters yield no empty pieces, so ":" alone returns true with nothing appended.
        out.push_back(inFormatString.substr(begin, end == std::string::npos ? end : end - begin));
        if (end == std::string::npos) break;
        begin = inFormatString.find_first_not_of(kFormatDelimiters, end);
    }
    return true;
}

// The info fields are assigned only after the whole piece is accepted, so a refused piece leaves
// the caller's values as they were.
bool parse_single_format_string(const std::string& inFormatString, DataSourceFormatInfo* info) {
    if (inFormatString.empty()) {
        DO_LOGE("inFormatString is zero length");
        return false;
    }
    if (inFormatString[0] != '%') {
        DO_LOGE("format string must start with '%%'");
        return false;
    }
    bool zeroPad = false;
    std::string digits;
    int64_t width = 0;  // the value of the width digits at the last 'd'
    for (size_t i = 1; i < inFormatString.size(); ++i) {
        const char c = inFormatString[i];
        // A zero is the padding flag only directly after '%'. "%02d" gives padding and width 2,
        // while "%10d" gives width 10 without padding.
        if (i == 1 && c == '0') {
            zeroPad = true;
        } else if (isDigit(c)) {
            digits.push_back(c);
            if (digits.size() > kMaxFormatWidthDigits) {
                DO_LOGE("format width is longer than %d digits", static_cast<int>(kMaxFormatWidthDigits));
                return false;
            }
        } else if (c == 'd') {
            if (!digits.empty()) {
                width = 0;
                for (char digit : digits) {
                    width = width * 10 + (digit - '0');
                    // Checked after each digit, which also keeps the 64-bit value from overflowing
                    // on long input. 2147483647 passes and 2147483648 is refused.
                    if (width > INT32_MAX) {
                        DO_LOGE("format width(%s) is out of range", digits.c_str());
                        return false;
                    }
                }
            }
        } else {
            DO_LOGE("%%%c is not supported yet", c);
            return false;
        }
    }
    info->zero_pad = zeroPad;
    info->max = static_cast<int32_t>(width);
    return true;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
