// Integer and octet-string helpers, static views and the tokenizer.
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <cstring>
#include <string>

#include "shell/km_asn1_util.h"
#include "tests/km_test_util.h"

namespace {

// Builds an integer of n equal bytes, for tests where length and sign matter more than the value.
// The caller frees it.
km_asn1_string* magnitude(int type, size_t n, uint8_t fill = 0x01) {
    km_asn1_string* s = km_asn1_string_new(type);
    kmtest::Bytes b(n, fill);
    km_asn1_string_set(s, b.data(), b.size());
    return s;
}

// A negative integer stores its magnitude, and the read gives the two's complement: 0x100000000 -
// 0x6ffffda7 = 0x90000259, the same bits as the positive case above it. An octet string is refused
// by type, even though its single byte would fit.
TEST(KmAsn1Util, ThirtyTwoBitReadsTakeTheLowBitsOfEitherSign) {
    struct {
        int type;
        const char* magnitude;
        int result;
        uint32_t value;
    } cases[] = {
        {KM_V_INTEGER, "90000259", 0, 0x90000259},
        {KM_V_NEG_INTEGER, "6ffffda7", 0, 0x90000259},
        {KM_V_NEG_INTEGER, "01", 0, 0xFFFFFFFF},
        {KM_V_INTEGER, "00", 0, 0},
        {KM_V_OCTET_STRING, "01", -1, 0},
    };
    for (const auto& c : cases) {
        kmtest::Bytes m = kmtest::hex(c.magnitude);
        km_asn1_string* s = km_asn1_string_new(c.type);
        km_asn1_string_set(s, m.data(), m.size());
        uint32_t v = 0;
        EXPECT_EQ(asn1_get_uint32(s, &v), c.result) << c.magnitude;
        if (c.result == 0) {
            EXPECT_EQ(v, c.value) << c.magnitude;
        }
        km_asn1_string_free(s);
    }
}

TEST(KmAsn1Util, OversizedIntegersFailWithTheirOwnMessages) {
    platform::log::Capture capture;
    km_asn1_string* five = magnitude(KM_V_INTEGER, 5);
    uint32_t v32 = 0;
    EXPECT_EQ(asn1_get_uint32(five, &v32), -1);
    EXPECT_TRUE(kmtest::logged(capture, "WRN", "asn1_get_uint32", "asn1_get_uint32 failed. Invalid data or len: 5"));
    // This getter has no status to return, so a value that is too long reads as 0.
    EXPECT_EQ(km_get_ASN1_INTEGER_u32(five), 0u);

    km_asn1_string* eight = magnitude(KM_V_INTEGER, 8, 0xFF);
    km_asn1_string* nine = magnitude(KM_V_INTEGER, 9);
    km_asn1_string* negative = magnitude(KM_V_NEG_INTEGER, 1);
    uint64_t v64 = 42;
    // Nine bytes fail by length and the one-byte negative fails by sign, so the two calls cover
    // separate refusals.
    EXPECT_EQ(km_get_ASN1_INTEGER_u64(nine, &v64), -1);
    EXPECT_EQ(km_get_ASN1_INTEGER_u64(negative, &v64), -1);
    EXPECT_EQ(v64, 42u);  // untouched
    // Eight bytes of 0xFF are the largest value that still fits.
    EXPECT_EQ(km_get_ASN1_INTEGER_u64(eight, &v64), 0);
    EXPECT_EQ(v64, UINT64_MAX);
    for (auto* s : {five, eight, nine, negative}) km_asn1_string_free(s);
}

TEST(KmAsn1Util, SettersUseTheSignedReadingFor32BitsAndUnsignedFor64) {
    // Read as signed, 0xFFFFFFFF is -1, which is stored as a negative integer with the one-byte
    // magnitude 01. The 64-bit setter below keeps it positive in four bytes.
    km_asn1_string* a = km_set_ASN1_INTEGER(0xFFFFFFFF);
    EXPECT_EQ(a->type, KM_V_NEG_INTEGER);
    EXPECT_EQ(a->length, 1u);
    km_asn1_string* b = km_set_ASN1_INTEGER_u64(0xFFFFFFFFull);
    EXPECT_EQ(b->type, KM_V_INTEGER);
    EXPECT_EQ(b->length, 4u);
    // Reuses the negative integer on purpose: the setter must replace the type as well as the
    // bytes.
    EXPECT_TRUE(km_ASN1_INTEGER_set_u64(a, 255));
    EXPECT_EQ(a->type, KM_V_INTEGER);
    uint64_t v = 0;
    EXPECT_EQ(km_get_ASN1_INTEGER_u64(a, &v), 0);
    EXPECT_EQ(v, 255u);
    km_asn1_string_free(a);
    km_asn1_string_free(b);
}

TEST(KmAsn1Util, OctetStringLimitSplitConcatAndXor) {
    // One byte more than the limit of 97280, so a single buffer serves both the accepted and the
    // refused length.
    kmtest::Bytes big(97281, 7);
    km_asn1_string* ok = km_set_ASN1_OCTET_STRING(big.data(), 97280);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(km_set_ASN1_OCTET_STRING(big.data(), 97281), nullptr);
    km_asn1_string_free(ok);

    uint8_t sixteen[16];
    for (int i = 0; i < 16; i++) sixteen[i] = static_cast<uint8_t>(i);
    km_asn1_string* s = km_set_ASN1_OCTET_STRING(sixteen, 16);
    // A split has to leave at least one byte behind, so taking all 16 is refused and s stays whole
    // for the next call.
    EXPECT_EQ(km_ASN1_OCTET_STRING_split(s, 16), nullptr);
    // Cuts off the last 15 bytes: s keeps byte 0 and the tail starts with the value 1.
    km_asn1_string* tail = km_ASN1_OCTET_STRING_split(s, 15);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->length, 15u);
    EXPECT_EQ(tail->data[0], 1);
    EXPECT_EQ(s->length, 1u);
    EXPECT_EQ(s->data[1], 0);  // the cut bytes are wiped in the source

