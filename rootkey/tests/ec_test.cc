// EC P-256 through the KEY handle, both ways with the openssl command line, and the
// fixed-width export of its coordinates.

#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"
#include "crypto/crypto_ec.h"
#include "crypto/key.h"
#include "crypto/x509/asn1_keys.h"
#include "rk_test_util.h"

#include <openssl/bn.h>

#include <gtest/gtest.h>

namespace {

using rktest::Bytes;

// Takes any of the DER builders of key.h that share this signature. The length goes in as the
// capacity, 512, and comes back as the bytes written, so the result is cut to it before being
// compared or saved. A failing builder is only an EXPECT failure, and the caller goes on with
// whatever length it left.
Bytes build(int (*slot)(const KEY*, uint8_t*, size_t*), const KEY* key) {
    Bytes der(512);
    size_t length = der.size();
    EXPECT_EQ(slot(key, der.data(), &length), RK_OK);
    der.resize(length);
    return der;
}

class EcTest : public ::testing::Test {
protected:
    // gtest also runs this after a test cut short by an ASSERT, so log lines of one test do not
    // carry over into the next.
    void TearDown() override { rktest::reset_log_ring(); }
    rktest::ScratchDir dir_;
};

TEST_F(EcTest, SignaturesCrossWithOpenssl) {
    ASSERT_TRUE(rktest::run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir_.path("ec.pem")));
    ASSERT_TRUE(rktest::run("openssl pkey -in " + dir_.path("ec.pem") + " -outform DER -out " +
                            dir_.path("ec.der")));
    ASSERT_TRUE(rktest::run("openssl pkey -in " + dir_.path("ec.pem") + " -pubout -outform DER -out " +
                            dir_.path("pub.der")));
    Bytes privateDer = dir_.read("ec.der");
    Bytes publicDer = dir_.read("pub.der");
    KEY* key = KEY_new(KEY_TYPE_EC);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(KEY_populate(key, publicDer.data(), publicDer.size(), privateDer.data(), privateDer.size()), RK_OK);
    // The longest DER signature for P-256: r and s each take up to 33 bytes (32 plus a zero when
    // the top bit is set) and 2 of header, so 2 * 35 + 2 for the SEQUENCE = 72.
    EXPECT_EQ(KEY_size(key), 72u);
    EXPECT_EQ(KEY_checkKeyPair(key), RK_OK);
    EXPECT_EQ(build(KEY_buildPublicKey, key), publicDer);

    // Not the hash of anything: both sides sign the given 32 bytes as they are, and 32 is the
    // length a SHA-256 digest must have.
    Bytes digest(32);
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<uint8_t>(i);
    dir_.write("digest", digest);
    Bytes signature(KEY_size(key));
    size_t length = signature.size();
    ASSERT_EQ(KEY_sign(key, RK_DIGEST_ID_SHA256, digest.data(), digest.size(), signature.data(), &length), RK_OK);
    // DER signatures vary in length, so the unused tail has to go before openssl reads the file.
    signature.resize(length);
    dir_.write("ours", signature);
    EXPECT_TRUE(rktest::run("openssl pkeyutl -verify -pubin -inkey " + dir_.path("pub.der") +
                            " -keyform DER -in " + dir_.path("digest") + " -sigfile " + dir_.path("ours")));

    ASSERT_TRUE(rktest::run("openssl pkeyutl -sign -inkey " + dir_.path("ec.pem") + " -in " + dir_.path("digest") +
                            " -out " + dir_.path("theirs")));
    Bytes theirs = dir_.read("theirs");
    EXPECT_EQ(KEY_verify(key, RK_DIGEST_ID_SHA256, digest.data(), digest.size(), theirs.data(), theirs.size()), RK_OK);
    // One flipped digest bit under an intact signature is a plain mismatch, a different code from
    // the malformed signature below.
    digest[0] ^= 1;
    EXPECT_EQ(KEY_verify(key, RK_DIGEST_ID_SHA256, digest.data(), digest.size(), theirs.data(), theirs.size()),
              RK_ERR_SIGNATURE_MISMATCH);

