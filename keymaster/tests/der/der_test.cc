// The DER cursor and builder: what DER allows and forbids, as a table of byte strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "der/km_der.h"
#include "tests/support/km_test_util.h"

namespace {

using kmtest::hex;

// Checks DER reading and writing against each other and against fixed hex. Rows of encoded
// elements go through km_cbs_get_any_asn1, which must either yield the listed tag and contents
// length or fail without moving the cursor. The builder's output is then compared with expected
// headers, with the predicted size, and with the same element built by open and close calls inside
// a SEQUENCE. The last test holds raw byte reads to the cursor's length.
struct ElementCase {
    const char* name;
    // Hex text, two digits to a byte, so 256 letters 'a' make 128 bytes of 0xaa.
    std::string bytes;
    // When false, the two fields below are not compared and the table leaves them 0.
    bool ok;
    uint32_t tag;
    size_t contents_len;
};

// The cut-short rows miss by one byte: 510 digits give 255 bytes where 0x0100 declares 256. Tag
// 720 is 5 * 128 + 80, hence the base-128 digits 85 50 after bf.
const ElementCase kElements[] = {
    {"short length", "020100", true, KM_DER_INTEGER, 1},
    {"empty contents", "0400", true, KM_DER_OCTET_STRING, 0},
    {"long form length", "0481800102", false, 0, 0},
    {"minimal long form", "048180" + std::string(256, 'a'), true, KM_DER_OCTET_STRING, 128},
    {"long form for a short length", "048105" "0102030405", false, 0, 0},
    {"two length bytes", "04820100" + std::string(512, 'a'), true, KM_DER_OCTET_STRING, 256},
    {"two length bytes, contents cut short", "04820100" + std::string(510, 'a'), false, 0, 0},
    {"one length byte, contents cut short", "048180" + std::string(254, 'a'), false, 0, 0},
    {"context tag 3 constructed", "a303020101", true, KM_DER_CONTEXT | KM_DER_CONSTRUCTED | 3, 3},
    {"leading zero length byte", "04820080", false, 0, 0},
    {"indefinite length", "30800000", false, 0, 0},
    {"five length bytes", "04850000000001ff", false, 0, 0},
    {"truncated contents", "0403aabb", false, 0, 0},
    {"missing length", "04", false, 0, 0},
    {"context tag 720 constructed", "bf855000", true, KM_DER_CONTEXT | KM_DER_CONSTRUCTED | 720, 0},
    {"high tag form for a low number", "bf1e00", false, 0, 0},
    {"high tag with leading zero digit", "bf805000", false, 0, 0},
    {"truncated high tag", "bf85", false, 0, 0},
    {"empty input", "", false, 0, 0},
};

TEST(KmDer, ElementTable) {
    for (const auto& c : kElements) {
        SCOPED_TRACE(c.name);
        kmtest::Bytes b = hex(c.bytes);
        km_cbs cbs;
        km_cbs_init(&cbs, b.data(), b.size());
        km_cbs contents;
        uint32_t tag = 0;
        bool ok = km_cbs_get_any_asn1(&cbs, &contents, &tag);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(tag, c.tag);
            EXPECT_EQ(contents.len, c.contents_len);
            // Accepted rows hold exactly one element, so nothing may be left over.
            EXPECT_EQ(cbs.len, 0u);
        } else {
            // A failed read consumes nothing.
            EXPECT_EQ(cbs.len, b.size());
        }
    }
}

