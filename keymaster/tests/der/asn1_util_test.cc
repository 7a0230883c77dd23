// Integer and octet-string helpers, static views and the tokenizer.
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "der/km_asn1_util.h"
#include "km_wipe.h"
#include "tests/support/km_test_util.h"

namespace {

km_asn1_string* magnitude(int type, size_t n, uint8_t fill = 0x01) {
    km_asn1_string* s = km_asn1_string_new(type);
    kmtest::Bytes b(n, fill);
    km_asn1_string_set(s, b.data(), b.size());
    return s;
}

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
    EXPECT_EQ(km_get_ASN1_INTEGER_u32(five), 0u);

    km_asn1_string* eight = magnitude(KM_V_INTEGER, 8, 0xFF);
    km_asn1_string* nine = magnitude(KM_V_INTEGER, 9);
    km_asn1_string* negative = magnitude(KM_V_NEG_INTEGER, 1);
    uint64_t v64 = 42;
    EXPECT_EQ(km_get_ASN1_INTEGER_u64(nine, &v64), -1);
    EXPECT_EQ(km_get_ASN1_INTEGER_u64(negative, &v64), -1);
    EXPECT_EQ(v64, 42u);  // untouched
    EXPECT_EQ(km_get_ASN1_INTEGER_u64(eight, &v64), 0);
    EXPECT_EQ(v64, UINT64_MAX);
    for (auto* s : {five, eight, nine, negative}) km_asn1_string_free(s);
}

TEST(KmAsn1Util, SettersUseTheSignedReadingFor32BitsAndUnsignedFor64) {
    km_asn1_string* a = km_set_ASN1_INTEGER(0xFFFFFFFF);
    EXPECT_EQ(a->type, KM_V_NEG_INTEGER);
    EXPECT_EQ(a->length, 1u);
    km_asn1_string* b = km_set_ASN1_INTEGER_u64(0xFFFFFFFFull);
    EXPECT_EQ(b->type, KM_V_INTEGER);
    EXPECT_EQ(b->length, 4u);
    EXPECT_TRUE(km_ASN1_INTEGER_set_u64(a, 255));
    EXPECT_EQ(a->type, KM_V_INTEGER);
    uint64_t v = 0;
    EXPECT_EQ(km_get_ASN1_INTEGER_u64(a, &v), 0);
    EXPECT_EQ(v, 255u);
    km_asn1_string_free(a);
    km_asn1_string_free(b);
}

// Setting an integer in place gives what a new integer of that value gives, keeps an
// ENUMERATED an ENUMERATED, and replaces contents of any former size.
TEST(KmAsn1Util, IntegersSetInPlaceMatchNewOnes) {
    const uint32_t values[] = {0, 1, 0x7F, 0x80, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const size_t former_sizes[] = {1, 40};
    for (int base : {KM_V_INTEGER, KM_V_ENUMERATED}) {
        for (size_t former : former_sizes) {
            for (uint32_t v : values) {
                SCOPED_TRACE(testing::Message() << "type " << base << ", former " << former << " bytes, value " << v);
                km_asn1_string* s = magnitude(base, former, 0x5A);
                ASSERT_TRUE(km_ASN1_INTEGER_set(s, v));
                km_asn1_string* fresh = base == KM_V_INTEGER ? km_set_ASN1_INTEGER(v) : km_set_ASN1_ENUMERATED(v);
                EXPECT_TRUE(km_asn1_string_equal(s, fresh));
                EXPECT_EQ(s->data[s->length], 0);
                km_asn1_string_free(fresh);
                km_asn1_string_free(s);
            }
        }
    }
    EXPECT_FALSE(km_ASN1_INTEGER_set(nullptr, 1));
}

// Contents of every size, kept inline or on the heap, replace each other in any order, may be
// taken from the value's own bytes, keep a terminating zero and copy alike; zeroed contents and
// a handed-over heap buffer replace either kind.
TEST(KmAsn1Util, StringContentsOfEverySizeReplaceEachOther) {
    // Inline contents are copied in pieces of 1, 2, 4, 8 or 16 bytes by size: every piece size,
    // exact and overlapping, is among these and their tails.
    const size_t sizes[] = {0, 1, 2, 5, 8, 12, 16, 20, KM_ASN1_SMALL - 1, KM_ASN1_SMALL, 200, 3, 64, 0};
    km_asn1_string* s = km_asn1_string_new(KM_V_OCTET_STRING);
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        kmtest::Bytes b(n);
        for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i + n);
        ASSERT_TRUE(km_asn1_string_set(s, b.data(), n));
        EXPECT_EQ(kmtest::Bytes(s->data, s->data + s->length), b);
        EXPECT_EQ(s->data[n], 0);
        km_asn1_string* copy = km_asn1_string_dup(s);
        EXPECT_TRUE(km_asn1_string_equal(s, copy));
        km_asn1_string_free(copy);
        if (n > 1) {
            // Its own tail, overlapping what it replaces.
            ASSERT_TRUE(km_asn1_string_set(s, s->data + 1, n - 1));
            EXPECT_EQ(kmtest::Bytes(s->data, s->data + s->length), kmtest::Bytes(b.begin() + 1, b.end()));
            EXPECT_EQ(s->data[n - 1], 0);
        }
    }
    for (size_t n : {size_t{3072}, size_t{3}, KM_ASN1_SMALL}) {
        ASSERT_TRUE(km_asn1_string_set_zeros(s, n));
        EXPECT_EQ(kmtest::Bytes(s->data, s->data + s->length + 1), kmtest::Bytes(n + 1, 0));
    }
    for (size_t n : {size_t{5}, size_t{100}}) {
        auto* heap = static_cast<uint8_t*>(malloc(n));
        memset(heap, 0xC3, n);
        km_asn1_string_adopt(s, heap, n);
        EXPECT_EQ(s->data, heap);
        EXPECT_EQ(s->length, n);
    }
    km_asn1_string_free(s);
}

