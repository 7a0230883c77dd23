// The TLV writer: header bookkeeping and its size limits.
#include <gtest/gtest.h>

#include <vector>

#include "der/km_tlv.h"

namespace {

// Checks the container that kmTlvInit starts and kmTlvAdd extends in the caller's buffer: a start
// byte, a 16-bit little-endian count of entry bytes, then entries of tag, 16-bit length and value.
// The first test compares exact bytes; the second walks the size limits.
TEST(KmTlv, EntriesAccumulateBehindTheHeader) {
    std::vector<uint8_t> buf(64, 0xEE);
    kmTlvInit(buf.data(), buf.size());
    EXPECT_EQ(buf[0], 0xFE);
    EXPECT_EQ(buf[63], 0);
    const uint8_t v[] = {0xAA, 0xBB};
    ASSERT_EQ(kmTlvAdd(buf.data(), buf.size(), 7, v, 2), 0);
    ASSERT_EQ(kmTlvAdd(buf.data(), buf.size(), 8, nullptr, 0), 0);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 11),
              (std::vector<uint8_t>{0xFE, 8, 0, 7, 2, 0, 0xAA, 0xBB, 8, 0, 0}));
    EXPECT_EQ(kmTlvLen(buf.data(), buf.size()), 11);
    EXPECT_EQ(kmTlvLen(buf.data(), 10), -1);
}

TEST(KmTlv, LimitsTable) {
    struct {
        const char* name;
        uint8_t start;
        size_t capacity;
        uint32_t length;
        int result;
        uint32_t entries_after;
    } cases[] = {
        {"2041-byte value fills to 2044", 0xFE, 4096, 2041, 0, 2044},
        {"2044-byte value passes the value check but not the total", 0xFE, 4096, 2044, -1, 0},
        {"2045-byte value", 0xFE, 4096, 2045, -1, 0},
        {"alternative start byte", 0xFD, 64, 4, 0, 7},
        {"bad start byte", 0x00, 64, 4, -1, 0},
        {"capacity of two", 0xFE, 2, 0, -1, 0},
        {"value does not fit", 0xFE, 9, 4, -1, 0},
        {"value just fits", 0xFE, 10, 4, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // At least 3 bytes are allocated because the count in bytes 1 and 2 is read back below,
        // even when kmTlvAdd is told a capacity of 2.
        std::vector<uint8_t> buf(c.capacity < 3 ? 3 : c.capacity);
        kmTlvInit(buf.data(), buf.size());
        buf[0] = c.start;
        std::vector<uint8_t> value(c.length, 0x5A);
        EXPECT_EQ(kmTlvAdd(buf.data(), c.capacity, 1, value.data(), c.length), c.result);
        // A refused add leaves the count at 0; an accepted 4-byte value makes it 3 + 4 = 7.
        EXPECT_EQ(buf[1] | (buf[2] << 8), static_cast<int>(c.entries_after));
    }
}

}  // namespace
