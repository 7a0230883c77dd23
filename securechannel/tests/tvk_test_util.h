// securechannel tests: console lines of the application as a test sees them.
#pragma once

#include <platform/log_capture.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tvktest {

// The console lines (tag "tee") captured so far, without their line ends.
inline std::vector<std::string> console_lines(const platform::log::Capture& capture) {
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        if (line.tag == "tee") out.push_back(line.message);
    }
    return out;
}

// The codes of the application's error records captured so far ("<version>_<baseline>> code
// line"), in order, each followed by a space.
inline std::string logged_codes(const platform::log::Capture& capture) {
    std::string codes;
    for (const std::string& line : console_lines(capture)) {
        const size_t at = line.find("> ");
        if (at != std::string::npos) codes += line.substr(at + 2, line.find(' ', at + 2) - at - 2) + " ";
    }
    return codes;
}

// Bytes from hexadecimal text.
inline std::vector<uint8_t> hex(std::string_view text) {
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        return static_cast<uint8_t>(c - 'A' + 10);
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    return out;
}

inline std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace tvktest
