// The TLV container: building, sizing and reading, with the edge cases of each as tables.

#include "common/rk_errors.h"
#include "common/tlv/tlv.h"
#include "rk_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using rktest::Bytes;
using rktest::hex;

// gtest builds a new fixture object for each test, so quiet_ is constructed before SetUp and
// destroyed after TearDown and covers exactly one test. The log ring is reset on both sides of the
// body, which keeps one test's log lines away from the next.
class TlvTest : public ::testing::Test {
protected:
    void SetUp() override { rktest::reset_log_ring(); }
    void TearDown() override { rktest::reset_log_ring(); }
    platform::log::Capture quiet_;
};

TEST_F(TlvTest, InitZeroesTheCapacityAndAddsAppendEntries) {
    uint8_t buffer[16];
    // The 0xAA fill makes the zeros checked below something tlvInit must have written itself.
    std::memset(buffer, 0xAA, sizeof buffer);
    ASSERT_EQ(tlvInit(buffer, sizeof buffer), RK_OK);
    EXPECT_EQ(Bytes(buffer, buffer + 16), hex("fe0000 00000000000000000000000000"));
    const uint8_t a[] = {1, 2};
    const uint8_t b[] = {9};
    ASSERT_EQ(tlvAdd(buffer, sizeof buffer, 18, a, 2), RK_OK);
    ASSERT_EQ(tlvAdd(buffer, sizeof buffer, 19, b, 1), RK_OK);
    // Entry lengths are little-endian words. Tag 18 is 0x12 with length 0200 and two value bytes,
    // 5 bytes in all; tag 19 is 0x13 with one value byte, 4 bytes. The header word therefore reads
    // 9, and the container takes 3 + 9 = 12.
    EXPECT_EQ(Bytes(buffer, buffer + 12), hex("fe0900 120200 0102 130100 09"));
    EXPECT_EQ(tlvGetSize(buffer, sizeof buffer), 12);

    // Empty values and missing data are skipped and succeed.
    ASSERT_EQ(tlvAdd(buffer, sizeof buffer, 20, a, 0), RK_OK);
    ASSERT_EQ(tlvAdd(buffer, sizeof buffer, 20, nullptr, 5), RK_OK);
    EXPECT_EQ(tlvGetSize(buffer, sizeof buffer), 12);
}

TEST_F(TlvTest, BuilderRefusals) {
    const uint8_t data[8] = {};
    struct Case {
        const char* name;
        Bytes buffer;
        size_t capacity;
        uint16_t length;
        int expected;
    };
    // With u as the entry length already stored, the last row needs 4 + 1 + 6 = 11 bytes and has
    // 10, while the exact fit needs 0 + 1 + 6 = 7. The first row has three real bytes, so its
    // refusal comes from the capacity argument and not from the buffer.
    const Case cases[] = {
        {"capacity 2", hex("fe0000"), 2, 1, RK_ERR_TLV_INVALID},
        {"wrong start byte", hex("fd0000000000"), 6, 1, RK_ERR_TLV_INVALID},
        // capacity must reach u + length + 6: 3 header, 3 entry header, the value.
        {"one byte short", hex("fe0000 000000"), 6, 1, RK_ERR_TLV_OVERFLOW},
        {"exact fit", hex("fe0000 00000000"), 7, 1, RK_OK},
        {"after an entry, short", hex("fe0400 01010007 000000"), 10, 1, RK_ERR_TLV_OVERFLOW},
    };
    for (const Case& c : cases) {
        // tlvAdd writes into the container, so each row works on a copy of its const buffer.
        Bytes buffer = c.buffer;
        EXPECT_EQ(tlvAdd(buffer.data(), c.capacity, 7, data, c.length), c.expected) << c.name;
    }
    // Two bytes cannot hold the three-byte header.
    uint8_t small[2];
    EXPECT_EQ(tlvInit(small, sizeof small), RK_ERR_TLV_INVALID);
    EXPECT_EQ(tlvInit(nullptr, 8), RK_ERR_TLV_INVALID);
}

TEST_F(TlvTest, EntryLengthNeverWrapsItsWord) {
    // A buffer larger than the format can describe: the entry that would take the length word
    // past 0xFFFF is refused instead of leaving a short, wrapped container.
    Bytes buffer(70000);
    ASSERT_EQ(tlvInit(buffer.data(), buffer.size()), RK_OK);
    Bytes value(65000, 1);
    ASSERT_EQ(tlvAdd(buffer.data(), buffer.size(), 1, value.data(), 65000), RK_OK);
    // The capacity would do: 65003 + 600 + 6 = 65609 is below 70000. Only the length word stands
    // in the way, since 65003 + 603 = 65606 is above 65535 and would wrap to 70.
    EXPECT_EQ(tlvAdd(buffer.data(), buffer.size(), 2, value.data(), 600), RK_ERR_TLV_OVERFLOW);
    // The word is read back low byte first: 65000 value bytes plus the 3-byte entry header. The
    // refused add must leave it untouched.
    EXPECT_EQ(buffer[1] | buffer[2] << 8, 65003) << "the first entry alone";
}

