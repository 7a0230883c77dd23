// securechannel: table-driven CRC-32; the table is derived from the polynomial at compile time.
#include "core/base/crc32.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Entry 128 shows the steps: seven plain shifts bring it down to 1, and the eighth drops
        // that bit and leaves kPolynomial.
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ kPolynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t crc32_update(uint32_t start, const uint8_t* data, uint32_t length) {
    if (data == nullptr) return start;
    // Undoes the closing inversion of an earlier call, so feeding pieces in order gives the CRC of
    // the whole.
    uint32_t crc = ~start;
    for (uint32_t i = 0; i < length; ++i) crc = kTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}