    // A signature that is not canonical DER cannot be verified at all: -39, and as an
    // expected outcome of the slot, without "Unknown verify result".
    platform::log::Capture capture;
    // Byte 1 is the SEQUENCE length, in short form as it stays below 128. Raising it by one and
    // appending a zero keeps the outer length consistent, for example 70 to 71, but leaves a stray
    // byte after s. The digest is the same as in the mismatch above, so the new code comes from
    // the signature's form alone.
    Bytes padded = theirs;
    padded[1] = static_cast<uint8_t>(padded[1] + 1);
    padded.push_back(0x00);
    EXPECT_EQ(KEY_verify(key, RK_DIGEST_ID_SHA256, digest.data(), digest.size(), padded.data(), padded.size()),
              RK_ERR_VERIFY_RUN);
    EXPECT_FALSE(rktest::logged(capture, "Unknown verify result"));
    // EC keys do not encrypt.
    Bytes out(256);
    EXPECT_EQ(KEY_encrypt(key, 16, digest.data(), out.data(), RK_PADDING_PKCS1), RK_ERR_BAD_ARG);
    EXPECT_EQ(KEY_decrypt(key, 16, digest.data(), out.data(), RK_PADDING_PKCS1), RK_ERR_BAD_ARG);
    KEY_free(key);
}

TEST_F(EcTest, GeneratedKeysEncodeAsOpensslDoes) {
    // Our scalar is minimal-length and openssl writes 32 bytes: take a key without a leading
    // zero byte in its scalar.
    KEY* key = nullptr;
    KeyGenParams unused{0, 0};
    // Each key has about one chance in 256 of a short scalar, so the first one nearly always
    // serves. KEY_free gets a null pointer on the first pass and the rejected key on later ones.
    for (int attempt = 0; attempt < 64; ++attempt) {
        KEY_free(key);
        key = KEY_new(KEY_TYPE_EC);
        ASSERT_EQ(KEY_generate(key, &unused), RK_OK);
        // BN_num_bytes does not count leading zero bytes, so 32 means the top byte is set. The
        // cast relies on impl of an EC handle being an EC_KEY.
        if (BN_num_bytes(EC_KEY_get0_private_key(static_cast<EC_KEY*>(key->impl))) == 32) break;
    }
    Bytes privateDer = build(KEY_buildPrivateKey, key);
    Bytes publicDer = build(KEY_buildPublicKey, key);
    dir_.write("gen.der", privateDer);
    ASSERT_TRUE(rktest::run("openssl pkey -inform DER -in " + dir_.path("gen.der") +
                            " -outform DER -out " + dir_.path("gen2.der")));
    // openssl parses our private encoding and writes it anew; identical bytes show that both sides
    // choose the same form.
    EXPECT_EQ(dir_.read("gen2.der"), privateDer);
    ASSERT_TRUE(rktest::run("openssl pkey -inform DER -in " + dir_.path("gen.der") + " -pubout -outform DER -out " +
                            dir_.path("genpub.der")));
    EXPECT_EQ(dir_.read("genpub.der"), publicDer);
    EXPECT_EQ(KEY_checkKeyPair(key), RK_OK);

    platform::log::Capture capture;
    size_t length = privateDer.size() - 1;
    EXPECT_EQ(KEY_buildPrivateKey(key, privateDer.data(), &length), RK_ERR_SHORT_BUFFER);
    EXPECT_TRUE(rktest::logged(capture, "asn1_build_pri_ec: not enough space"));
    // The length is both input and output, so it is set again rather than reused from the refused
    // call.
    length = publicDer.size() - 1;
    EXPECT_EQ(KEY_buildPublicKey(key, publicDer.data(), &length), RK_ERR_SHORT_BUFFER);
    EXPECT_TRUE(rktest::logged(capture, "asn1_build_pub_ec: not enough space"));
    KEY_free(key);
}

