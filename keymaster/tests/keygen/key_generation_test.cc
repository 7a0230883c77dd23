// Key generation: the parameter checks in their order, the stored forms, and generated keys of
// every symmetric algorithm at work.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "keys/km_key_characteristics.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "tests/support/km_client.h"

namespace kmtest {
namespace {

constexpr uint32_t RSA = KM_ALGORITHM_RSA, EC = KM_ALGORITHM_EC, AES = KM_ALGORITHM_AES,
                   TDES = KM_ALGORITHM_TRIPLE_DES, HMAC = KM_ALGORITHM_HMAC;

class KeyGeneration : public KmClient {
protected:
    // The material sealed in a blob, opened as a key use would open it.
    Bytes material_of(const Bytes& blob) {
        // The application id and data must be the ones the key was sealed with, or the blob
        // doesn't open.
        KM_INDATA* in = key_request(3, blob, kAppId, kAppData);
        KM_KEY_BLOB* key = nullptr;
        Bytes material;
        // The bytes are copied out before the key is freed. If the blob doesn't open, the result
        // stays empty, and the callers' size or parse checks then fail.
        if (km_deserialize_key(in, &key) == 0) material.assign(key->key->data, key->key->data + key->key->length);
        KM_KEY_BLOB_free(key);
        KM_INDATA_free(in);
        return material;
    }
};

// One row of the check table: the parameters to generate with and the error code expected, 0 for
// success.
struct GenCase {
    const char* name;
    Params params;
    int32_t expected;
};

// Parameters for a 256-bit HMAC key. A negative min_mac leaves the tag out altogether, which is a
// different case from a tag with the value 0.
Params hmac(uint32_t digest, int64_t min_mac) {
    Params p = {{KM_TAG_ALGORITHM, HMAC}, {KM_TAG_KEY_SIZE, 256}, {KM_TAG_DIGEST, digest}, {KM_TAG_PURPOSE, 2}};
    if (min_mac >= 0) p.push_back({KM_TAG_MIN_MAC_LENGTH, static_cast<uint64_t>(min_mac)});
    return p;
}

// The same convention for a 128-bit AES-GCM key: aes_gcm(-1) has no minimum MAC length at all.
Params aes_gcm(int64_t min_mac) {
    Params p = {{KM_TAG_ALGORITHM, AES}, {KM_TAG_KEY_SIZE, 128}, {KM_TAG_BLOCK_MODE, KM_MODE_GCM}, {KM_TAG_PURPOSE, 0}};
    if (min_mac >= 0) p.push_back({KM_TAG_MIN_MAC_LENGTH, static_cast<uint64_t>(min_mac)});
    return p;
}

// Appends without replacing, so a tag already in the list ends up there twice. The two-digest HMAC
// case relies on this: digest 4 from hmac() is followed by digest 2.
Params with(Params p, const Params& more) {
    p.insert(p.end(), more.begin(), more.end());
    return p;
}

// A complete RSA parameter set that generates successfully as it stands, so a row that adds one
// bad value to it shows the error for that value.
const Params kRsa1024 = {{KM_TAG_ALGORITHM, RSA}, {KM_TAG_KEY_SIZE, 1024}, {KM_TAG_RSA_PUBLIC_EXPONENT, 65537},
                         {KM_TAG_PURPOSE, 2}, {KM_TAG_DIGEST, 4}, {KM_TAG_PADDING, 5}};
const Params kAes = {{KM_TAG_ALGORITHM, AES}, {KM_TAG_KEY_SIZE, 128}, {KM_TAG_PURPOSE, 0}};

TEST_F(KeyGeneration, ParameterChecks) {
    // The MAC rows probe the limits one at a time. For HMAC with SHA-256, 264 is a multiple of 8
    // but above 256, 56 is a multiple of 8 but below 64, and 100 is in range but not a multiple of
    // 8. For GCM, 96, 120 and 128 pass while 90 and 136 fail. A missing minimum gives -59 for HMAC
    // but -58 for GCM.
    const GenCase cases[] = {
        {"HMAC SHA-256 min MAC 256", hmac(4, 256), 0},
        {"HMAC min MAC above the digest", hmac(4, 264), -59},
        {"HMAC min MAC below 64", hmac(4, 56), -59},
        {"HMAC min MAC 128", hmac(4, 128), 0},
        {"HMAC min MAC not a multiple of 8", hmac(4, 100), -59},
        {"HMAC without min MAC", hmac(4, -1), -59},
        {"HMAC with two digests", with(hmac(4, 128), {{KM_TAG_DIGEST, 2}}), -12},
        {"HMAC without digest", {{KM_TAG_ALGORITHM, HMAC}, {KM_TAG_KEY_SIZE, 256}, {KM_TAG_MIN_MAC_LENGTH, 128}}, -12},
        {"HMAC key size 72",
         {{KM_TAG_ALGORITHM, HMAC}, {KM_TAG_KEY_SIZE, 72}, {KM_TAG_DIGEST, 4}, {KM_TAG_MIN_MAC_LENGTH, 128}}, 0},
        {"HMAC key size not a multiple of 8",
         {{KM_TAG_ALGORITHM, HMAC}, {KM_TAG_KEY_SIZE, 260}, {KM_TAG_DIGEST, 4}, {KM_TAG_MIN_MAC_LENGTH, 128}}, -6},
        {"AES GCM min MAC 96", aes_gcm(96), 0},
        {"AES GCM min MAC 128", aes_gcm(128), 0},
        {"AES GCM min MAC 120", aes_gcm(120), 0},
        {"AES GCM min MAC 90", aes_gcm(90), -59},
        {"AES GCM min MAC 136", aes_gcm(136), -59},
        {"AES GCM without min MAC", aes_gcm(-1), -58},
        {"AES key size 100", {{KM_TAG_ALGORITHM, AES}, {KM_TAG_KEY_SIZE, 100}}, -6},
        {"AES block mode 5", with(kAes, {{KM_TAG_BLOCK_MODE, 5}}), -7},
        {"AES padding 99", with(kAes, {{KM_TAG_PADDING, 99}}), -10},
        {"purpose 9", with(kAes, {{KM_TAG_PURPOSE, 9}}), -2},
        {"RSA exponent 17", with({{KM_TAG_ALGORITHM, RSA}, {KM_TAG_KEY_SIZE, 1024}}, {{KM_TAG_RSA_PUBLIC_EXPONENT, 17}}), -38},
        {"RSA size 1536",
         {{KM_TAG_ALGORITHM, RSA}, {KM_TAG_KEY_SIZE, 1536}, {KM_TAG_RSA_PUBLIC_EXPONENT, 65537}}, -6},
        {"RSA without exponent", {{KM_TAG_ALGORITHM, RSA}, {KM_TAG_KEY_SIZE, 1024}, {KM_TAG_PURPOSE, 2}}, -38},
        {"RSA digest 9", with(kRsa1024, {{KM_TAG_DIGEST, 9}}), -12},
        {"RSA-1024 exponent 65537", kRsa1024, 0},
        {"exponent on an AES key", with(kAes, {{KM_TAG_RSA_PUBLIC_EXPONENT, 65537}}), -38},
        {"EC P-256 without size", {{KM_TAG_ALGORITHM, EC}, {KM_TAG_EC_CURVE, 1}, {KM_TAG_PURPOSE, 2}}, 0},
        {"EC P-256 with size 384", {{KM_TAG_ALGORITHM, EC}, {KM_TAG_EC_CURVE, 1}, {KM_TAG_KEY_SIZE, 384}}, -38},
        {"EC size 256 without curve", {{KM_TAG_ALGORITHM, EC}, {KM_TAG_KEY_SIZE, 256}}, -61},
        {"EC with EXPORTABLE", {{KM_TAG_ALGORITHM, EC}, {KM_TAG_EC_CURVE, 1}, {KM_TAG_EXPORTABLE, 1}}, -40},
        {"curve on an AES key", with(kAes, {{KM_TAG_EC_CURVE, 1}}), -38},
        {"25519 for SIGN and AGREE_KEY",
         {{KM_TAG_ALGORITHM, EC}, {KM_TAG_EC_CURVE, 4}, {KM_TAG_PURPOSE, 2}, {KM_TAG_PURPOSE, 6}}, -3},
        {"25519 for ATTEST_KEY", {{KM_TAG_ALGORITHM, EC}, {KM_TAG_EC_CURVE, 4}, {KM_TAG_PURPOSE, 7}}, 0},
        {"25519 for ENCRYPT", {{KM_TAG_ALGORITHM, EC}, {KM_TAG_EC_CURVE, 4}, {KM_TAG_PURPOSE, 0}}, -2},
        {"no algorithm", {{KM_TAG_KEY_SIZE, 128}}, -38},
        {"rollback resistance", with(kAes, {{KM_TAG_ROLLBACK_RESISTANCE, 1}}), -67},
        {"storage key", with(kAes, {{KM_TAG_STORAGE_KEY, 1}}), -77},
        {"device-unique attestation", with(kAes, {{KM_TAG_DEVICE_UNIQUE_ATTESTATION, 1}}), -39},
        {"attestation key without challenge", with(kAes, {{KM_TAG_ATTESTATION_KEY_BLOB, Bytes(8, 1)}}), -63},
        {"3DES 112", {{KM_TAG_ALGORITHM, TDES}, {KM_TAG_KEY_SIZE, 112}}, 0},
        {"3DES 128", {{KM_TAG_ALGORITHM, TDES}, {KM_TAG_KEY_SIZE, 128}}, -6},
    };
    for (const GenCase& c : cases) {
        // The no-authentication tag is added to every row here, so the table can leave it out and
        // no expected code depends on its absence. The rows that expect 0 really generate a key.
        EXPECT_EQ(generate(with(c.params, {{KM_TAG_NO_AUTH_REQUIRED, 1}})).err, c.expected) << c.name;
    }
}

TEST_F(KeyGeneration, StoredFormsAndCharacteristics) {
    KeyResult tdes = generate({{KM_TAG_ALGORITHM, TDES}, {KM_TAG_KEY_SIZE, 168}, {KM_TAG_NO_AUTH_REQUIRED, 1}});
    ASSERT_EQ(tdes.err, 0);
    // A 168-bit triple DES key is three keys of 56 effective bits. Each takes eight bytes with its
    // parity bits, so 24 bytes are stored and not 21.
    EXPECT_EQ(material_of(tdes.blob).size(), 24u);

    // The defaults that make the key usable are never stored or returned.
    KeyResult aes = generate({{KM_TAG_ALGORITHM, AES}, {KM_TAG_KEY_SIZE, 256}, {KM_TAG_PURPOSE, 0},
                              {KM_TAG_NO_AUTH_REQUIRED, 1}});
    ASSERT_EQ(aes.err, 0);
    EXPECT_EQ(material_of(aes.blob).size(), 32u);
    // The request named neither padding nor block mode, so neither may show up in the
    // characteristics. The purpose it did name must appear exactly once.
    EXPECT_EQ(param_count(aes.characteristics, KM_TAG_PADDING), 0);
    EXPECT_EQ(param_count(aes.characteristics, KM_TAG_BLOCK_MODE), 0);
    EXPECT_EQ(param_count(aes.characteristics, KM_TAG_PURPOSE), 1);
    // Generated keys report origin 0; the import tests expect other values for imported and
    // wrapped keys.
    EXPECT_EQ(param_number(aes.characteristics, KM_TAG_ORIGIN), 0);

    // EC keys are stored as RFC 5915 ECPrivateKey, curve-25519 keys as PKCS#8.
    KeyResult ec = generate({{KM_TAG_ALGORITHM, EC}, {KM_TAG_EC_CURVE, 1}, {KM_TAG_PURPOSE, 2}, {KM_TAG_DIGEST, 4},
                             {KM_TAG_NO_AUTH_REQUIRED, 1}});
    ASSERT_EQ(ec.err, 0);
    Bytes ec_der = material_of(ec.blob);
    // The d2i functions advance the pointer they are given, so a separate cursor is passed. It
    // points into ec_der, which must outlive the parse.
    const uint8_t* p = ec_der.data();
    EVP_PKEY* pkey = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(ec_der.size()));
    ASSERT_NE(pkey, nullptr);
    // The request gave a curve but no key size, so the 256 bits come from the curve.
    EXPECT_EQ(EVP_PKEY_get_bits(pkey), 256);
    EVP_PKEY_free(pkey);
    EXPECT_FALSE(ec.certificate.empty());  // a self-signed attestation certificate
    KeyResult ed = generate({{KM_TAG_ALGORITHM, EC}, {KM_TAG_EC_CURVE, 4}, {KM_TAG_PURPOSE, 7}, {KM_TAG_NO_AUTH_REQUIRED, 1}});
    ASSERT_EQ(ed.err, 0);
    Bytes ed_der = material_of(ed.blob);
    // The cursor still points into the EC key after the first parse and has to be set to the new
    // buffer.
    p = ed_der.data();
    // This variant works out the key type from the encoding itself. The base id check below then
    // confirms that curve 4 with purpose 7 gave an Ed25519 key.
    pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(ed_der.size()));
    ASSERT_NE(pkey, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(pkey), EVP_PKEY_ED25519);
    EVP_PKEY_free(pkey);
}