TEST_F(TlvTest, SizeIsComparedIn16Bits) {
    struct Case {
        const char* name;
        Bytes buffer;
        size_t capacity;
        int expected;
    };
    // The size is the entry length plus 3. In the modulo row that is 4 + 3 = 7, while 65542 cut to
    // 16 bits is 6, so the container is refused although the real buffer is far larger.
    const Case cases[] = {
        {"empty container", hex("fe0000"), 3, 3},
        {"entries fill the capacity", hex("fe0400 0101 00ff"), 7, 7},
        {"entries beyond the capacity", hex("fe0500 0101 00ff"), 7, RK_ERR_TLV_OVERFLOW},
        {"capacity taken modulo 65536", hex("fe0400 0101 00ff"), 65536 + 6, RK_ERR_TLV_OVERFLOW},
        {"capacity 2", hex("fe0000"), 2, RK_ERR_TLV_INVALID},
        {"wrong start byte", hex("fd0000"), 3, RK_ERR_TLV_INVALID},
    };
    for (const Case& c : cases) {
        Bytes buffer = c.buffer;
        // The buffer gets the capacity that is claimed for it, zero-filled where it grows, so even
        // the 65542-byte row describes real memory.
        buffer.resize(c.capacity);
        EXPECT_EQ(tlvGetSize(buffer.data(), c.capacity), c.expected) << c.name;
    }
}

TEST_F(TlvTest, ReaderCases) {
    struct Case {
        const char* name;
        Bytes buffer;
        size_t capacity;  // 0: the buffer's size
        uint8_t tag;
        int expected;
        Bytes value;
    };
    // A refusal can come from the header or from the entry. An entry length of 10 needs 13 bytes
    // where 7 exist, which makes the container invalid; an entry of tag 18 claiming 4 bytes in a
    // 5-byte entry area is an overflow. Six bytes, the header plus one entry header, is the
    // smallest size that gets scanned.
    const Case cases[] = {
        {"first entry", hex("fe0900 120200 0102 130100 09"), 0, 18, RK_OK, hex("0102")},
        {"second entry", hex("fe0900 120200 0102 130100 09"), 0, 19, RK_OK, hex("09")},
        {"a tag that occurs twice gives the first", hex("fe0900 120100 aa 120200 bbcc"), 0, 18, RK_OK, hex("aa")},
        {"empty entry is present without a value", hex("fe0300 150000"), 0, 21, RK_OK, {}},
        {"absent tag", hex("fe0900 120200 0102 130100 09"), 0, 20, RK_ERR_TLV_INVALID, {}},
        {"empty container", hex("fe0000 000000"), 0, 18, RK_ERR_TLV_INVALID, {}},
        {"entry runs past the container", hex("fe0500 120400 0102 00"), 0, 18, RK_ERR_TLV_OVERFLOW, {}},
        // The scan steps past the entry length onto bytes beyond it: absent, never read past.
        {"scan past the entry length", hex("fe0400 120100 aa 13ff ff"), 0, 19, RK_ERR_TLV_INVALID, {}},
        {"entry length beyond the capacity", hex("fe0a00 120100 aa"), 0, 18, RK_ERR_TLV_INVALID, {}},
        {"capacity 5", hex("fe0000 0000"), 0, 0, RK_ERR_TLV_INVALID, {}},
        {"wrong start byte", hex("fd0400 120100 aa"), 0, 18, RK_ERR_TLV_INVALID, {}},
    };
    for (const Case& c : cases) {
        // Both outputs start with values no row expects, so the empty entry passes only if tlvGet
        // itself writes length 0 and a null pointer.
        uint16_t length = 0xBEEF;
        const uint8_t* value = reinterpret_cast<const uint8_t*>(&length);
        size_t capacity = c.capacity != 0 ? c.capacity : c.buffer.size();
        // The buffer lives exactly as long as its capacity, so the sanitizer sees any overread.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[capacity]);
        // This reads capacity bytes from the row's buffer, so a row that sets its own capacity
        // must supply at least that many bytes.
        std::memcpy(exact.get(), c.buffer.data(), capacity);
        ASSERT_EQ(tlvGet(exact.get(), capacity, c.tag, &length, &value), c.expected) << c.name;
        if (c.expected != RK_OK) continue;
        EXPECT_EQ(length, c.value.size()) << c.name;
        if (c.value.empty()) {
            EXPECT_EQ(value, nullptr) << c.name;
        } else {
            EXPECT_EQ(Bytes(value, value + length), c.value) << c.name;
            EXPECT_GE(value, exact.get()) << "a pointer into the buffer, no copy";
        }
    }
    uint16_t length;
    const uint8_t buffer[] = {0xFE, 0, 0, 0, 0, 0};
    EXPECT_EQ(tlvGet(buffer, sizeof buffer, 1, &length, nullptr), RK_ERR_TLV_INVALID);
    EXPECT_EQ(tlvGet(nullptr, 8, 1, nullptr, nullptr), RK_ERR_TLV_INVALID);
}

TEST_F(TlvTest, FailuresAreLoggedWithTheirMessages) {
    platform::log::Capture capture;
    // The entry area is 5 bytes, so the container ends at 3 + 5 = 8. The entry of tag 18 claims 4
    // value bytes and would end at 3 + 3 + 4 = 10. These are the two numbers in the first message.
    uint8_t buffer[] = {0xFE, 0x05, 0x00, 0x12, 0x04, 0x00, 0x01, 0x02};
    uint16_t length;
    const uint8_t* value;
    tlvGet(buffer, sizeof buffer, 18, &length, &value);
    // The same overlong entry is only stepped over when another tag is wanted, so the result is
    // "not present" and not the overflow message.
    tlvGet(buffer, sizeof buffer, 19, &length, &value);
    tlvAdd(buffer, 2, 1, buffer, 1);
    // The texts are compared as written here, double space included, so a change of wording in the
    // library must be made here as well.
    EXPECT_TRUE(rktest::logged(capture, "TLV has length  10 is bigger then 8 total length"));
    EXPECT_TRUE(rktest::logged(capture, "TLV with tag 19 is not present"));
    EXPECT_TRUE(rktest::logged(capture, "TLV buffer is invalid.(2)."));
}

}  // namespace