// Lengths sit on both sides of each change of form: 127 and 128, 255 and 256, 65535 and 65536. In
// the last case tag 200 is 1 * 128 + 72, giving 81 48, and 70000 is 0x011170, giving 83 01 11 70.
TEST(KmDer, BuilderWritesMinimalHeaders) {
    struct {
        uint32_t tag;
        size_t len;
        const char* header;
    } cases[] = {
        {KM_DER_OCTET_STRING, 0, "0400"},
        {KM_DER_OCTET_STRING, 127, "047f"},
        {KM_DER_OCTET_STRING, 128, "048180"},
        {KM_DER_OCTET_STRING, 255, "0481ff"},
        {KM_DER_OCTET_STRING, 256, "04820100"},
        {KM_DER_OCTET_STRING, 65535, "0482ffff"},
        {KM_DER_OCTET_STRING, 65536, "0483010000"},
        {KM_DER_CONTEXT | KM_DER_CONSTRUCTED | 31, 0, "bf1f00"},
        {KM_DER_CONTEXT | KM_DER_CONSTRUCTED | 721, 0, "bf855100"},
        {KM_DER_CONTEXT | 1, 0, "8100"},
        {KM_DER_CONTEXT | 200, 70000, "9f814883011170"},
    };
    for (const auto& c : cases) {
        km_cbb cbb;
        km_cbb_init(&cbb);
        kmtest::Bytes body(c.len, 0x11);
        ASSERT_TRUE(km_cbb_add_asn1(&cbb, c.tag, body.data(), body.size()));
        uint8_t* out;
        size_t len;
        ASSERT_TRUE(km_cbb_finish(&cbb, &out, &len));
        kmtest::Bytes got(out, out + len);
        free(out);
        kmtest::Bytes header = hex(c.header);
        // Fatal on mismatch, because the next line slices header.size() bytes off got and would
        // run past a shorter result.
        ASSERT_EQ(got.size(), header.size() + c.len);
        EXPECT_EQ(kmtest::Bytes(got.begin(), got.begin() + header.size()), header);
        // The size known in advance, which elements of known contents are written with.
        EXPECT_EQ(km_der_element_len(c.tag, c.len), got.size()) << c.header;
        // What the builder writes, the cursor reads back.
        km_cbs cbs;
        km_cbs_init(&cbs, got.data(), got.size());
        EXPECT_TRUE(km_cbs_get_asn1(&cbs, nullptr, c.tag));

        // An element built in place, after a byte and inside another, comes out the same.
        km_cbb nested;
        km_cbb_init(&nested);
        size_t outer = 0, inner = 0;
        uint8_t lead = 0x55;
        // Neither open call is told a length. The elements close innermost first, since the outer
        // length includes the finished inner header.
        ASSERT_TRUE(km_cbb_open_asn1(&nested, KM_DER_SEQUENCE, &outer) && km_cbb_add_bytes(&nested, &lead, 1) &&
                    km_cbb_open_asn1(&nested, c.tag, &inner) &&
                    km_cbb_add_bytes(&nested, body.data(), body.size()) && km_cbb_close_asn1(&nested, inner) &&
                    km_cbb_close_asn1(&nested, outer));
        ASSERT_TRUE(km_cbb_finish(&nested, &out, &len));
        kmtest::Bytes built(out, out + len);
        free(out);
        // The outer header can change form too: with c.len 127 the contents are 1 + 2 + 127 = 130
        // bytes, so the SEQUENCE starts 30 81 82.
        kmtest::Bytes contents = {lead};
        contents.insert(contents.end(), got.begin(), got.end());
        km_cbb whole;
        km_cbb_init(&whole);
        ASSERT_TRUE(km_cbb_add_asn1(&whole, KM_DER_SEQUENCE, contents.data(), contents.size()));
        ASSERT_TRUE(km_cbb_finish(&whole, &out, &len));
        EXPECT_EQ(built, kmtest::Bytes(out, out + len)) << c.len;
        free(out);
    }
}

TEST(KmDer, CursorNeverReadsPastItsEnd) {
    uint8_t data[4] = {1, 2, 3, 4};
    km_cbs cbs;
    // One byte less than the array holds, so a read of 4 must be refused by the cursor's length
    // even though the memory exists.
    km_cbs_init(&cbs, data, 3);
    const uint8_t* p = nullptr;
    EXPECT_FALSE(km_cbs_get_bytes(&cbs, &p, 4));
    // A bounds check that added this length to a position would wrap around and pass.
    EXPECT_FALSE(km_cbs_get_bytes(&cbs, &p, SIZE_MAX));
    // Succeeds only if the two refused reads consumed nothing.
    EXPECT_TRUE(km_cbs_get_bytes(&cbs, &p, 3));
    EXPECT_EQ(cbs.len, 0u);
    uint8_t b;
    EXPECT_FALSE(km_cbs_get_u8(&cbs, &b));
}

}  // namespace
