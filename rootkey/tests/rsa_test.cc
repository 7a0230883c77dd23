// RSA through the KEY handle, cross-checked with the openssl command line: PKCS#1 v1.5
// signatures and encryption, their refusals, and the DER encodings of generated keys.

#include "common/rk_errors.h"
#include "common/tee/tee_adapter.h"
#include "crypto/key.h"
#include "rk_test_util.h"

#include <muraven/device.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using rktest::Bytes;
using rktest::hex;

// In bytes: the 2048-bit keys made below. Signatures, ciphertexts and padded blocks all have this
// size.
constexpr size_t kModulus = 256;

// Each test gets a fresh key pair from openssl, loaded into the library as well, so both sides
// work with the same key and can check each other's results.
class RsaTest : public ::testing::Test {
protected:
    void SetUp() override {
        muraven::device::reset();
        ASSERT_TRUE(rktest::run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                                dir_.path("key.pem")));
        ASSERT_TRUE(rktest::run("openssl pkey -in " + dir_.path("key.pem") + " -outform DER -out " +
                                dir_.path("key.der")));
        ASSERT_TRUE(rktest::run("openssl pkey -in " + dir_.path("key.pem") + " -pubout -out " + dir_.path("pub.pem")));
        // The handle belongs to the fixture and is freed in TearDown.
        key_ = KEY_new(KEY_TYPE_RSA);
        ASSERT_NE(key_, nullptr);
        Bytes der = dir_.read("key.der");
        ASSERT_EQ(KEY_populateKeyPair(key_, der.data(), der.size()), RK_OK);
        ASSERT_EQ(KEY_size(key_), kModulus);
    }
    void TearDown() override {
        KEY_free(key_);
        muraven::device::reset();
        rktest::reset_log_ring();
    }

    // The key beneath the KEY handle, for calling the CRYPTO_RSA layer directly. The cast holds
    // because key_ is created as KEY_TYPE_RSA. Many tests call both layers, which report the same
    // failure with different codes.
    const RsaKey* rsa() const { return static_cast<const RsaKey*>(key_->impl); }

    // The signature block a signature opens to under the public key.
    Bytes open_block(const Bytes& signature) const {
        // The bare public operation checks no padding, so the whole block comes back, header
        // included.
        Bytes block(kModulus);
        EXPECT_EQ(CRYPTO_RSA_public_op(rsa(), signature.data(), block.data()), RK_OK);
        return block;
    }
    // A signature whose block is exactly `block`.
    Bytes forge(const Bytes& block) const {
        // The bare private operation adds no padding. The block has to be a number below the
        // modulus, which a first byte of 00 ensures.
        Bytes signature(kModulus);
        EXPECT_EQ(CRYPTO_RSA_private_op(rsa(), block.data(), signature.data()), RK_OK);
        return signature;
    }

    rktest::ScratchDir dir_;
    KEY* key_ = nullptr;
};

// `id` names the digest to the signing calls and `algorithm` to the hash function. `ffRun` fills
// the block: 256 less the three bytes 00 01 00, the prefix and the digest. SHA-256 gives 256 - 3 -
// 19 - 32 = 202, SHA-1 gives 256 - 3 - 15 - 20 = 218.
struct DigestCase {
    uint32_t id;
    const char* option;
    uint32_t algorithm;
    size_t size;
    size_t ffRun;
    const char* prefix;
};
const DigestCase kDigests[] = {
    {RK_DIGEST_ID_SHA256, "-sha256", RK_DIGEST_SHA256, 32, 202, "3031300d060960864801650304020105000420"},
    {RK_DIGEST_ID_SHA1, "-sha1", RK_DIGEST_SHA1, 20, 218, "3021300906052b0e03021a05000414"},
};

