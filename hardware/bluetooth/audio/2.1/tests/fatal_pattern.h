// What a death test expects on stderr when the platform log ends the process: the fatal line
// "F/<tag>: <text>", written as a pattern for EXPECT_DEATH.
#pragma once

#include <cstring>
#include <string>

namespace bt_audio_test {

// "F/<tag>: <text>" with the tag's dots matched as dots.
inline std::string fatal(const std::string& tag, const std::string& text) {
    std::string pattern = "F/";
    for (char ch : tag + ": " + text) {
        if (std::strchr(".()[]*+?", ch)) pattern += '\\';
        pattern += ch;
    }
    return pattern;
}

}  // namespace bt_audio_test
