// The CBB byte builder: integers, prefixed and DER children, fixed buffers and poisoning.

#include "hex_util.h"

#include <halvex/bytestring.h>

#include <openssl/crypto.h>

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// CBB_finish hands over a heap buffer, which is copied and then released with OPENSSL_free.
// EXPECT_EQ is used since the fatal ASSERT macros need a function returning void.
Bytes finish(CBB* cbb) {
    uint8_t* data = nullptr;
    size_t len = 0;
    EXPECT_EQ(CBB_finish(cbb, &data, &len), 1);
    Bytes out(data, data + len);
    OPENSSL_free(data);
    return out;
}

TEST(BytestringTest, IntegersAndPrefixedChildren) {
    CBB cbb, child, grandchild;
    ASSERT_EQ(CBB_init(&cbb, 0), 1);
    ASSERT_TRUE(CBB_add_u8(&cbb, 1) && CBB_add_u16(&cbb, 0x0203) && CBB_add_u24(&cbb, 0x040506) &&
                CBB_add_u32(&cbb, 0x0708090a) && CBB_add_u64(&cbb, 0x0b0c0d0e0f101112) &&
                CBB_add_u16le(&cbb, 0x1314) && CBB_add_u32le(&cbb, 0x15161718));
    // The prefix widths differ, two bytes outside and one inside, so a mix-up between the levels
    // would show in the output.
    ASSERT_EQ(CBB_add_u16_length_prefixed(&cbb, &child), 1);
    ASSERT_EQ(CBB_add_u8_length_prefixed(&child, &grandchild), 1);
    ASSERT_EQ(CBB_add_bytes(&grandchild, hex("aabb").data(), 2), 1);
    ASSERT_EQ(CBB_add_u8(&child, 0xcc), 1);  // writing to the parent closes the grandchild
    ASSERT_EQ(CBB_add_u8(&cbb, 0xdd), 1);
    // Plain integers come out big-endian and the le calls reversed, so 0x1314 gives 1413. The
    // child holds 02 aa bb cc, four bytes, hence its prefix 0004; the grandchild's 02 counts only
    // aa bb.
    EXPECT_EQ(finish(&cbb), hex("010203040506""0708090a""0b0c0d0e0f101112""1413""18171615""0004""02aabbcc""dd"));
}

TEST(BytestringTest, DerLengthsAreMinimal) {
    struct Case { size_t len; const char* header; };
    // The lengths sit on both sides of each change in form. Up to 127 one byte is enough; 128
    // needs 81 80, 256 needs 82 01 00, and 70000 is 0x011170, so 83 01 11 70.
    const Case cases[] = {{0, "3000"}, {127, "307f"}, {128, "308180"}, {255, "3081ff"}, {256, "30820100"},
                          {70000, "3083011170"}};
    for (const Case& c : cases) {
        CBB cbb, seq;
        ASSERT_EQ(CBB_init(&cbb, 0), 1);
        ASSERT_EQ(CBB_add_asn1(&cbb, &seq, CBB_ASN1_SEQUENCE), 1);
        ASSERT_EQ(CBB_add_zeros(&seq, c.len), 1);
        Bytes out = finish(&cbb);
        Bytes header = hex(c.header);
        // Checking the size first guarantees that the header slice below stays inside the output.
        ASSERT_EQ(out.size(), header.size() + c.len);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(header.size())), header) << c.len;
    }
}

TEST(BytestringTest, DerIntegersAndOctetStrings) {
    struct Case { uint64_t value; const char* der; };
    // DER integers are signed, so a value whose top bit is set gets a leading zero byte: 128
    // becomes 00 80 with length 2, and the largest uint64 takes nine bytes.
    const Case cases[] = {{0, "020100"}, {127, "02017f"}, {128, "02020080"}, {256, "02020100"},
                          {0xffffffffffffffff, "020900ffffffffffffffff"}};
    for (const Case& c : cases) {
        CBB cbb;
        ASSERT_EQ(CBB_init(&cbb, 0), 1);
        ASSERT_EQ(CBB_add_asn1_uint64(&cbb, c.value), 1);
        EXPECT_EQ(finish(&cbb), hex(c.der));
    }
    CBB cbb;
    ASSERT_EQ(CBB_init(&cbb, 0), 1);
    ASSERT_EQ(CBB_add_asn1_octet_string(&cbb, hex("0102").data(), 2), 1);
    EXPECT_EQ(finish(&cbb), hex("04020102"));
}

TEST(BytestringTest, FailuresPoisonTheBuilder) {
    uint8_t buf[4];
    CBB cbb;
    ASSERT_EQ(CBB_init_fixed(&cbb, buf, sizeof buf), 1);
    // Four bytes fill the fixed buffer exactly, so the next single byte has to fail.
    ASSERT_EQ(CBB_add_u32(&cbb, 1), 1);
    EXPECT_EQ(CBB_add_u8(&cbb, 2), 0);  // no room
    EXPECT_EQ(CBB_add_u8(&cbb, 0), 0);  // still poisoned
    // The earlier failure must also surface here, so a caller may check only the finish.
    EXPECT_EQ(CBB_finish(&cbb, nullptr, nullptr), 0);
    CBB_cleanup(&cbb);

    CBB grow, child;
    ASSERT_EQ(CBB_init(&grow, 0), 1);
    ASSERT_EQ(CBB_add_u8_length_prefixed(&grow, &child), 1);
    ASSERT_EQ(CBB_add_zeros(&child, 256), 1);  // too long for a one-byte prefix
    // The length byte is written when the child is closed, so adding 256 zeros succeeds and the
    // flush fails: one byte counts to 255 at most.
    EXPECT_EQ(CBB_flush(&grow), 0);
    EXPECT_EQ(CBB_add_u8(&grow, 1), 0);
    CBB_cleanup(&grow);

    ASSERT_EQ(CBB_init(&grow, 0), 1);
    ASSERT_EQ(CBB_add_u8(&grow, 9), 1);
    ASSERT_EQ(CBB_add_u16_length_prefixed(&grow, &child), 1);
    ASSERT_EQ(CBB_add_u8(&child, 1), 1);
    // Discarding drops the child's content and its two reserved prefix bytes, leaving only the 09
    // written before it.
    CBB_discard_child(&grow);
    EXPECT_EQ(finish(&grow), hex("09"));
}

}  // namespace