TEST(KmAsn1Util, OctetStringLimitSplitConcatAndXor) {
    kmtest::Bytes big(97281, 7);
    km_asn1_string* ok = km_set_ASN1_OCTET_STRING(big.data(), 97280);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(km_set_ASN1_OCTET_STRING(big.data(), 97281), nullptr);
    km_asn1_string_free(ok);

    uint8_t sixteen[16];
    for (int i = 0; i < 16; i++) sixteen[i] = static_cast<uint8_t>(i);
    km_asn1_string* s = km_set_ASN1_OCTET_STRING(sixteen, 16);
    EXPECT_EQ(km_ASN1_OCTET_STRING_split(s, 16), nullptr);
    km_asn1_string* tail = km_ASN1_OCTET_STRING_split(s, 15);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->length, 15u);
    EXPECT_EQ(tail->data[0], 1);
    EXPECT_EQ(s->length, 1u);
    EXPECT_EQ(s->data[1], 0);  // the cut bytes are wiped in the source

    km_asn1_string* joined = km_ASN1_OCTET_STRING_concat(s, tail);
    ASSERT_EQ(joined, s);
    EXPECT_EQ(s->length, 16u);
    EXPECT_EQ(memcmp(s->data, sixteen, 16), 0);

    km_asn1_string* mask = km_set_ASN1_OCTET_STRING(sixteen, 16);
    EXPECT_EQ(km_ASN1_OCTET_STRING_xor(s, mask), 0);
    EXPECT_EQ(s->data[15], 0);
    km_asn1_string* shorter = km_set_ASN1_OCTET_STRING(sixteen, 15);
    EXPECT_EQ(km_ASN1_OCTET_STRING_xor(s, shorter), -1);
    for (auto* x : {s, mask, shorter}) km_asn1_string_free(x);
}

// A list keeps its order while it grows out of the room inside it and while items are removed
// from either kind of room.
TEST(KmAsn1Util, ListsKeepTheirOrderAcrossGrowthAndRemoval) {
    int items[20];
    km_stack* sk = km_sk_new_null();
    ASSERT_NE(sk, nullptr);
    std::vector<void*> want;
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(km_sk_push(sk, &items[i]));
        want.push_back(&items[i]);
        if (i == 2) {  // removed while the items are still inside the list
            EXPECT_EQ(km_sk_delete(sk, 1), &items[1]);
            want.erase(want.begin() + 1);
        }
    }
    EXPECT_EQ(km_sk_delete(sk, 0), &items[0]);
    want.erase(want.begin());
    EXPECT_EQ(km_sk_delete(sk, km_sk_num(sk) - 1), &items[19]);
    want.pop_back();
    ASSERT_EQ(km_sk_num(sk), static_cast<int>(want.size()));
    for (int i = 0; i < km_sk_num(sk); i++) EXPECT_EQ(km_sk_value(sk, i), want[i]) << i;
    km_sk_free(sk);
}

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
    for (const uint8_t* cur = p; cur && cur < end;) {
        cur = km_next_token(cur, static_cast<size_t>(end - cur), ',', &tok, &len);
        tokens.emplace_back(reinterpret_cast<const char*>(tok), len);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"CN=a", "O=b"}));
    EXPECT_EQ(km_next_token(p, 0, ',', &tok, &len), nullptr);
    EXPECT_EQ(km_span_len(p, end, 'O'), 5u);
    EXPECT_EQ(km_span_len(p, end, '#'), text.size());
    EXPECT_EQ(km_span_len(end, p, ','), 0u);
}

// Wipes are done in pieces: every length around a piece's edge is wiped whole, and not a byte
// past it; a string's wipe covers all of its contents.
TEST(KmAsn1Util, WipesCoverEveryByteAndNoMore) {
    for (size_t n : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{2048}, size_t{4103}}) {
        kmtest::Bytes buf(n + 1, 0xA5);
        km_wipe(buf.data(), n);
        EXPECT_EQ(std::count(buf.begin(), buf.begin() + static_cast<long>(n), 0), static_cast<long>(n)) << n;
        EXPECT_EQ(buf[n], 0xA5) << n;
    }
    km_asn1_string* s = magnitude(KM_V_OCTET_STRING, 5000, 0x3C);
    km_asn1_string_cleanse(s);
    ASSERT_EQ(s->length, 5000u);
    EXPECT_EQ(std::count(s->data, s->data + s->length, 0), 5000);
    km_asn1_string_free(s);
}

}  // namespace