TEST_F(EcTest, CoordinateWithLeadingZeroStillExportsAs32Bytes) {
    // About one key in 256 has an X below 2^248.
    EC_KEY* key = nullptr;
    // A fitting key takes 256 attempts on average, and 20000 misses in a row are practically
    // impossible.
    for (int attempt = 0; attempt < 20000; ++attempt) {
        EC_KEY_free(key);
        key = CRYPTO_EC_new();
        ASSERT_EQ(CRYPTO_EC_generate(key, nullptr), 1);
        BIGNUM* x = BN_new();
        EC_POINT_get_affine_coordinates(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), x, nullptr, nullptr);
        bool short_x = BN_num_bytes(x) < 32;
        BN_free(x);
        if (short_x) break;
    }
    uint8_t* x = nullptr;
    uint8_t* y = nullptr;
    size_t xLength = 0;
    size_t yLength = 0;
    ASSERT_EQ(CRYPTO_EC_get_public_key(key, &x, &xLength, &y, &yLength), RK_OK);
    EXPECT_EQ(xLength, 32u);
    EXPECT_EQ(yLength, 32u);
    // The missing byte is filled in at the front: an X of 2^247 needs 31 bytes and is exported as
    // 00 followed by those 31. Both buffers belong to the caller, who releases them with
    // cryptoFree.
    EXPECT_EQ(x[0], 0x00);

    // The same point read back gives the same public key.
    EC_KEY* copy = CRYPTO_EC_new();
    ASSERT_EQ(EC_KEY_populate_keys(&copy, x, xLength, y, yLength, nullptr, 0), RK_OK);
    EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), EC_KEY_get0_public_key(copy), nullptr),
              0);
    uint8_t point[RK_EC_POINT_SIZE];
    ASSERT_EQ(get_public_key_array(key, point), RK_OK);
    // 0x04 marks an uncompressed point and X follows directly, so point[1] is the same zero byte
    // as x[0].
    EXPECT_EQ(point[0], 0x04);
    EXPECT_EQ(point[1], 0x00);
    cryptoFree(x);
    cryptoFree(y);
    EC_KEY_free(copy);
    EC_KEY_free(key);
}

TEST_F(EcTest, PopulationRefusesPointsOffTheCurve) {
    platform::log::Capture capture;
    EC_KEY* key = CRYPTO_EC_new();
    Bytes x(32, 0x01);
    Bytes y(32, 0x02);
    // Both coordinates have the right length, so only the curve equation can refuse them. The next
    // case returns the same code, and the log line is what tells the two apart.
    EXPECT_EQ(EC_KEY_populate_keys(&key, x.data(), x.size(), y.data(), y.size(), nullptr, 0), RK_ERR_EC_POPULATE);
    EXPECT_TRUE(rktest::logged(capture, "EC_KEY_populate_keys: EC_POINT_set_affine_coordinates_GFp failed"));
    EXPECT_EQ(EC_KEY_populate_keys(&key, nullptr, 0, y.data(), y.size(), nullptr, 0), RK_ERR_EC_POPULATE);
    EXPECT_TRUE(rktest::logged(capture, "EC_KEY_populate_keys: couldn't read X"));
    EXPECT_EQ(EC_KEY_populate_keys(nullptr, x.data(), x.size(), y.data(), y.size(), nullptr, 0), RK_ERR_BAD_ARG);
    EXPECT_TRUE(rktest::logged(capture, "EC_KEY_populate_keys: key is NULL"));
    uint8_t* scalar = nullptr;
    size_t length = 0;
    EXPECT_EQ(CRYPTO_EC_get_private_key(key, &scalar, &length), RK_ERR_BAD_ARG);  // no scalar yet
    EC_KEY_free(key);
}

TEST_F(EcTest, PublicOctetsDecodeIntoTheKey) {
    EC_KEY* source = CRYPTO_EC_new();
    ASSERT_EQ(CRYPTO_EC_generate(source, nullptr), 1);
    uint8_t point[RK_EC_POINT_SIZE];
    ASSERT_EQ(get_public_key_array(source, point), RK_OK);
    EC_KEY* target = CRYPTO_EC_new();
    const uint8_t* cursor = point;
    // Success returns the key itself and moves the cursor past the bytes read; the failures below
    // return null and leave the cursor in place.
    EXPECT_EQ(EC_KEY_set_public_octets(&target, &cursor, sizeof point), target);
    EXPECT_EQ(cursor, point + sizeof point);
    EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(source), EC_KEY_get0_public_key(source), EC_KEY_get0_public_key(target),
                           nullptr),
              0);
    platform::log::Capture capture;
    // X occupies bytes 1 to 32, so this changes X while Y stays, and the pair no longer lies on
    // the curve. The cursor stands at the end after the first call and must be set back.
    point[5] ^= 0x01;
    cursor = point;
    EXPECT_EQ(EC_KEY_set_public_octets(&target, &cursor, sizeof point), nullptr);
    EXPECT_TRUE(rktest::logged(capture, "EC_POINT_oct2point error"));
    EXPECT_EQ(cursor, point);
    EXPECT_EQ(EC_KEY_set_public_octets(nullptr, &cursor, sizeof point), nullptr);
    EXPECT_TRUE(rktest::logged(capture, "Wrong parameters"));
    EC_KEY_free(source);
    EC_KEY_free(target);
}

}  // namespace
