// securechannel tests: console lines of the application as a test sees them.
#pragma once

#include <platform/log_capture.h>

#include <string>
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

}  // namespace tvktest
