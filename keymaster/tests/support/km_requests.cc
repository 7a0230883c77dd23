/*
 * Builds encoded requests for the dispatcher tests and checks the framed responses that come back.
 * Helpers either fill in a fresh record or turn one into DER, and encoding consumes the record.
 * The response check reads the same bytes twice, through openssl and through the keymaster
 * decoder, so a fault in one reader does not hide in the other.
 */
#include "tests/support/km_requests.h"

#include <gtest/gtest.h>

#include "der/km_asn1_util.h"

namespace kmtest {

Bytes encode_request(KM_INDATA* in) {
    Bytes der = kmtest::encode(&KM_INDATA_type, in);
    KM_INDATA_free(in);
    return der;
}

KM_INDATA* servable(uint32_t cmd) {
    KM_INDATA* in = kmtest::new_request(cmd);
    switch (cmd) {
        case 2:
            in->par = km_sk_new_null();
            break;
        case 10:
            in->long0 = km_set_ASN1_INTEGER_u64(77);
            in->bin0 = kmtest::octets(0);
            in->bin1 = kmtest::octets(0);
            break;
        case 30:
            in->int0 = kmtest::integer(1);
            in->bin0 = kmtest::octets(100);
            break;
        case 33:
            in->bin0 = kmtest::octets(1);
            in->bin1 = kmtest::octets(1);
            in->bin2 = kmtest::octets(0);
            in->key = kmtest::octets(0);
            break;
        case 35:
            in->int0 = kmtest::integer(0);
            break;
        default:
            break;
    }
    return in;
}

Bytes request_of_size(size_t total) {
    // The subtraction is unsigned, so `total` must be at least 40.
    size_t data = total - 40;
    for (;;) {
        KM_INDATA* in = kmtest::new_request(1);
        in->bin0 = kmtest::octets(data);
        Bytes der = encode_request(in);
        if (der.size() == total) return der;
        // Corrects the payload by the miss: a record 3 bytes short adds 3, and one too long wraps
        // the unsigned sum, which amounts to subtracting.
        data += total - der.size();
    }
}

void expect_response(const Bytes& output, int32_t err, uint32_t cmd) {
    uint64_t len = length_word(output);
    ASSERT_GT(len, 0u);
    // Cannot wrap, since length_word has already read eight bytes with at().
    ASSERT_LE(len, output.size() - 8);
    Bytes record(output.begin() + 8, output.begin() + 8 + static_cast<long>(len));
    auto parsed = openssl_asn1parse(record);
    EXPECT_EQ(parsed.status, 0) << parsed.text;
    KM_OUTDATA* out = response_of(output);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(err_of(out), err);
    EXPECT_EQ(u32_of(out->cmd), cmd);
    EXPECT_EQ(u32_of(out->ver), 0u);
    EXPECT_EQ(out->log, nullptr);
    KM_OUTDATA_free(out);
}

}  // namespace kmtest
