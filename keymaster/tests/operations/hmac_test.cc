// HMAC operations: RFC 4231 known answers streamed in pieces, MAC lengths, and verification
// of cut MACs.
#include <string>

#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "tests/support/km_operation_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::hex;
using kmtest::Params;
using kmtest::StepResult;
using kmtest::TestKey;
using kmtest::TestOperation;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The defaults allow any test length from 64 bits up. MacLengthsAtBegin changes the minimum or the
// digest to reach the checks that depend on the key.
Params hmac_key(uint32_t digest = KM_DIGEST_SHA_2_256, uint32_t min_mac = 64) {
    return {{KM_TAG_ALGORITHM, KM_ALGORITHM_HMAC}, {KM_TAG_DIGEST, digest}, {KM_TAG_MIN_MAC_LENGTH, min_mac}};
}

Params mac_length(uint32_t bits) { return {{KM_TAG_MAC_LENGTH, bits}}; }

class KmHmac : public kmtest::OperationTest {};

// One known answer. The mac text is the expected output in hex, so it holds mac_bits / 4 digits:
// 64 for 256 bits and 32 for the 128-bit case.
struct Vector {
    const char* name;
    Bytes key;
    Bytes data;
    uint32_t mac_bits;
    const char* mac;
};

TEST_F(KmHmac, Rfc4231Sha256VectorsStreamedInPieces) {
    const Vector vectors[] = {
        {"1", Bytes(20, 0x0b), text("Hi There"), 256,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2", text("Jefe"), text("what do ya want for nothing?"), 256,
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", Bytes(20, 0xaa), Bytes(50, 0xdd), 256,
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd), 256,
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"5 (cut to 128 bits)", Bytes(20, 0x0c), text("Test With Truncation"), 128,
         "a3b6167473100ee06e0c796c2955552b"},
        {"6", Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"), 256,
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", Bytes(131, 0xaa),
         text("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
              "to be hashed before being used by the HMAC algorithm."),
         256, "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Vector& v : vectors) {
        // Each vector has its own key bytes. The key's 64-bit minimum is low enough that the
        // vector cut to 128 bits passes as well.
        TestKey key(v.key, hmac_key());
        TestOperation sign;
        ASSERT_EQ(sign.begin(key, KM_PURPOSE_SIGN, mac_length(v.mac_bits)), 0) << v.name;
        StepResult mac = kmtest::stream(sign, v.data, {1, 6});
        ASSERT_EQ(mac.rc, 0) << v.name;
        EXPECT_EQ(kmtest::to_hex(mac.out), v.mac) << "test case " << v.name;
        // The count is 1 + 6, the two pieces asked for, whatever the length of the message. "Hi
        // There" has 8 bytes, so its last byte is not in this count, yet the MAC above is right
        // only if that byte was hashed too.
        EXPECT_EQ(mac.consumed, 7u) << v.name;

        TestOperation verify;
        // Verification begins without a MAC length, because the length is taken from the MAC given
        // to finish. Passing one here is an error, as the last row of MacLengthsAtBegin shows.
        ASSERT_EQ(verify.begin(key, KM_PURPOSE_VERIFY, {}), 0) << v.name;
        ASSERT_EQ(verify.update(v.data).rc, 0);
        Bytes expected = hex(v.mac);
        EXPECT_EQ(verify.finish({}, &expected).rc, 0) << v.name;
    }
}