TEST_F(KeyGeneration, GeneratedSymmetricKeysWork) {
    // Forty bytes are five whole DES blocks, so the ECB round trip works with padding value 1 and
    // returns the same length. GCM accepts any length.
    const Bytes message(40, 0x5A);
    // AES-GCM: encrypt with a generated nonce, then decrypt with it.
    KeyResult aes = generate({{KM_TAG_ALGORITHM, AES}, {KM_TAG_KEY_SIZE, 256}, {KM_TAG_PURPOSE, 0}, {KM_TAG_PURPOSE, 1},
                              {KM_TAG_BLOCK_MODE, KM_MODE_GCM}, {KM_TAG_PADDING, 1}, {KM_TAG_MIN_MAC_LENGTH, 128},
                              {KM_TAG_NO_AUTH_REQUIRED, 1}});
    ASSERT_EQ(aes.err, 0);
    // The operation asks for a 128-bit tag, which just meets the minimum the key was generated
    // with.
    Params gcm = {{KM_TAG_BLOCK_MODE, KM_MODE_GCM}, {KM_TAG_PADDING, 1}, {KM_TAG_MAC_LENGTH, 128}};
    // No nonce is passed in, so begin() has to hand one back. Decryption needs that same nonce.
    Begun enc = begin(aes.blob, 0, gcm);
    ASSERT_EQ(enc.err, 0);
    ASSERT_EQ(enc.nonce.size(), 12u);
    StepResult sealed = finish(enc.handle, message);
    ASSERT_EQ(sealed.rc, 0);
    // GCM output is as long as its input, and the 16-byte tag comes on top: 40 + 16 = 56 bytes.
    EXPECT_EQ(sealed.out.size(), message.size() + 16);
    // Decryption starts from the same parameters and adds the nonce. The ciphertext goes in
    // together with its tag, as finish() returned it.
    Params open = gcm;
    open.push_back({KM_TAG_NONCE, enc.nonce});
    EXPECT_EQ(run_op(aes.blob, 1, open, sealed.out).out, message);

    // 3DES-ECB both ways.
    KeyResult tdes = generate({{KM_TAG_ALGORITHM, TDES}, {KM_TAG_KEY_SIZE, 168}, {KM_TAG_PURPOSE, 0}, {KM_TAG_PURPOSE, 1},
                               {KM_TAG_BLOCK_MODE, 1}, {KM_TAG_PADDING, 1}, {KM_TAG_NO_AUTH_REQUIRED, 1}});
    ASSERT_EQ(tdes.err, 0);
    Params ecb = {{KM_TAG_BLOCK_MODE, 1}, {KM_TAG_PADDING, 1}};
    StepResult des = run_op(tdes.blob, 0, ecb, message);
    ASSERT_EQ(des.rc, 0);
    // ECB takes no nonce, so the same parameters serve both directions.
    EXPECT_EQ(run_op(tdes.blob, 1, ecb, des.out).out, message);

    // HMAC: sign, then verify the leading bytes.
    KeyResult mac = generate(with(hmac(4, 128), {{KM_TAG_PURPOSE, 3}, {KM_TAG_NO_AUTH_REQUIRED, 1}}));
    ASSERT_EQ(mac.err, 0);
    // The MAC length is given in bits: 160 bits are 20 bytes. It lies between the key's minimum of
    // 128 and the full 256-bit digest, so a shortened tag is allowed.
    StepResult tag = run_op(mac.blob, 2, {{KM_TAG_DIGEST, 4}, {KM_TAG_MAC_LENGTH, 160}}, message);
    ASSERT_EQ(tag.rc, 0);
    EXPECT_EQ(tag.out.size(), 20u);
    // No MAC length is given for verification. The 20-byte tag is passed as it is, and its 160
    // bits satisfy the key's minimum of 128.
    EXPECT_EQ(run_op(mac.blob, 3, {{KM_TAG_DIGEST, 4}}, message, tag.out).rc, 0);
}

}  // namespace
}  // namespace kmtest
