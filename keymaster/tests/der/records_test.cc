// The request, response and parameter records: integer conventions, strictness, hidden and
// transient parameters, and every record type's encoding checked by openssl.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "der/km_attest_records.h"
#include "der/km_records.h"
#include "shell/km_request_copy.h"
#include "km_sanitizer.h"
#include "tests/support/km_test_util.h"

namespace {

using kmtest::Bytes;
using kmtest::hex;

// SEQUENCE { tag, [0] value } with the tag's INTEGER given as hex contents.
Bytes param_der(const std::string& tag_integer) {
    Bytes tag = hex(tag_integer);
    Bytes body = {0x02, static_cast<uint8_t>(tag.size())};
    body.insert(body.end(), tag.begin(), tag.end());
    Bytes value = hex("a003020101");
    body.insert(body.end(), value.begin(), value.end());
    Bytes out = {0x30, static_cast<uint8_t>(body.size())};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

TEST(KmRecords, TagReadsTheSameFromItsPositiveAndNegativeEncodings) {
    for (const char* contents : {"0090000259", "90000259"}) {
        Bytes der = param_der(contents);
        KM_PARAM* p = d2i_KM_PARAM(der.data(), der.size());
        ASSERT_NE(p, nullptr) << contents;
        EXPECT_EQ(km_param_tag(p), 0x90000259u) << contents;
        KM_PARAM_free(p);
    }
}

TEST(KmRecords, IntegerEncodingsThatDerForbidsAreRefused) {
    for (const char* contents : {"0005", "ff80", ""}) {
        Bytes der = param_der(contents);
        EXPECT_EQ(d2i_KM_PARAM(der.data(), der.size()), nullptr) << contents;
    }
}

// The DER of INTEGER `magnitude` (negated when asked) as openssl writes it.
Bytes openssl_integer(uint64_t magnitude, bool negative) {
    BIGNUM* bn = BN_new();
    BN_set_word(bn, magnitude);
    BN_set_negative(bn, negative);
    ASN1_INTEGER* ai = BN_to_ASN1_INTEGER(bn, nullptr);
    uint8_t* der = nullptr;
    int len = i2d_ASN1_INTEGER(ai, &der);
    Bytes out(der, der + (len > 0 ? len : 0));
    OPENSSL_free(der);
    ASN1_INTEGER_free(ai);
    BN_free(bn);
    return out;
}

// Integers of either sign and of every size up to 64-bit magnitudes, around each byte boundary,
// encode as openssl encodes them, bare and within an explicit context tag, and read back to the
// same sign and magnitude.
TEST(KmRecords, IntegersOfEverySizeEncodeAsOpensslAndReadBack) {
    const uint64_t magnitudes[] = {0,         1,          0x7F,       0x80,       0x81,       0xFF,
                                   0x100,     0x7FFF,     0x8000,     0x8001,     0xFFFFFFFF, 0x80000000,
                                   0x7FFFFFFFFFFFFF,      0x80000000000000,       0x80000000000001,
                                   0xFFFFFFFFFFFFFF,      0x100000000000000,      0x7FFFFFFFFFFFFFFF,
                                   0x8000000000000000,    0x8000000000000001,     UINT64_MAX};
    for (bool negative : {false, true}) {
        for (uint64_t m : magnitudes) {
            SCOPED_TRACE(testing::Message() << (negative ? "-" : "") << m);
            KM_PARAM* p = KM_PARAM_new();
            ASSERT_TRUE(km_ASN1_INTEGER_set_u64(p->tag, m));
            if (negative && m) p->tag->type = KM_V_NEG_INTEGER;
            p->i = km_asn1_string_dup(p->tag);
            Bytes der = kmtest::encode(&KM_PARAM_type, p);
            Bytes want = openssl_integer(m, negative);
            // SEQUENCE { INTEGER, [0] { INTEGER } }
            Bytes wrapped = {0xa0, static_cast<uint8_t>(want.size())};
            wrapped.insert(wrapped.end(), want.begin(), want.end());
            Bytes body = want;
            body.insert(body.end(), wrapped.begin(), wrapped.end());
            Bytes whole = {0x30, static_cast<uint8_t>(body.size())};
            whole.insert(whole.end(), body.begin(), body.end());
            EXPECT_EQ(kmtest::to_hex(der), kmtest::to_hex(whole));
            KM_PARAM* back = d2i_KM_PARAM(der.data(), der.size());
            ASSERT_NE(back, nullptr);
            EXPECT_TRUE(km_asn1_string_equal(back->tag, p->tag));
            EXPECT_TRUE(km_asn1_string_equal(back->i, p->i));
            KM_PARAM_free(back);
            KM_PARAM_free(p);
        }
    }
}

// Octet strings within an explicit context tag, at every size where one of the two lengths
// changes form (and past 64 KiB), encode as openssl writes the same headers, and read back.
TEST(KmRecords, ContextTaggedOctetStringsOfEverySizeEncodeAsOpensslAndReadBack) {
    const size_t sizes[] = {0, 1, 125, 126, 127, 128, 252, 253, 255, 256, 65529, 65530, 65531, 65535, 70000};
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        KM_PARAM* p = KM_PARAM_new();
        p->b = kmtest::octets(n, 0x5A);
        Bytes der = kmtest::encode(&KM_PARAM_type, p);
        // [1] { OCTET STRING } after the tag's INTEGER 0 (020100).
        int inner = ASN1_object_size(0, static_cast<int>(n), V_ASN1_OCTET_STRING);
        int wrapped = ASN1_object_size(1, inner, 1);
        Bytes want(static_cast<size_t>(wrapped));
        uint8_t* at = want.data();
        ASN1_put_object(&at, 1, inner, 1, V_ASN1_CONTEXT_SPECIFIC);
        ASN1_put_object(&at, 0, static_cast<int>(n), V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL);
        std::fill(at, want.data() + want.size(), 0x5A);
        ASSERT_GE(der.size(), want.size());
        auto start = der.end() - static_cast<long>(want.size());
        // The headers, compared as text for a readable failure, then the whole element.
        size_t heads = want.size() - n;
        EXPECT_EQ(kmtest::to_hex(Bytes(start, start + static_cast<long>(heads))),
                  kmtest::to_hex(Bytes(want.begin(), want.begin() + static_cast<long>(heads))));
        EXPECT_TRUE(std::equal(want.begin(), want.end(), start));
        KM_PARAM* back = d2i_KM_PARAM(der.data(), der.size());
        ASSERT_NE(back, nullptr);
        EXPECT_TRUE(km_asn1_string_equal(back->b, p->b));
        KM_PARAM_free(back);
        KM_PARAM_free(p);
    }
}

TEST(KmRecords, ResponseTagsAtOrAboveTwoToThe31AreNegativeIntegers) {
    KM_OUTDATA* out = KM_OUTDATA_new();
    out->par = km_sk_new_null();
    km_sk_push(out->par, kmtest::param(0x90000259, nullptr, kmtest::octets(2)));
    Bytes der = kmtest::encode(&KM_OUTDATA_type, out);
    // SEQUENCE { INTEGER -1879047591 ... }: the four bytes of the tag, no sign byte.
    EXPECT_NE(kmtest::to_hex(der).find("300c020490000259a1040402abab"), std::string::npos) << kmtest::to_hex(der);
    KM_OUTDATA_free(out);
}

TEST(KmRecords, NewResponseAnswersCommunicationFailure) {
    KM_OUTDATA* out = KM_OUTDATA_new();
    Bytes der = kmtest::encode(&KM_OUTDATA_type, out);
    // ver 0, cmd 0, pid 0, err -49.
    EXPECT_EQ(kmtest::to_hex(der), "300c0201000201000201000201cf");
    KM_OUTDATA_free(out);
}

TEST(KmRecords, HiddenAndTransientParametersNeverLeaveInAResponse) {
    KM_OUTDATA* out = KM_OUTDATA_new();
    out->par = km_sk_new_null();
    uint32_t size = 256;
    km_blob id = {reinterpret_cast<const uint8_t*>("secret-app"), 10};
    ASSERT_EQ(km_add_tag(out->par, KM_TAG_KEY_SIZE, &size, 0), 1);
    ASSERT_EQ(km_add_tag(out->par, KM_TAG_APPLICATION_ID, &id, KM_PARAM_FLAG_HIDDEN), 1);
    ASSERT_EQ(km_add_tag(out->par, KM_TAG_EKEY_BLOB_DO_UPGRADE, &size, KM_PARAM_FLAG_TRANSIENT), 1);
    Bytes der = kmtest::encode(&KM_OUTDATA_type, out);
    ASSERT_FALSE(der.empty());
    EXPECT_EQ(kmtest::to_hex(der).find(kmtest::to_hex(Bytes(id.data, id.data + id.len))), std::string::npos);
    KM_OUTDATA* back = d2i_KM_OUTDATA(der.data(), der.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(km_sk_num(back->par), 1);
    EXPECT_EQ(km_param_tag(static_cast<KM_PARAM*>(km_sk_value(back->par, 0))), KM_TAG_KEY_SIZE);
    auto parsed = kmtest::openssl_asn1parse(der);
    EXPECT_EQ(parsed.status, 0) << parsed.text;
    KM_OUTDATA_free(back);
    KM_OUTDATA_free(out);
}

TEST(KmRecords, DecodedRequestMarksHiddenTagsAndRefusesTagZero) {
    KM_INDATA* in = kmtest::new_request(2);
    kmtest::add_param(in, kmtest::param(KM_TAG_APPLICATION_ID, nullptr, kmtest::octets(4)));
    kmtest::add_param(in, kmtest::param(KM_TAG_ATTESTATION_CHALLENGE, nullptr, kmtest::octets(4)));
    kmtest::add_param(in, kmtest::param(KM_TAG_MAC_LENGTH, kmtest::integer(128), nullptr));
    Bytes der = kmtest::encode(&KM_INDATA_type, in);
    KM_INDATA* back = d2i_KM_INDATA(der.data(), der.size());
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(km_sk_num(back->par), 3);
    for (int i = 0; i < 3; i++) {
        auto* p = static_cast<KM_PARAM*>(km_sk_value(back->par, i));
        bool hidden = km_param_tag(p) != KM_TAG_ATTESTATION_CHALLENGE;
        EXPECT_EQ((p->flags & KM_PARAM_FLAG_HIDDEN) != 0, hidden) << km_param_tag(p);
    }
    KM_INDATA_free(back);

    kmtest::add_param(in, kmtest::param(0, kmtest::integer(1), nullptr));
    der = kmtest::encode(&KM_INDATA_type, in);
    EXPECT_EQ(d2i_KM_INDATA(der.data(), der.size()), nullptr);
    KM_INDATA_free(in);
}

TEST(KmRecords, RequestWithEveryFieldRoundTripsAndDamagedCopiesFail) {
    KM_INDATA* in = kmtest::new_request(39);
    in->int0 = kmtest::integer(7);
    in->long0 = km_set_ASN1_INTEGER_u64(0x8000000000000001ull);
    in->long1 = km_set_ASN1_INTEGER_u64(0);
    in->bin0 = kmtest::octets(1);
    in->bin1 = kmtest::octets(200);
    in->bin2 = kmtest::octets(0);
    in->key = kmtest::octets(3);
    kmtest::add_param(in, kmtest::param(KM_TAG_PURPOSE, kmtest::integer(2), nullptr));
    in->ak_par = km_sk_new_null();
    km_sk_push(in->ak_par, kmtest::param(KM_TAG_ALGORITHM, kmtest::integer(3), nullptr));
    in->sk_bin = km_sk_new_null();
    km_sk_push(in->sk_bin, kmtest::octets(5));
    km_sk_push(in->sk_bin, kmtest::octets(6));
    Bytes der = kmtest::encode(&KM_INDATA_type, in);
    ASSERT_FALSE(der.empty());
    EXPECT_EQ(kmtest::openssl_asn1parse(der).status, 0);

    KM_INDATA* back = d2i_KM_INDATA(der.data(), der.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(kmtest::encode(&KM_INDATA_type, back), der);
    EXPECT_EQ(km_sk_num(back->sk_bin), 2);
    uint64_t handle = 0;
    EXPECT_EQ(km_get_ASN1_INTEGER_u64(back->long0, &handle), 0);
    EXPECT_EQ(handle, 0x8000000000000001ull);
    KM_INDATA_free(back);

    // Every truncation fails, and so does anything behind the record.
    for (size_t n = 0; n < der.size(); n++) EXPECT_EQ(d2i_KM_INDATA(der.data(), n), nullptr) << n;
    Bytes trailing = der;
    trailing.push_back(0);
    EXPECT_EQ(d2i_KM_INDATA(trailing.data(), trailing.size()), nullptr);
    KM_INDATA_free(in);
}

// A request with short and long byte strings, in a field, a parameter and a list.
Bytes request_with_strings() {
    KM_INDATA* in = kmtest::new_request(10);
    in->long0 = km_set_ASN1_INTEGER_u64(5);
    in->bin0 = kmtest::octets(4096);
    in->bin1 = kmtest::octets(3);
    in->key = kmtest::octets(KM_ASN1_SMALL);
    kmtest::add_param(in, kmtest::param(KM_TAG_ASSOCIATED_DATA, nullptr, kmtest::octets(100)));
    in->sk_bin = km_sk_new_null();
    km_sk_push(in->sk_bin, kmtest::octets(64));
    Bytes der = kmtest::encode(&KM_INDATA_type, in);
    KM_INDATA_free(in);
    return der;
}

bool within(const uint8_t* p, const Bytes& bytes) {
    return p >= bytes.data() && p < bytes.data() + bytes.size();
}

TEST(KmRecords, BorrowingDecodeViewsLongStringsAndOwnsTheRest) {
    const Bytes der = request_with_strings();
    Bytes copy = der;
    void* decoded = km_record_from_der_borrowing(&KM_INDATA_type, copy.data(), copy.size());
    auto* in = static_cast<KM_INDATA*>(decoded);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(kmtest::encode(&KM_INDATA_type, in), der);
    // Long strings are views, short ones are kept inside their values.
    EXPECT_TRUE(in->bin0->borrowed && within(in->bin0->data, copy));
    EXPECT_TRUE(in->key->borrowed && within(in->key->data, copy));
    auto* sk = static_cast<km_asn1_string*>(km_sk_value(in->sk_bin, 0));
    EXPECT_TRUE(sk->borrowed && within(sk->data, copy));
    auto* aad = static_cast<KM_PARAM*>(km_sk_value(in->par, 0))->b;
    EXPECT_TRUE(aad->borrowed && within(aad->data, copy));
    EXPECT_FALSE(in->bin1->borrowed || within(in->bin1->data, copy));

    // A view taken over by a new owner is released without its bytes; a view that is replaced
    // gets bytes of its own and leaves the copy alone.
    km_asn1_string* taken = in->bin0;
    in->bin0 = nullptr;
    km_asn1_string_free(taken);
    const uint8_t* key_at = in->key->data;
    const uint8_t fresh[40] = {1, 2, 3};
    ASSERT_TRUE(km_asn1_string_set(in->key, fresh, sizeof(fresh)));
    EXPECT_FALSE(in->key->borrowed || within(in->key->data, copy));
    EXPECT_TRUE(std::all_of(key_at, key_at + KM_ASN1_SMALL, [](uint8_t b) { return b == 0xAB; }));
    // A hidden parameter's view is wiped in place when the request is freed.
    const uint8_t* aad_at = aad->data;
    KM_INDATA_free(in);
    EXPECT_TRUE(std::all_of(aad_at, aad_at + 100, [](uint8_t b) { return b == 0; }));

    // Damaged copies fail the same way as without borrowing.
    for (size_t n = 0; n < der.size(); n += 7) {
        EXPECT_EQ(km_record_from_der_borrowing(&KM_INDATA_type, copy.data(), n), nullptr) << n;
    }
}

TEST(KmRequestCopy, BytesAreWipedWhenTheRequestEnds) {
    const Bytes der = request_with_strings();
    uint8_t* copy = km_request_copy_take(der.data(), der.size());
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(std::equal(der.begin(), der.end(), copy));
    auto* in = static_cast<KM_INDATA*>(km_record_from_der_borrowing(&KM_INDATA_type, copy, der.size()));
    ASSERT_NE(in, nullptr);
    const uint8_t* view = in->bin0->data;
    KM_INDATA_free(in);
    km_request_copy_release();
#ifdef KM_HAVE_ASAN
    // A view kept past its request is reported where it is read.
    EXPECT_DEATH({ [[maybe_unused]] volatile uint8_t b = view[0]; }, "use-after-poison");
#else
    EXPECT_TRUE(std::all_of(copy, copy + der.size(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(view[0], 0);
#endif
    // The next request reuses the copy.
    Bytes small = {0x30, 0x00};
    uint8_t* again = km_request_copy_take(small.data(), small.size());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[0], 0x30);
    km_request_copy_release();
}

TEST(KmRecords, SetOfIsWrittenInDerOrderAndReadInAnyOrder) {
    KM_OUTDATA* out = KM_OUTDATA_new();
    out->par = km_sk_new_null();
    uint32_t purposes[] = {3, 0, 2};
    for (uint32_t p : purposes) km_add_tag(out->par, KM_TAG_PURPOSE, &p, 0);
    Bytes der = kmtest::encode(&KM_OUTDATA_type, out);
    KM_OUTDATA* back = d2i_KM_OUTDATA(der.data(), der.size());
    ASSERT_NE(back, nullptr);
    uint32_t first = 99;
    km_get_tag(back->par, KM_TAG_PURPOSE, 0, &first);
    EXPECT_EQ(first, 0u);
    // The list in memory keeps insertion order.
    km_get_tag(out->par, KM_TAG_PURPOSE, 0, &first);
    EXPECT_EQ(first, 3u);
    KM_OUTDATA_free(back);
    KM_OUTDATA_free(out);
}

// The contents of the SET OF parameters of an encoded response.
Bytes response_param_set(const Bytes& der) {
    km_cbs all, body, elem, set;
    km_cbs_init(&all, der.data(), der.size());
    if (!km_cbs_get_asn1(&all, &body, KM_DER_SEQUENCE)) return {};
    uint32_t tag = 0;
    while (km_cbs_get_any_asn1(&body, &elem, &tag)) {
        if (tag != (KM_DER_CONTEXT | KM_DER_CONSTRUCTED | 4)) continue;
        if (!km_cbs_get_asn1(&elem, &set, KM_DER_SET)) return {};
        return Bytes(set.data, set.data + set.len);
    }
    return {};
}

// Whatever their order in memory and however many there are, the elements of a SET OF come
// out ordered by their encodings, a shorter one first where it is the other's beginning.
TEST(KmRecords, SetOfElementsAreOrderedByTheirEncodings) {
    std::vector<uint32_t> many;
    for (uint32_t i = 0; i < 40; i++) many.push_back((i * 17u) % 40u * 1000u);
    struct Case {
        const char* name;
        std::vector<uint32_t> purposes;
    } cases[] = {
        {"already in order", {0, 1, 2}},
        {"reversed, of different lengths", {70000, 300, 5, 0}},
        {"duplicates", {2, 1, 2, 1}},
        {"many, shuffled", many},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KM_OUTDATA* out = KM_OUTDATA_new();
        out->par = km_sk_new_null();
        for (uint32_t p : c.purposes) EXPECT_EQ(km_add_tag(out->par, KM_TAG_PURPOSE, &p, 0), 1);
        std::vector<Bytes> items;
        for (int i = 0; i < km_sk_num(out->par); i++) items.push_back(kmtest::encode(&KM_PARAM_type, km_sk_value(out->par, i)));
        std::sort(items.begin(), items.end());
        Bytes expected;
        for (const Bytes& item : items) expected.insert(expected.end(), item.begin(), item.end());
        EXPECT_EQ(response_param_set(kmtest::encode(&KM_OUTDATA_type, out)), expected);
        KM_OUTDATA_free(out);
    }
}

// A record used and reset encodes as a new one: every field a request may fill, required or
// optional, short or long, flat or nested, is back to what km_record_new gives it.
TEST(KmRecords, ResetRecordsEncodeAsNewOnes) {
    KM_OUTDATA* out = KM_OUTDATA_new();
    ASSERT_TRUE(km_ASN1_INTEGER_set(out->cmd, 9));
    ASSERT_TRUE(km_ASN1_INTEGER_set(out->err, 0));
    ASSERT_TRUE(km_ASN1_INTEGER_set_u64(out->pid, 0x8000000000000001ull));
    km_asn1_string_free(out->ver);
    out->ver = nullptr;  // a required field a handler dropped is made again
    out->int0 = kmtest::integer(4096);
    out->long0 = km_set_ASN1_INTEGER_u64(7);
    out->bin0 = kmtest::octets(4096);
    out->bin1 = kmtest::octets(3);
    out->par = km_sk_new_null();
    uint32_t size = 256;
    km_blob id = {reinterpret_cast<const uint8_t*>("secret-app"), 10};
    ASSERT_EQ(km_add_tag(out->par, KM_TAG_KEY_SIZE, &size, 0), 1);
    ASSERT_EQ(km_add_tag(out->par, KM_TAG_APPLICATION_ID, &id, KM_PARAM_FLAG_HIDDEN), 1);
    out->log = km_sk_new_null();
    km_sk_push(out->log, kmtest::octets(5));
    ASSERT_TRUE(km_record_reset(&KM_OUTDATA_type, out));
    EXPECT_EQ(kmtest::to_hex(kmtest::encode(&KM_OUTDATA_type, out)), "300c0201000201000201000201cf");
    KM_OUTDATA_free(out);

    // Decoded records, with values of their own and views of the bytes decoded from.
    const Bytes der = request_with_strings();
    Bytes copy = der;
    KM_INDATA* fresh = KM_INDATA_new();
    const Bytes want = kmtest::encode(&KM_INDATA_type, fresh);
    KM_INDATA_free(fresh);
    for (bool borrow : {false, true}) {
        SCOPED_TRACE(borrow ? "borrowing" : "copying");
        void* in = borrow ? km_record_from_der_borrowing(&KM_INDATA_type, copy.data(), copy.size())
                          : km_record_from_der(&KM_INDATA_type, der.data(), der.size());
        ASSERT_NE(in, nullptr);
        ASSERT_TRUE(km_record_reset(&KM_INDATA_type, in));
        EXPECT_EQ(kmtest::encode(&KM_INDATA_type, in), want);
        km_record_free(&KM_INDATA_type, in);
    }
    // The viewed bytes are left as freeing leaves them: hidden values wiped, the rest untouched.
    Bytes freed = der;
    km_record_free(&KM_INDATA_type, km_record_from_der_borrowing(&KM_INDATA_type, freed.data(), freed.size()));
    EXPECT_NE(freed, der);
    EXPECT_EQ(copy, freed);

    // Required records and lists nested within a record.
    KM_KEY_DESCRIPTION* desc = KM_KEY_DESCRIPTION_new();
    const Bytes new_desc = kmtest::encode(&KM_KEY_DESCRIPTION_type, desc);
    ASSERT_TRUE(km_ASN1_INTEGER_set(desc->attestation_version, 300));
    ASSERT_TRUE(km_asn1_string_set(desc->attestation_challenge, "challenge", 9));
    desc->tee_enforced->purpose = km_sk_new_null();
    km_sk_push(desc->tee_enforced->purpose, kmtest::integer(2));
    ASSERT_NE(kmtest::encode(&KM_KEY_DESCRIPTION_type, desc), new_desc);
    ASSERT_TRUE(km_record_reset(&KM_KEY_DESCRIPTION_type, desc));
    EXPECT_EQ(kmtest::encode(&KM_KEY_DESCRIPTION_type, desc), new_desc);
    KM_KEY_DESCRIPTION_free(desc);
}

// A reset record decoded into again reads as a new one would: nothing of the request it held
// before shows through, and a decoding that fails frees it.
TEST(KmRecords, ResetRecordDecodedIntoReadsAsANewOne) {
    const Bytes full = request_with_strings();
    KM_INDATA* small = kmtest::new_request(11);
    ASSERT_TRUE(km_ASN1_INTEGER_set(small->pid, static_cast<uint32_t>(-5)));  // a negative required value
    small->long0 = km_set_ASN1_INTEGER_u64(9);
    const Bytes brief = kmtest::encode(&KM_INDATA_type, small);
    KM_INDATA_free(small);

    Bytes copy = full;
    void* rec = km_record_from_der_borrowing(&KM_INDATA_type, copy.data(), copy.size());
    ASSERT_NE(rec, nullptr);
    for (const Bytes* der : {&brief, &full, &brief}) {
        ASSERT_TRUE(km_record_reset(&KM_INDATA_type, rec));
        copy = *der;
        rec = km_record_from_der_borrowing(&KM_INDATA_type, copy.data(), copy.size(), rec);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(kmtest::encode(&KM_INDATA_type, rec), *der);
    }
    // Malformed input, a required field missing and a hidden tag of 0 all fail; the address
    // sanitizer reports the record if it is not freed.
    KM_INDATA* zero_tag = kmtest::new_request(8);
    kmtest::add_param(zero_tag, kmtest::param(0, kmtest::integer(1), nullptr));
    const Bytes bad_param = kmtest::encode(&KM_INDATA_type, zero_tag);
    KM_INDATA_free(zero_tag);
    const Bytes no_pid = {0x30, 0x09, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x09};
    for (const Bytes& der : {Bytes(full.begin(), full.end() - 1), no_pid, bad_param}) {
        ASSERT_TRUE(km_record_reset(&KM_INDATA_type, rec));
        copy = der;
        EXPECT_EQ(km_record_from_der_borrowing(&KM_INDATA_type, copy.data(), copy.size(), rec), nullptr);
        rec = km_record_new(&KM_INDATA_type);
        ASSERT_NE(rec, nullptr);
    }
    km_record_free(&KM_INDATA_type, rec);
}

// A record reset with a store of kept values hands its optional values over emptied, and the
// next decoding reads into them: the requests read as they would into new values, and the
// store's values are freed with it (the address sanitizer reports any left behind).
TEST(KmRecords, KeptValuesAreReadIntoByTheNextDecoding) {
    const Bytes full = request_with_strings();
    KM_INDATA* small = kmtest::new_request(11);
    small->long0 = km_set_ASN1_INTEGER_u64(0x1122334455667788u);
    const Bytes brief = kmtest::encode(&KM_INDATA_type, small);
    KM_INDATA_free(small);

    km_kept_values kept = {};
    Bytes copy = full;
    void* rec = km_record_from_der_borrowing(&KM_INDATA_type, copy.data(), copy.size(), nullptr, &kept);
    ASSERT_NE(rec, nullptr);
    for (const Bytes* der : {&brief, &full, &full, &brief}) {
        auto* in = static_cast<KM_INDATA*>(rec);
        km_asn1_string* long0 = in->long0;
        ASSERT_TRUE(km_record_reset(&KM_INDATA_type, rec, &kept));
        EXPECT_EQ(in->long0, nullptr);
        if (long0) {
            // Kept where its field's place is, emptied.
            EXPECT_EQ(kept.by_field[5], long0);
            EXPECT_EQ(long0->data, long0->small);
            EXPECT_FALSE(long0->borrowed);
        }
        copy = *der;
        rec = km_record_from_der_borrowing(&KM_INDATA_type, copy.data(), copy.size(), rec, &kept);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(kmtest::encode(&KM_INDATA_type, rec), *der);
        if (long0 && static_cast<KM_INDATA*>(rec)->long0) {
            EXPECT_EQ(static_cast<KM_INDATA*>(rec)->long0, long0);
        }
    }
    // A decoding that fails frees the record, values taken from the store with it.
    ASSERT_TRUE(km_record_reset(&KM_INDATA_type, rec, &kept));
    copy = Bytes(full.begin(), full.end() - 1);
    EXPECT_EQ(km_record_from_der_borrowing(&KM_INDATA_type, copy.data(), copy.size(), rec, &kept), nullptr);
    km_kept_values_free(&kept);
    for (km_asn1_string* value : kept.by_field) EXPECT_EQ(value, nullptr);
}

// Values and records made and released on a thread of their own leave nothing behind when the
// thread ends; the leak checker of the sanitizer builds reports any block that stays.
TEST(KmRecords, NothingOfAnEndedThreadStaysBehind) {
    std::thread worker([] {
        for (int i = 0; i < 3; i++) {
            km_asn1_string_free(km_asn1_string_new(KM_V_OCTET_STRING));
            KM_OUTDATA_free(KM_OUTDATA_new());
        }
    });
    worker.join();
}

// Every record type, as created, encodes to DER that openssl accepts and decodes back.
TEST(KmRecords, EveryRecordTypeEncodesAndDecodes) {
    const km_record_type* types[] = {
        &KM_PARAM_type,        &KM_INDATA_type,        &KM_OUTDATA_type,       &KM_TIMESTAMP_TOKEN_type,
        &KM_DEVICE_IDS_type,   &KM_ROOT_OF_TRUST_type, &KM_KEY_BLOB_type,      &KM_EKEY_BLOB_type,
        &KM_WRAP_type,         &KM_OPERATION_ARGS_type, &KM_KEY_OBJECT_type,   &KM_OPERATION_type,
        &KM_AUTH_LIST_type,    &KM_KEY_DESCRIPTION_type, &KM_WRAPPED_KEY_DESCRIPTION_type,
        &KM_WRAPPED_KEY_type,  &AUTH_RESULT_type,      &ACCESSOR_type,         &INTEGRITY_STATUS_type,
        &TARQ_TEE_PROPERTIES_type,
    };
    for (const km_record_type* type : types) {
        SCOPED_TRACE(type->name);
        void* rec = km_record_new(type);
        ASSERT_NE(rec, nullptr);
        Bytes der = kmtest::encode(type, rec);
        ASSERT_FALSE(der.empty());
        EXPECT_EQ(kmtest::openssl_asn1parse(der).status, 0);
        void* back = km_record_from_der(type, der.data(), der.size());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(kmtest::encode(type, back), der);
        km_record_free(type, back);
        km_record_free(type, rec);
    }
}

TEST(KmRecords, VendorTeePropertiesNestRecordsAndText) {
    TARQ_TEE_PROPERTIES* props = TARQ_TEE_PROPERTIES_new();
    props->challenge = km_asn1_string_new(KM_V_PRINTABLE_STRING);
    km_asn1_string_set(props->challenge, "abc 123", 7);
    props->creator = ACCESSOR_new();
    props->creator->rights = km_asn1_string_new(KM_V_ENUMERATED);
    km_asn1_string_set(props->creator->rights, "\x02", 1);
    props->integrity = INTEGRITY_STATUS_new();
    props->integrity->auth_result = AUTH_RESULT_new();
    props->accessors = km_sk_new_null();
    km_sk_push(props->accessors, ACCESSOR_new());
    Bytes der = kmtest::encode(&TARQ_TEE_PROPERTIES_type, props);
    auto parsed = kmtest::openssl_asn1parse(der);
    EXPECT_EQ(parsed.status, 0);
    EXPECT_NE(parsed.text.find("PRINTABLESTRING   :abc 123"), std::string::npos) << parsed.text;
    TARQ_TEE_PROPERTIES* back = d2i_TARQ_TEE_PROPERTIES(der.data(), der.size());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(kmtest::encode(&TARQ_TEE_PROPERTIES_type, back), der);
    TARQ_TEE_PROPERTIES_free(back);

    // PrintableString admits no '@'.
    km_asn1_string_set(props->challenge, "a@b", 3);
    der = kmtest::encode(&TARQ_TEE_PROPERTIES_type, props);
    EXPECT_EQ(d2i_TARQ_TEE_PROPERTIES(der.data(), der.size()), nullptr);
    TARQ_TEE_PROPERTIES_free(props);
}

}  // namespace