TEST_F(RsaTest, SignaturesEqualOpensslAndVerifyThere) {
    const Bytes message = rktest::text_bytes("a certificate's to-be-signed bytes");
    dir_.write("message", message);
    for (const DigestCase& d : kDigests) {
        Bytes digest(d.size);
        ASSERT_EQ(getShaDigest(message.data(), message.size(), digest.data(), digest.size(), d.algorithm), RK_OK);
        Bytes signature(kModulus);
        // Has to be exactly the modulus size; the test of wrong sizes shows that one byte more or
        // less is refused.
        size_t length = signature.size();
        ASSERT_EQ(KEY_sign(key_, d.id, digest.data(), digest.size(), signature.data(), &length), RK_OK) << d.option;
        EXPECT_EQ(length, kModulus);

        ASSERT_TRUE(rktest::run(std::string("openssl dgst ") + d.option + " -sign " + dir_.path("key.pem") + " -out " +
                                dir_.path("theirs") + " " + dir_.path("message")));
        // PKCS#1 v1.5 signatures contain nothing random, so the same key and message must give
        // identical bytes.
        EXPECT_EQ(signature, dir_.read("theirs")) << d.option;
        dir_.write("ours", signature);
        EXPECT_TRUE(rktest::run(std::string("openssl dgst ") + d.option + " -verify " + dir_.path("pub.pem") +
                                " -signature " + dir_.path("ours") + " " + dir_.path("message")))
            << d.option;
        EXPECT_EQ(KEY_verify(key_, d.id, digest.data(), digest.size(), signature.data(), signature.size()), RK_OK);

        // Rebuilds the block by hand: 00 01, the FF run, 00, the prefix, the digest. Thus the
        // layout is checked on its own and not just by comparison with openssl.
        Bytes expected = hex("0001");
        expected.insert(expected.end(), d.ffRun, 0xFF);
        expected.push_back(0x00);
        Bytes prefix = hex(d.prefix);
        expected.insert(expected.end(), prefix.begin(), prefix.end());
        expected.insert(expected.end(), digest.begin(), digest.end());
        EXPECT_EQ(open_block(signature), expected) << d.option;
    }
}

TEST_F(RsaTest, VerificationAcceptsExactlyOneLayout) {
    Bytes digest(32, 0x5D);
    Bytes signature(kModulus);
    size_t length = signature.size();
    ASSERT_EQ(KEY_sign(key_, RK_DIGEST_ID_SHA256, digest.data(), 32, signature.data(), &length), RK_OK);
    const Bytes block = open_block(signature);

    // The last 52 bytes are the 00 separator, 19 bytes of prefix and 32 of digest. A run of 201
    // makes 255 bytes and gets one 00 at the end; 203 makes 257 and loses the last digest byte. A
    // run of 202 would give the genuine block.
    auto with_run = [&](size_t run) {  // the same DigestInfo behind another FF run length
        Bytes b = hex("0001");
        b.insert(b.end(), run, 0xFF);
        b.insert(b.end(), block.end() - 52, block.end());
        b.resize(kModulus, 0x00);
        return b;
    };
    struct Case {
        const char* what;
        Bytes block;
    };
    Bytes noSeparator = block;
    // FF up to the very end, so a search for the separator has to stop at the end of the block.
    noSeparator.assign(kModulus, 0xFF);
    noSeparator[0] = 0x00;
    noSeparator[1] = 0x01;
    Bytes typeTwo = block;
    typeTwo[1] = 0x02;
    Bytes wrongDigest = block;
    wrongDigest.back() ^= 0x01;
    const Case cases[] = {
        {"FF run one shorter", with_run(201)},
        {"FF run one longer", with_run(203)},
        {"no 00 after the FF run", noSeparator},
        {"block type 2", typeTwo},
        {"digest differs", wrongDigest},
    };
    for (const Case& c : cases) {
        // Signed with the real key, so the public operation succeeds and the block's content alone
        // leads to the refusal.
        Bytes forged = forge(c.block);
        EXPECT_EQ(CRYPTO_RSA_verify_pkcs1(rsa(), RK_DIGEST_ID_SHA256, digest.data(), 32, forged.data(), forged.size()),
                  RK_ERR_BAD_ARG)
            << c.what;
        // The KEY layer turns the lower layer's code into its own mismatch code.
        EXPECT_EQ(KEY_verify(key_, RK_DIGEST_ID_SHA256, digest.data(), 32, forged.data(), forged.size()),
                  RK_ERR_SIGNATURE_MISMATCH)
            << c.what;
    }
    // The other digest identifier, a signature one byte short, and one not below the modulus.
    EXPECT_EQ(CRYPTO_RSA_verify_pkcs1(rsa(), RK_DIGEST_ID_SHA1, digest.data(), 20, signature.data(), kModulus),
              RK_ERR_BAD_ARG);
    EXPECT_EQ(CRYPTO_RSA_verify_pkcs1(rsa(), RK_DIGEST_ID_SHA256, digest.data(), 32, signature.data(), 255),
              RK_ERR_BAD_ARG);
    EXPECT_EQ(KEY_verify(key_, RK_DIGEST_ID_SHA256, digest.data(), 32, signature.data(), 255),
              RK_ERR_SIGNATURE_MISMATCH);
    // All bits set is the largest 256-byte number and cannot lie below the modulus. The RSA
    // operation itself refuses it, hence a code other than the one for a bad layout.
    Bytes huge(kModulus, 0xFF);
    EXPECT_EQ(CRYPTO_RSA_verify_pkcs1(rsa(), RK_DIGEST_ID_SHA256, digest.data(), 32, huge.data(), kModulus),
              RK_ERR_RSA_OP);
    // A digest shorter than the identifier's is never read past.
    EXPECT_EQ(CRYPTO_RSA_verify_pkcs1(rsa(), RK_DIGEST_ID_SHA256, digest.data(), 20, signature.data(), kModulus),
              RK_ERR_BAD_ARG);
}

