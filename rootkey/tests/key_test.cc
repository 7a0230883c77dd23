// The KEY handle's own behaviour: slot tables and the RSA fallback, result codes, DER input
// checks and the key-pair self-test.

#include "common/rk_errors.h"
#include "crypto/key.h"
#include "crypto/openssl_mini/aes_gcm.h"
#include "rk_test_util.h"

#include <muraven/device.h>

#include <openssl/err.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using rktest::Bytes;
using rktest::hex;

// The length goes in as the buffer's capacity and comes back as the size of the DER, to which the
// resize then trims. EXPECT is used because an ASSERT returns without a value and does not compile
// in a function that returns Bytes.
Bytes public_der(const KEY* key) {
    Bytes der(1024);
    size_t length = der.size();
    EXPECT_EQ(KEY_buildPublicKey(key, der.data(), &length), RK_OK);
    der.resize(length);
    return der;
}

Bytes private_der(const KEY* key) {
    Bytes der(2048);
    size_t length = der.size();
    EXPECT_EQ(KEY_buildPrivateKey(key, der.data(), &length), RK_OK);
    der.resize(length);
    return der;
}

// Both key types get the same parameters, 1024 bits and exponent 65537; the 128-byte signature
// buffers further down follow from the RSA size. The caller owns the handle and must pass it to
// KEY_free.
KEY* generated(uint32_t type) {
    KEY* key = KEY_new(type);
    KeyGenParams params{1024, 65537};
    EXPECT_EQ(KEY_generate(key, &params), RK_OK);
    return key;
}

class KeyTest : public ::testing::Test {
protected:
    // The device is reset before the first key is made, so no test starts from engine state left
    // by another. Two RSA keys are needed because some tests put halves of different pairs
    // together.
    void SetUp() override {
        muraven::device::reset();
        rsaA_ = generated(KEY_TYPE_RSA);
        rsaB_ = generated(KEY_TYPE_RSA);
        ecA_ = generated(KEY_TYPE_EC);
    }
    void TearDown() override {
        KEY_free(rsaA_);
        KEY_free(rsaB_);
        KEY_free(ecA_);
        // Many tests provoke error lines on purpose; emptying the ring keeps them out of whatever
        // runs next.
        rktest::reset_log_ring();
    }
    KEY* rsaA_ = nullptr;
    KEY* rsaB_ = nullptr;
    KEY* ecA_ = nullptr;
};

TEST_F(KeyTest, UnknownTypeGetsRsaSlotsAndKeepsItsTypeWord) {
    platform::log::Capture capture;
    KEY* key = KEY_new(5);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->type, 5u);
    EXPECT_NE(key->encrypt, nullptr);
    // One KEY_new is expected to log this line exactly twice, so a change to how often the type is
    // looked up shows here.
    EXPECT_EQ(rktest::count_logged(capture, "Unknown key type: 5"), 2);
    // The fallback slots must do real RSA work: 1024 bits make KEY_size return 1024 / 8 = 128, and
    // the self-test then uses the new pair.
    KeyGenParams params{1024, 3};
    EXPECT_EQ(KEY_generate(key, &params), RK_OK);
    EXPECT_EQ(KEY_size(key), 128u);
    EXPECT_EQ(KEY_checkKeyPair(key), RK_OK);
    KEY_free(key);

    // Without this the two lines from type 5 would still be in the capture when the EC handle is
    // checked.
    capture.clear();
    key = KEY_new(KEY_TYPE_EC);
    EXPECT_EQ(key->encrypt, nullptr);
    EXPECT_EQ(rktest::count_logged(capture, "Unknown key type: 128"), 0);
    KEY_free(key);
}

