/*
 * Converts test data between text, hex and bytes, builds signing requests, moves files through a
 * scratch folder, runs shell commands and searches captured log output. The log helpers build on
 * one another: console_lines picks the lines tagged "tee", count_logged matches their ends, and
 * logged asks for at least one match. The only state touched here is the library's global logRing,
 * which reset_log_ring fills with zeros.
 */
#include "rk_test_util.h"

#include "common/log/log_ring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace rktest {

Bytes hex(const std::string& text) {
    Bytes out;
    // The pending upper half of a byte, or -1 when none is waiting. Characters that are no hex
    // digits are skipped, even between two halves, and an odd last digit is dropped.
    int high = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;  // blanks between bytes
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

std::string to_hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes signing_request(const Bytes& data) {
    auto container = [](std::initializer_list<std::pair<uint8_t, Bytes>> entries) {
        Bytes out{0xFE, 0, 0};
        for (const auto& [tag, value] : entries) {
            out.insert(out.end(),
                       {tag, static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)});
            out.insert(out.end(), value.begin(), value.end());
        }
        // The lengths are filled in last and leave out the 3-byte header. With empty data the
        // inner container has 6 bytes and says 3; the outer has 271 and says 268 (0x0C, 0x01).
        out[1] = static_cast<uint8_t>(out.size() - 3);
        out[2] = static_cast<uint8_t>((out.size() - 3) >> 8);
        return out;
    };
    return container({{8, container({{18, data}})}, {25, Bytes(256, 0x5A)}});
}

void ScratchDir::write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty, so callers check the command that should have
// written it first.
Bytes ScratchDir::read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<std::string> console_lines(const platform::log::Capture& capture) {
    std::vector<std::string> lines;
    for (const auto& line : capture.lines())
        if (line.tag == "tee") lines.push_back(line.message);
    return lines;
}

int count_logged(const platform::log::Capture& capture, const std::string& message) {
    int n = 0;
    // Matches the end of a line because the front holds level, file and line number. The size test
    // keeps the subtraction from wrapping around on lines shorter than the message.
    for (const std::string& line : console_lines(capture))
        if (line.size() >= message.size() && line.compare(line.size() - message.size(), message.size(), message) == 0)
            ++n;
    return n;
}

bool logged(const platform::log::Capture& capture, const std::string& message) {
    return count_logged(capture, message) > 0;
}

void reset_log_ring() { std::memset(&logRing, 0, sizeof logRing); }

}  // namespace rktest