TEST_F(RsaTest, SigningRefusesWrongSizes) {
    Bytes digest(32, 1);
    // Larger than the modulus, so the row that announces 257 bytes still describes memory that
    // exists.
    Bytes signature(512);
    struct Case {
        const char* what;
        uint32_t id;
        size_t digestLength;
        size_t length;
    };
    // Digest length and buffer length are both exact requirements: neither a larger buffer nor a
    // digest that fits another identifier is accepted.
    const Case cases[] = {
        {"short SHA-256 digest", RK_DIGEST_ID_SHA256, 31, kModulus},
        {"SHA-256 digest for SHA-1", RK_DIGEST_ID_SHA1, 32, kModulus},
        {"unknown identifier", 99, 32, kModulus},
        {"buffer shorter than k", RK_DIGEST_ID_SHA256, 32, kModulus - 1},
        {"buffer longer than k", RK_DIGEST_ID_SHA256, 32, kModulus + 1},
        {"buffer below the DigestInfo", RK_DIGEST_ID_SHA256, 32, 20},
    };
    for (const Case& c : cases) {
        // A copy for each row, because the call takes the length by pointer.
        size_t length = c.length;
        EXPECT_EQ(CRYPTO_RSA_sign_pkcs1(rsa(), c.id, digest.data(), c.digestLength, signature.data(), &length),
                  RK_ERR_BAD_ARG)
            << c.what;
        EXPECT_EQ(KEY_sign(key_, c.id, digest.data(), c.digestLength, signature.data(), &length), RK_ERR_SIGN) << c.what;
    }
}

TEST_F(RsaTest, EncryptionInteroperatesAndStopsAtElevenBytesOfOverhead) {
    // The longest message for a 256-byte modulus: 00 02, at least eight padding bytes and a 00
    // take 11.
    Bytes message(245);
    // The pattern contains a zero at index 73 (73 * 7 + 1 = 512), so the round trip also shows
    // that the first 00 alone ends the padding.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 + 1);
    Bytes cipher(kModulus);
    ASSERT_EQ(KEY_encrypt(key_, message.size(), message.data(), cipher.data(), RK_PADDING_PKCS1), RK_OK);
    dir_.write("cipher", cipher);
    ASSERT_TRUE(rktest::run("openssl pkeyutl -decrypt -inkey " + dir_.path("key.pem") + " -in " + dir_.path("cipher") +
                            " -out " + dir_.path("plain")));
    EXPECT_EQ(dir_.read("plain"), message);
    Bytes back(kModulus);
    // Buffer size going in, message length coming out.
    size_t length = back.size();
    ASSERT_EQ(CRYPTO_RSA_unpad_op(rsa(), RSA_PAD_MODE_PRIVATE, &length, cipher.data(), back.data()), RK_OK);
    back.resize(length);
    EXPECT_EQ(back, message);

    // One byte above the limit. The lower layer answers RK_ERR_BAD_ARG and KEY_encrypt reports
    // RK_ERR_RSA_OP.
    Bytes tooLong(246, 1);
    EXPECT_EQ(CRYPTO_RSA_encrypt(static_cast<RsaKey*>(key_->impl), tooLong.size(), tooLong.data(), cipher.data(),
                                 RK_PADDING_PKCS1),
              RK_ERR_BAD_ARG);
    EXPECT_EQ(KEY_encrypt(key_, tooLong.size(), tooLong.data(), cipher.data(), RK_PADDING_PKCS1), RK_ERR_RSA_OP);
    platform::log::Capture capture;
    EXPECT_EQ(KEY_encrypt(key_, 1, message.data(), cipher.data(), 2), RK_ERR_RSA_OP);
    EXPECT_TRUE(rktest::logged(capture, "Invalid padding"));
}