    km_asn1_string* joined = km_ASN1_OCTET_STRING_concat(s, tail);
    // The result is the first argument itself, grown from 1 byte back to 16.
    ASSERT_EQ(joined, s);
    EXPECT_EQ(s->length, 16u);
    EXPECT_EQ(memcmp(s->data, sixteen, 16), 0);

    km_asn1_string* mask = km_set_ASN1_OCTET_STRING(sixteen, 16);
    // s equals the mask here, so the XOR in place turns its bytes to zero, the last one being 15 ^
    // 15.
    EXPECT_EQ(km_ASN1_OCTET_STRING_xor(s, mask), 0);
    EXPECT_EQ(s->data[15], 0);
    km_asn1_string* shorter = km_set_ASN1_OCTET_STRING(sixteen, 15);
    EXPECT_EQ(km_ASN1_OCTET_STRING_xor(s, shorter), -1);
    for (auto* x : {s, mask, shorter}) km_asn1_string_free(x);
}

// Each function returns a view in its own static storage, so a second km_blob_ref call changes
// what r1 shows, while km_blob_ref_asn1 leaves it alone. A view has to be used before the same
// function is called again.
TEST(KmAsn1Util, BlobRefsAreStaticPerFunction) {
    uint8_t a[2], b[3];
    const km_blob* r1 = km_blob_ref(a, 2);
    const km_blob* r2 = km_blob_ref_asn1(nullptr);
    EXPECT_EQ(r1->data, a);
    EXPECT_EQ(r2->len, 0u);
    EXPECT_EQ(km_blob_ref(b, 3), r1);
    EXPECT_EQ(r1->len, 3u);
}

TEST(KmAsn1Util, TokenizerSplitsAtDelimiters) {
    const std::string text = "CN=a,O=b,";
    auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* end = p + text.size();
    std::vector<std::string> tokens;
    const uint8_t* tok = nullptr;
    size_t len = 0;
    // The loop ends on a null cursor or at the end of the text. The trailing comma therefore
    // yields no empty third token.
    for (const uint8_t* cur = p; cur && cur < end;) {
        cur = km_next_token(cur, static_cast<size_t>(end - cur), ',', &tok, &len);
        tokens.emplace_back(reinterpret_cast<const char*>(tok), len);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"CN=a", "O=b"}));
    EXPECT_EQ(km_next_token(p, 0, ',', &tok, &len), nullptr);
    // The span counts the bytes before the delimiter: O sits at index 5. Without a match it is the
    // whole 9 bytes, and a reversed range gives 0.
    EXPECT_EQ(km_span_len(p, end, 'O'), 5u);
    EXPECT_EQ(km_span_len(p, end, '#'), text.size());
    EXPECT_EQ(km_span_len(end, p, ','), 0u);
}

}  // namespace
