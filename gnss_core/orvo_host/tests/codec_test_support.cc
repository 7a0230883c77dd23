/*
 * Supports the codec tests by recording debug-log text, building random packed payloads, listing
 * catalogue rows and running Python peer scripts. The payload generator interprets a row's field
 * codes recursively, appending bytes to one output vector as it goes. Log capture rests on
 * file-level vectors filled by a hook, so captures must not overlap: constructing a second empties
 * the first one's lines, and destroying either removes the hook.
 */
#include "tests/codec_test_support.h"

#include <stdio.h>

namespace codec_test {

namespace {

std::vector<std::string> g_lines;
std::vector<uint16_t> g_channels;
// One mask byte for each possible 16-bit channel number.
uint8_t g_levels[65536];

void capture(const char* text, uint16_t channel) {
    g_lines.emplace_back(text);
    g_channels.push_back(channel);
}

// Operands in the code list are low byte first: 0x40 0x00 reads as 64.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Writes the packed form of the body that starts at codes[pos]; returns the index just past
// its end code (or the end of the list).
size_t walk(const uint8_t* codes, size_t n, size_t pos, std::mt19937& rng, uint32_t cap, std::vector<uint8_t>& out) {
    while (pos < n) {
        uint8_t c = codes[pos++];
        switch (c) {
            case 0x01: case 0x02: case 0x04: case 0x41: case 0x42: case 0x44: case 0xC4: case 0xC8:
                // The low six bits of these codes are the field's size in bytes, so 0x44 writes 4
                // and 0xC8 writes 8.
                for (int i = 0; i < (c & 0x3F); i++) out.push_back(static_cast<uint8_t>(rng()));
                break;
            case 0x09: {
                uint16_t max = u16(codes + pos);
                uint8_t width = codes[pos + 2] & 0x3F;
                pos += 3;
                uint32_t limit = max < cap ? max : cap;
                uint32_t count = rng() % (limit + 1);
                // A quarter of the draws are forced to the limit, so the largest count turns up
                // often.
                if (rng() % 4 == 0) count = limit;
                // The count goes out low byte first: 40 with width 2 becomes 0x28 0x00.
                for (int i = 0; i < width; i++) out.push_back(static_cast<uint8_t>(count >> (8 * i)));
                size_t end = pos;
                // With no elements the body is still walked, into a discarded buffer, because only
                // a walk finds where its end code lies.
                if (count == 0) {
                    std::vector<uint8_t> scratch;
                    end = walk(codes, n, pos, rng, cap, scratch);
                }
                // Each element restarts at the same body position but draws fresh values; every
                // pass returns the same end.
                for (uint32_t i = 0; i < count; i++) end = walk(codes, n, pos, rng, cap, out);
                pos = end;
                break;
            }
            case 0x0A: {
                uint16_t count = u16(codes + pos);
                pos += 2;
                size_t end = pos;
                for (uint32_t i = 0; i < count; i++) end = walk(codes, n, pos, rng, cap, out);
                pos = end;
                break;
            }
            case 0x0B:
                pos = walk(codes, n, pos, rng, cap, out);
                break;
            case 0x0C:
                // Ends the innermost body and hands its caller the index after the end code.
                return pos;
            case 0x0D:
                break;
            case 0x0E: {
                uint16_t max = u16(codes + pos);
                pos += 2;
                // The length stays below max to leave room for the NUL: a max of 64 gives at most
                // 63 characters.
                uint32_t len = max ? rng() % max : 0;
                for (uint32_t i = 0; i < len; i++) out.push_back(static_cast<uint8_t>(' ' + rng() % 95));
                if (max) out.push_back(0);
                break;
            }
            default:
                break;
        }
    }
    return pos;
}

}  // namespace

DebugLogCapture::DebugLogCapture() {
    g_lines.clear();
    g_channels.clear();
    for (auto& b : g_levels) b = 0xFF;
    Logging_Open(capture, g_levels);
}

DebugLogCapture::~DebugLogCapture() { Logging_Open(nullptr, nullptr); }

const std::vector<std::string>& DebugLogCapture::lines() const { return g_lines; }
const std::vector<uint16_t>& DebugLogCapture::channels() const { return g_channels; }

bool DebugLogCapture::contains(const std::string& line) const {
    for (const auto& l : g_lines) {
        // Matches a whole line, not a part of one.
        if (l == line) return true;
    }
    return false;
}

void DebugLogCapture::clear() {
    g_lines.clear();
    g_channels.clear();
}

std::vector<uint8_t> random_payload(const msg_structure_t* row, std::mt19937& rng, uint32_t count_cap) {
    std::vector<uint8_t> out;
    walk(row->codes, row->code_count, 0, rng, count_cap, out);
    return out;
}

std::vector<CatalogueRow> all_rows() {
    std::vector<CatalogueRow> rows;
    for (unsigned p = 0; p < OSP_PROTOCOL_COUNT; p++) {
        for (unsigned d = 0; d < 3; d++) {
            for (unsigned i = 0; i < lookupTableSize[p][d]; i++) rows.push_back({&lookupTableTable[p][d][i], d});
        }
    }
    return rows;
}

std::string describe(const msg_structure_t* row, unsigned direction) {
    static const char* const kProto[] = {"COMMON", "BOOTLOADER", "OSP", "TGT"};
    static const char* const kDir[] = {"In", "Out", "InOut", "any"};
    char text[64];
    // Masking with 3 keeps both indexes inside their four-entry tables.
    snprintf(text, sizeof text, "%s %s %u/%u", kProto[row->protocol & 3], kDir[direction & 3], row->MID, row->SID);
    return text;
}

std::vector<std::string> run_peer(const std::string& script, const std::string& args, bool* ok) {
    const std::string command = "/usr/bin/python3 " + std::string(VENDOR_SOURCE_DIR) + "/gnss_core/orvo_host/tests/" +
                                script + " " + args;
    std::vector<std::string> lines;
    *ok = false;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char line[4096];
    // Lines read before a script fails are still returned, with ok left false.
    while (fgets(line, sizeof line, p)) {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        lines.push_back(l);
    }
    *ok = pclose(p) == 0;
    return lines;
}

std::string to_hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

std::vector<uint8_t> from_hex(const std::string& hex) {
    std::vector<uint8_t> out;
    // Steps by whole pairs, so an odd last digit is dropped: "abc" gives just 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace codec_test