TEST_F(RsaTest, TypeTwoPaddingHasNoZeroAndNeedsAWorkingRandomSource) {
    const uint8_t secret = 0x42;
    Bytes cipher(kModulus);
    ASSERT_EQ(KEY_encrypt(key_, 1, &secret, cipher.data(), RK_PADDING_PKCS1), RK_OK);
    Bytes block(kModulus);
    // Undoes the encryption without removing the padding, so the block can be examined byte by
    // byte.
    ASSERT_EQ(CRYPTO_RSA_private_op(rsa(), cipher.data(), block.data()), RK_OK);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    // For one message byte the padding runs from index 2 to 253, followed by the separator at 254
    // and the message at 255. A zero in the padding would be taken for the separator.
    for (size_t i = 2; i < kModulus - 2; ++i) EXPECT_NE(block[i], 0x00) << i;
    EXPECT_EQ(block[kModulus - 2], 0x00);
    EXPECT_EQ(block[kModulus - 1], secret);

    // Every padding byte is drawn again while it is zero, 100 times at most.
    muraven::device::set_random_stuck_at_zero(true);
    // Filled with 0xEE so that the zeros expected below must have been written by the failing
    // call.
    Bytes output(kModulus, 0xEE);
    EXPECT_NE(CRYPTO_RSA_pad_op(rsa(), RSA_PAD_MODE_PUBLIC, 1, &secret, output.data()), RK_OK);
    EXPECT_EQ(output, Bytes(kModulus, 0x00));  // neither ciphertext nor the padded message
    // The random source is still stuck when the test ends; the fixture resets the device in
    // TearDown and again before the next test.
    EXPECT_EQ(KEY_encrypt(key_, 1, &secret, output.data(), RK_PADDING_PKCS1), RK_ERR_RSA_OP);
}

TEST_F(RsaTest, DecryptionAcceptsOpensslAndRefusesBadPadding) {
    const Bytes message = rktest::text_bytes("AES key and IV of a log export....................");
    dir_.write("message", message);
    ASSERT_TRUE(rktest::run("openssl pkeyutl -encrypt -pubin -inkey " + dir_.path("pub.pem") + " -in " +
                            dir_.path("message") + " -out " + dir_.path("cipher")));
    Bytes cipher = dir_.read("cipher");
    Bytes back(kModulus, 0);
    ASSERT_EQ(KEY_decrypt(key_, back.size(), cipher.data(), back.data(), RK_PADDING_PKCS1), RK_OK);
    // KEY_decrypt returns no message length, so just the first bytes are compared.
    EXPECT_EQ(Bytes(back.begin(), back.begin() + static_cast<long>(message.size())), message);
    // One byte less than the message needs.
    size_t length = message.size() - 1;
    EXPECT_EQ(CRYPTO_RSA_unpad_op(rsa(), RSA_PAD_MODE_PRIVATE, &length, cipher.data(), back.data()),
              RK_ERR_SHORT_BUFFER);

    // Encrypts a block exactly as given, to reach padding that the normal encryption would not
    // produce.
    auto encrypt_raw = [&](const Bytes& block) {
        Bytes c(kModulus);
        EXPECT_EQ(CRYPTO_RSA_public_op(rsa(), block.data(), c.data()), RK_OK);
        return c;
    };
    // 00 02, `padding` bytes of 0x33, an optional 00, then 0x44 as message up to the modulus size.
    // With 254 padding bytes and no separator the block is full and holds no zero after its first
    // byte.
    auto type_two = [&](size_t padding, bool separator) {
        Bytes b = hex("0002");
        b.insert(b.end(), padding, 0x33);
        if (separator) b.push_back(0x00);
        b.resize(kModulus, 0x44);
        return b;
    };
    // Otherwise valid, with 20 padding bytes and a separator, so the block type alone is wrong.
    Bytes typeOne = type_two(20, true);
    typeOne[1] = 0x01;
    struct Case {
        const char* what;
        Bytes block;
    };
    const Case cases[] = {
        {"seven padding bytes", type_two(7, true)},
        {"no separator", type_two(kModulus - 2, false)},
        {"block type 1", typeOne},
    };
    for (const Case& c : cases) {
        platform::log::Capture capture;
        Bytes forged = encrypt_raw(c.block);
        // Set again for every case, since the call before may have changed it.
        length = kModulus;
        EXPECT_EQ(CRYPTO_RSA_unpad_op(rsa(), RSA_PAD_MODE_PRIVATE, &length, forged.data(), back.data()), RK_ERR_BAD_ARG)
            << c.what;
        EXPECT_TRUE(rktest::logged(capture, "Invalid padding")) << c.what;
        EXPECT_EQ(KEY_decrypt(key_, kModulus, forged.data(), back.data(), RK_PADDING_PKCS1), RK_ERR_RSA_OP) << c.what;
    }
    // Eight padding bytes are enough.
    Bytes eight = encrypt_raw(type_two(8, true));
    length = kModulus;
    EXPECT_EQ(CRYPTO_RSA_unpad_op(rsa(), RSA_PAD_MODE_PRIVATE, &length, eight.data(), back.data()), RK_OK);
    // Eight padding bytes with 00 02 and the separator take 11, which leaves 245 bytes of message;
    // seven would leave 246 and are refused above.
    EXPECT_EQ(length, kModulus - 11);
}