TEST_F(KeyTest, ResultCodesOfTheWrappers) {
    Bytes digest(32, 7);
    Bytes buffer(256);
    size_t length = 128;
    KeyGenParams tiny{64, 65537};
    KEY* empty = KEY_new(KEY_TYPE_RSA);
    struct Case {
        const char* what;
        int result;
        int expected;
    };
    // The calls run while the array is being filled, top to bottom, before the loop compares
    // anything. The order matters: the refused generate has to leave the handle empty, or the
    // later rows for signing and encrypting with an empty key would meet a real one.
    const Case cases[] = {
        {"size of no handle", static_cast<int>(KEY_size(nullptr)), 0},
        {"size of an empty RSA handle", static_cast<int>(KEY_size(empty)), 0},
        {"generate without a handle", KEY_generate(nullptr, &tiny), RK_ERR_BAD_ARG},
        {"generate without parameters", KEY_generate(empty, nullptr), RK_ERR_BAD_ARG},
        {"generate refused by the engine", KEY_generate(empty, &tiny), RK_ERR_RSA_OP},
        {"sign without a handle", KEY_sign(nullptr, RK_DIGEST_ID_SHA256, digest.data(), 32, buffer.data(), &length),
         RK_ERR_BAD_ARG},
        {"sign with an empty key", KEY_sign(empty, RK_DIGEST_ID_SHA256, digest.data(), 32, buffer.data(), &length),
         RK_ERR_SIGN},
        {"verify without a handle", KEY_verify(nullptr, RK_DIGEST_ID_SHA256, digest.data(), 32, buffer.data(), 128),
         RK_ERR_BAD_ARG},
        {"encrypt with EC", KEY_encrypt(ecA_, 16, digest.data(), buffer.data(), RK_PADDING_PKCS1), RK_ERR_BAD_ARG},
        {"encrypt with an empty RSA key", KEY_encrypt(empty, 16, digest.data(), buffer.data(), RK_PADDING_PKCS1),
         RK_ERR_RSA_OP},
        {"decrypt with EC", KEY_decrypt(ecA_, 16, digest.data(), buffer.data(), RK_PADDING_PKCS1), RK_ERR_BAD_ARG},
        {"build without a handle", KEY_buildPublicKey(nullptr, buffer.data(), &length), RK_ERR_BAD_ARG},
        {"populate without a handle", KEY_populate(nullptr, nullptr, 0, nullptr, 0), RK_ERR_BAD_ARG},
        {"self-test without a handle", KEY_checkKeyPair(nullptr), RK_ERR_BAD_ARG},
    };
    for (const Case& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    KEY_free(empty);
    // Freeing no handle must be harmless; the check is simply that the test survives it.
    KEY_free(nullptr);
}

TEST_F(KeyTest, VerifyMapsTheSlotResults) {
    // A lambda converts to a plain function pointer only if it captures nothing, so the result it
    // returns has to come from a static variable.
    static int slotResult;
    KEY* key = KEY_new(KEY_TYPE_EC);
    key->verify = [](uint32_t, const uint8_t*, size_t, const uint8_t*, size_t, void*) { return slotResult; };
    struct Case {
        int slot;
        int expected;
        bool unknownLine;
    };
    // Only 1 means a good signature. 7 is positive but still an error, so a wrapper that tested
    // for non-zero would fail here. -1 is an expected failure and stays silent, while values
    // outside 1, 0 and -1 give the same code plus a log line.
    const Case cases[] = {{1, RK_OK, false}, {0, RK_ERR_SIGNATURE_MISMATCH, false}, {-1, RK_ERR_VERIFY_RUN, false},
                          {7, RK_ERR_VERIFY_RUN, true}, {-5, RK_ERR_VERIFY_RUN, true}};
    uint8_t byte = 0;
    for (const Case& c : cases) {
        // A capture for each case keeps the line logged for 7 from counting for -5.
        platform::log::Capture capture;
        slotResult = c.slot;
        EXPECT_EQ(KEY_verify(key, RK_DIGEST_ID_SHA256, &byte, 1, &byte, 1), c.expected) << c.slot;
        EXPECT_EQ(rktest::logged(capture, "Unknown verify result"), c.unknownLine) << c.slot;
    }
    // With the slot gone, KEY_sign must refuse instead of calling through null, and the self-test,
    // which needs a signature, must report the same code.
    key->sign = nullptr;
    size_t length = 1;
    EXPECT_EQ(KEY_sign(key, RK_DIGEST_ID_SHA256, &byte, 1, &byte, &length), RK_ERR_BAD_ARG);
    EXPECT_EQ(KEY_checkKeyPair(key), RK_ERR_BAD_ARG);
    KEY_free(key);
}

TEST_F(KeyTest, PopulateReadsTheKeyAsTheHandlesType) {
    Bytes spki = public_der(rsaA_);
    // Name another algorithm in the identifier: rsaEncryption (..01 01 01) becomes (..01 01 0B).
    const Bytes rsaOid = hex("2a864886f70d010101");
    auto at = std::search(spki.begin(), spki.end(), rsaOid.begin(), rsaOid.end());
    ASSERT_NE(at, spki.end());
    // Index 8 is the last of the nine OID bytes. Overwriting it in place leaves the DER lengths
    // valid, so the identifier's value is all that differs, and populate must still succeed
    // because the handle's type decides how the key is read.
    at[8] = 0x0B;
    Bytes priv = private_der(rsaA_);
    KEY* key = KEY_new(KEY_TYPE_RSA);
    ASSERT_EQ(KEY_populate(key, spki.data(), spki.size(), priv.data(), priv.size()), RK_OK);
    EXPECT_EQ(KEY_checkKeyPair(key), RK_OK);
    KEY_free(key);

    // An EC key's point is no RSAPublicKey.
    platform::log::Capture capture;
    Bytes ecSpki = public_der(ecA_);
    key = KEY_new(KEY_TYPE_RSA);
    // A null private half with length 0 loads the public key alone, so the error can only concern
    // the SPKI.
    EXPECT_EQ(KEY_populate(key, ecSpki.data(), ecSpki.size(), nullptr, 0), RK_ERR_SPKI);
    EXPECT_TRUE(rktest::logged(capture, "Wrong public key"));
    KEY_free(key);
}

TEST_F(KeyTest, PopulateRefusesMalformedDer) {
    Bytes spki = public_der(rsaA_);
    Bytes priv = private_der(rsaA_);
    // 30 81 9F | 30 0D 06 09 <rsaEncryption> 05 00 | 03 81 8D 00 30 81 89 ...
    auto changed = [](Bytes b, size_t index, uint8_t value) {
        b[index] = value;
        return b;
    };
    struct Case {
        const char* what;
        Bytes publicDer;
        Bytes privateDer;
        int expected;
        const char* line;
    };
    // Offsets follow the layout above: 0 is the outer tag, 3 the algorithm's SEQUENCE, 5 the OID
    // tag, 18 the BIT STRING tag and 22 the RSAPublicKey's SEQUENCE, after the 00 that counts
    // unused bits. The truncated case keeps 40 of 162 bytes. Faults in the outer frame are refused
    // silently; faults inside a key are logged.
    const Case cases[] = {
        {"outer not a SEQUENCE", changed(spki, 0, 0x31), {}, RK_ERR_SPKI, nullptr},
        {"algorithm not a SEQUENCE", changed(spki, 3, 0x31), {}, RK_ERR_SPKI, nullptr},
        {"algorithm without an OID", changed(spki, 5, 0x04), {}, RK_ERR_SPKI, nullptr},
        {"key not a BIT STRING", changed(spki, 18, 0x04), {}, RK_ERR_SPKI, nullptr},
        {"truncated", Bytes(spki.begin(), spki.begin() + 40), {}, RK_ERR_SPKI, nullptr},
        {"RSAPublicKey broken", changed(spki, 22, 0x31), {}, RK_ERR_SPKI, "Wrong public key"},
        {"private DER broken", spki, changed(priv, 0, 0x04), RK_ERR_PRIVATE_DER, "Wrong private key"},
    };
    for (const Case& c : cases) {
        platform::log::Capture capture;
        KEY* key = KEY_new(KEY_TYPE_RSA);
        EXPECT_EQ(KEY_populate(key, c.publicDer.data(), c.publicDer.size(),
                               c.privateDer.empty() ? nullptr : c.privateDer.data(), c.privateDer.size()),
                  c.expected)
            << c.what;
        // A null line is a check too: the console must then be empty, not merely lack a known
        // message.
        if (c.line != nullptr) EXPECT_TRUE(rktest::logged(capture, c.line)) << c.what;
        else EXPECT_TRUE(rktest::console_lines(capture).empty()) << c.what;
        KEY_free(key);
    }

    // A point off the curve comes back as the engine's code.
    platform::log::Capture capture;
    Bytes ecSpki = public_der(ecA_);
    // Flipping the last bit keeps the DER well formed, so the refusal comes from the point itself.
    // The caller gets the general populate code; the engine's -68 appears only in the log.
    ecSpki.back() ^= 0x01;
    KEY* key = KEY_new(KEY_TYPE_EC);
    EXPECT_EQ(KEY_populate(key, ecSpki.data(), ecSpki.size(), nullptr, 0), RK_ERR_EC_POPULATE);
    EXPECT_TRUE(rktest::logged(capture, "Can't populate keys: -68"));
    KEY_free(key);
}

TEST_F(KeyTest, PopulateKeyPairChecksItsInput) {
    platform::log::Capture capture;
    KEY* key = KEY_new(KEY_TYPE_RSA);
    EXPECT_EQ(KEY_populateKeyPair(key, nullptr, 10), RK_ERR_BAD_ARG);
    EXPECT_TRUE(rktest::logged(capture, "Bad ptr to keypair"));
    EXPECT_EQ(KEY_populateKeyPair(nullptr, nullptr, 0), RK_ERR_BAD_ARG);
    EXPECT_TRUE(rktest::logged(capture, "Bad populate function ptr registered in KEY data"));
    // A valid SEQUENCE that holds just INTEGER 0: it parses as DER but lacks the key's numbers.
    // The error names the public key although the input is a key pair.
    Bytes broken = hex("3003020100");
    EXPECT_EQ(KEY_populateKeyPair(key, broken.data(), broken.size()), RK_ERR_SPKI);
    EXPECT_TRUE(rktest::logged(capture, "Wrong public key"));
    Bytes priv = private_der(rsaA_);
    // The same handle is used after two refusals, so a failed populate must leave it usable. An
    // RSA private key also carries the modulus and public exponent, which is why the public DER
    // can be compared afterwards.
    ASSERT_EQ(KEY_populateKeyPair(key, priv.data(), priv.size()), RK_OK);
    EXPECT_EQ(public_der(key), public_der(rsaA_));
    KEY_free(key);
}

TEST_F(KeyTest, SelfTestTellsMatchingHalvesFromStrangers) {
    EXPECT_EQ(KEY_checkKeyPair(rsaA_), RK_OK);
    EXPECT_EQ(KEY_checkKeyPair(ecA_), RK_OK);

    Bytes spkiA = public_der(rsaA_);
    Bytes privB = private_der(rsaB_);
    KEY* mixed = KEY_new(KEY_TYPE_RSA);
    // Populate accepts two halves that do not belong together; the mismatch surfaces only when the
    // self-test signs with one and verifies with the other.
    ASSERT_EQ(KEY_populate(mixed, spkiA.data(), spkiA.size(), privB.data(), privB.size()), RK_OK);
    EXPECT_EQ(KEY_checkKeyPair(mixed), RK_ERR_SIGNATURE_MISMATCH);
    KEY_free(mixed);

    KEY* otherEc = generated(KEY_TYPE_EC);
    Bytes ecSpki = public_der(ecA_);
    Bytes ecPriv = private_der(otherEc);
    KEY* mixedEc = KEY_new(KEY_TYPE_EC);
    ASSERT_EQ(KEY_populate(mixedEc, ecSpki.data(), ecSpki.size(), ecPriv.data(), ecPriv.size()), RK_OK);
    EXPECT_EQ(KEY_checkKeyPair(mixedEc), RK_ERR_SIGNATURE_MISMATCH);
    KEY_free(mixedEc);
    KEY_free(otherEc);
}

TEST_F(KeyTest, OpensslErrorQueueIsNeitherReadNorLeftFilled) {
    platform::log::Capture quiet;
    ERR_clear_error();
    ERR_raise(ERR_LIB_USER, 1);  // a caller's own error stays where it was
    const unsigned long callers = ERR_peek_error();

    KEY* empty = KEY_new(KEY_TYPE_RSA);
    KeyGenParams tiny{64, 65537};
    EXPECT_EQ(KEY_generate(empty, &tiny), RK_ERR_RSA_OP);
    // 128 bytes of 0xFF are 2^1024 - 1, which no 1024-bit modulus exceeds. Such a signature counts
    // as a mismatch, not as a failure to run.
    Bytes huge(128, 0xFF);
    uint8_t digest[32] = {};
    EXPECT_EQ(KEY_verify(rsaA_, RK_DIGEST_ID_SHA256, digest, 32, huge.data(), huge.size()), RK_ERR_SIGNATURE_MISMATCH);
    // Two zero INTEGERs in a SEQUENCE of six bytes, then a stray ff. For EC a badly encoded
    // signature is a failure to run, unlike the RSA case above.
    Bytes notDer = hex("3006020100020100ff");
    EXPECT_EQ(KEY_verify(ecA_, RK_DIGEST_ID_SHA256, digest, 32, notDer.data(), notDer.size()), RK_ERR_VERIFY_RUN);
    Bytes ecSpki = public_der(ecA_);
    ecSpki.back() ^= 0x01;
    KEY* ec = KEY_new(KEY_TYPE_EC);
    EXPECT_EQ(KEY_populate(ec, ecSpki.data(), ecSpki.size(), nullptr, 0), RK_ERR_EC_POPULATE);
    uint8_t key[16] = {}, iv[12] = {}, tag[16] = {}, out[4];
    EXPECT_EQ(aes_gcm_decrypt(digest, 4, key, 16, iv, 12, nullptr, 0, out, tag, 16), RK_ERR_GCM);
    KEY_free(ec);
    KEY_free(empty);

    // The first call shows the oldest entry and the second the newest. Both being the caller's
    // error proves that nothing was removed before it or left behind after it, the frees included.
    EXPECT_EQ(ERR_peek_error(), callers);
    EXPECT_EQ(ERR_peek_last_error(), callers);
    ERR_clear_error();
}

}  // namespace
