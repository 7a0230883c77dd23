/*
 * Builds the lookup tables of a right-shifting CRC-32 and a left-shifting CRC-8 at compile time
 * and offers the update steps that use them. The CRC-32 is streamed: the caller feeds each
 * returned state into the next update and complements it once at the end with a finalize call.
 * crc8 takes a single byte per call and has no final step.
 */
#include "util/betp_crc.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_crc32_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        // The low bit leaves first: for i = 1 the first step gives 0xEDB88320, and seven more
        // follow.
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint8_t, 256> make_crc8_table() {
    std::array<uint8_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint8_t c = static_cast<uint8_t>(i);
        // The high bit leaves first, and the cast drops the bit shifted out: i = 1 reaches 0x80
        // after seven steps and 0xD5 after the eighth.
        for (int k = 0; k < 8; k++) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0xD5 : c << 1);
        t[i] = c;
    }
    return t;
}

constexpr auto kCrc32 = make_crc32_table();
constexpr auto kCrc8 = make_crc8_table();

}  // namespace

extern "C" {

// The tables are filled at compile time from the polynomials above.
#define BETP_TABLE_ROW(t, i) t[i], t[i + 1], t[i + 2], t[i + 3], t[i + 4], t[i + 5], t[i + 6], t[i + 7]
#define BETP_TABLE_64(t, i) \
    BETP_TABLE_ROW(t, i), BETP_TABLE_ROW(t, i + 8), BETP_TABLE_ROW(t, i + 16), BETP_TABLE_ROW(t, i + 24), \
    BETP_TABLE_ROW(t, i + 32), BETP_TABLE_ROW(t, i + 40), BETP_TABLE_ROW(t, i + 48), BETP_TABLE_ROW(t, i + 56)
#define BETP_TABLE_256(t) BETP_TABLE_64(t, 0), BETP_TABLE_64(t, 64), BETP_TABLE_64(t, 128), BETP_TABLE_64(t, 192)

const uint32_t crc32_8bit_table[256] = {BETP_TABLE_256(kCrc32)};
const uint8_t crc8_8bit_table[256] = {BETP_TABLE_256(kCrc8)};

uint32_t crc32_8bit_table_update(uint32_t crc, const void* data, size_t length) {
    if (!data) return crc;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The low byte of the state selects the entry and the shift brings the other three down. No
    // other state is kept, so data split over several calls gives the same result as one call.
    for (size_t i = 0; i < length; i++) crc = crc32_8bit_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

uint32_t crc32_8bit_table_finalize(uint32_t crc) { return ~crc; }

uint32_t crc32_update(uint32_t crc, const void* data, size_t length) {
    return crc32_8bit_table_update(crc, data, length);
}

uint32_t crc32_finalize(uint32_t crc) { return crc32_8bit_table_finalize(crc); }

uint8_t crc8(uint8_t state, uint8_t byte) { return crc8_8bit_table[byte ^ state]; }

}  // extern "C"