TEST_F(RsaTest, GeneratedKeysEncodeAsOpensslDoes) {
    // The exponent is part of both encodings and takes three bytes for 65537 but one for 3.
    for (uint32_t exponent : {65537u, 3u}) {
        KEY* generated = KEY_new(KEY_TYPE_RSA);
        KeyGenParams params{2048, exponent};
        ASSERT_EQ(KEY_generate(generated, &params), RK_OK);
        // Checks that the two halves belong together before their encodings are compared.
        EXPECT_EQ(KEY_checkKeyPair(generated), RK_OK);
        Bytes privateDer(2048);
        size_t length = privateDer.size();
        ASSERT_EQ(KEY_buildPrivateKey(generated, privateDer.data(), &length), RK_OK);
        privateDer.resize(length);
        Bytes publicDer(1024);
        length = publicDer.size();
        ASSERT_EQ(KEY_buildPublicKey(generated, publicDer.data(), &length), RK_OK);
        publicDer.resize(length);
        dir_.write("gen.der", privateDer);
        // openssl reads the key and writes it out again. Equal bytes mean that the library's
        // encoding is the one openssl produces, not just one it can read.
        ASSERT_TRUE(rktest::run("openssl pkey -inform DER -in " + dir_.path("gen.der") +
                                " -outform DER -out " + dir_.path("gen2.der")));
        EXPECT_EQ(dir_.read("gen2.der"), privateDer) << exponent;
        ASSERT_TRUE(rktest::run("openssl pkey -inform DER -in " + dir_.path("gen.der") + " -pubout -outform DER -out " +
                                dir_.path("genpub.der")));
        EXPECT_EQ(dir_.read("genpub.der"), publicDer) << exponent;
        KEY_free(generated);
    }

    // A populated key has no primes: its public part encodes, its private part cannot.
    ASSERT_TRUE(rktest::run("openssl pkey -in " + dir_.path("key.pem") + " -pubout -outform DER -out " +
                            dir_.path("pub.der")));
    Bytes publicDer(1024);
    size_t length = publicDer.size();
    ASSERT_EQ(KEY_buildPublicKey(key_, publicDer.data(), &length), RK_OK);
    publicDer.resize(length);
    EXPECT_EQ(publicDer, dir_.read("pub.der"));
    platform::log::Capture capture;
    // One byte less than the encoding just measured, the largest buffer that must still be
    // refused.
    length = publicDer.size() - 1;
    EXPECT_EQ(KEY_buildPublicKey(key_, publicDer.data(), &length), RK_ERR_SHORT_BUFFER);
    EXPECT_TRUE(rktest::logged(capture, "asn1_build_pub_rsa_struct: buffer too small"));
    Bytes privateDer(2048);
    length = privateDer.size();
    EXPECT_EQ(KEY_buildPrivateKey(key_, privateDer.data(), &length), RK_ERR_KEY_EXPORT);
}

}  // namespace
