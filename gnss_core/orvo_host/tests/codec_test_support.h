// Helpers shared by the codec and framing tests: a capture of the codec debug log, and a
// generator of random packed payloads written straight from a row's field codes (packed
// form has no alignment, so this walk is short and independent of the codec's engine).
#pragma once

#include "codec/codec_debug_log.h"
#include "codec/osp_catalogue.h"

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

namespace codec_test {

// Installs a debug-log hook with every channel enabled while it lives.
class DebugLogCapture {
public:
    DebugLogCapture();
    ~DebugLogCapture();
    DebugLogCapture(const DebugLogCapture&) = delete;
    DebugLogCapture& operator=(const DebugLogCapture&) = delete;

    const std::vector<std::string>& lines() const;
    const std::vector<uint16_t>& channels() const;
    bool contains(const std::string& line) const;
    void clear();
};

// A random valid payload for a row: counts between 0 and min(maximum, count_cap), strings of
// random printable text with their NUL. Large maxima are kept small so the test stays fast.
std::vector<uint8_t> random_payload(const msg_structure_t* row, std::mt19937& rng, uint32_t count_cap = 40);

// Every row of the catalogue with its direction slot.
struct CatalogueRow {
    const msg_structure_t* row;
    unsigned direction;
};
std::vector<CatalogueRow> all_rows();

std::string describe(const msg_structure_t* row, unsigned direction);

// Runs a Python peer script of this folder with /usr/bin/python3; returns its output lines
// (empty, with ok false, when it could not run or failed).
std::vector<std::string> run_peer(const std::string& script, const std::string& args, bool* ok);

std::string to_hex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> from_hex(const std::string& hex);

}  // namespace codec_test