TEST_F(KmHmac, MacLengthsAtBegin) {
    // Two errors are kept apart. A length is unsupported when it is wrong for any key: 56 is
    // refused even though this key's minimum is 56, 264 exceeds the 256 bits of the digest, and
    // 100 is not a whole number of bytes. A length of 96 is sound in itself but lies under this
    // key's minimum of 128, which gives the invalid length error.
    struct Case {
        uint32_t purpose;
        Params begin;
        uint32_t min_mac;
        int expected;
    } cases[] = {
        {KM_PURPOSE_SIGN, mac_length(160), 64, 0},
        {KM_PURPOSE_SIGN, mac_length(56), 56, KM_ERROR_UNSUPPORTED_MAC_LENGTH},
        {KM_PURPOSE_SIGN, mac_length(264), 64, KM_ERROR_UNSUPPORTED_MAC_LENGTH},
        {KM_PURPOSE_SIGN, mac_length(100), 64, KM_ERROR_UNSUPPORTED_MAC_LENGTH},
        {KM_PURPOSE_SIGN, mac_length(96), 128, KM_ERROR_INVALID_MAC_LENGTH},
        {KM_PURPOSE_SIGN, {}, 64, KM_ERROR_MISSING_MAC_LENGTH},
        {KM_PURPOSE_VERIFY, mac_length(256), 64, KM_ERROR_INVALID_ARGUMENT},
    };
    // The loop variable has to stay a reference, since the failure message computes the row number
    // as the distance of &c from the start of the array.
    for (const Case& c : cases) {
        TestKey key(Bytes(32, 0x11), hmac_key(KM_DIGEST_SHA_2_256, c.min_mac));
        TestOperation op;
        EXPECT_EQ(op.begin(key, c.purpose, c.begin), c.expected) << "MAC length case " << &c - cases;
    }
    // A length of 128 bits is acceptable for a SHA-256 key with the same minimum, so the error can
    // only come from the missing digest.
    TestKey no_digest(Bytes(32, 0x11), hmac_key(KM_DIGEST_NONE));
    TestOperation op;
    EXPECT_EQ(op.begin(no_digest, KM_PURPOSE_SIGN, mac_length(128)), KM_ERROR_UNSUPPORTED_DIGEST);
}

TEST_F(KmHmac, VerifyAcceptsTheLeadingBytesOnly) {
    // The minimum of 128 bits is 16 bytes. The 20-byte MAC made below is above it, and the 15-byte
    // one falls just under it.
    TestKey key(Bytes(32, 0x42), hmac_key(KM_DIGEST_SHA_2_256, 128));
    TestOperation sign;
    ASSERT_EQ(sign.begin(key, KM_PURPOSE_SIGN, mac_length(160)), 0);
    StepResult mac = sign.finish(text("message"));
    ASSERT_EQ(mac.rc, 0);
    ASSERT_EQ(mac.out.size(), 20u);

    Bytes changed = mac.out;
    // Index 19 is the last of the 20 bytes. Changing one bit there shows that the comparison
    // reaches the end of the MAC it was given.
    changed[19] ^= 0x80;
    // These 15 bytes are all correct, so the refusal rests on the length alone: 120 bits against a
    // minimum of 128.
    Bytes too_short(mac.out.begin(), mac.out.begin() + 15);
    Bytes too_long = mac.out;
    // One byte more than the 32 that SHA-256 yields; the added bytes are zeros.
    too_long.resize(33, 0);
    struct Case {
        const Bytes* signature;
        int expected;
    } cases[] = {
        {&mac.out, 0},
        {&changed, KM_ERROR_VERIFICATION_FAILED},
        {&too_short, KM_ERROR_INVALID_MAC_LENGTH},
        {&too_long, KM_ERROR_INVALID_MAC_LENGTH},
        {nullptr, KM_ERROR_INVALID_ARGUMENT},
    };
    // An empty MAC is not the same as no MAC. A null pointer is an argument error, while a vector
    // of length 0 is refused for its length.
    Bytes empty;
    for (const Case& c : cases) {
        // finish ends the operation whether or not the MAC matched, so each row needs a new one,
        // and live() must be false after every row.
        TestOperation verify;
        ASSERT_EQ(verify.begin(key, KM_PURPOSE_VERIFY, {}), 0);
        EXPECT_EQ(verify.finish(text("message"), c.signature).rc, c.expected) << "case " << &c - cases;
        EXPECT_FALSE(verify.live());
    }
    TestOperation verify;
    ASSERT_EQ(verify.begin(key, KM_PURPOSE_VERIFY, {}), 0);
    EXPECT_EQ(verify.finish(text("message"), &empty).rc, KM_ERROR_INVALID_MAC_LENGTH) << "an empty MAC";
}

}  // namespace
