// Import, export and wrapped import, with keys and wrapped keys made by OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "der/km_attest_records.h"
#include "tests/support/km_client.h"

namespace kmtest {
namespace {

constexpr uint32_t RSA = KM_ALGORITHM_RSA, EC = KM_ALGORITHM_EC, AES = KM_ALGORITHM_AES,
                   TDES = KM_ALGORITHM_TRIPLE_DES;
// Key format numbers as the import and export requests carry them. The tests also use 4 as a
// format that is refused.
constexpr uint32_t X509 = 0, PKCS8 = 1, RAW = 3;

// Appends and never replaces. A mismatch test can thus add one contradicting tag to a list that
// imports successfully without it.
Params with(Params p, const Params& more) {
    p.insert(p.end(), more.begin(), more.end());
    return p;
}

class KeyImport : public KmClient {
protected:
    // Makes a key with the openssl tool and returns its DER. The file key.der stays behind for
    // later pkey commands, and each call overwrites it, so a public key must be derived before the
    // next key is made.
    Bytes openssl_key(const std::string& genpkey_args) {
        EXPECT_EQ(openssl("genpkey " + genpkey_args + " -outform DER -out key.der"), 0);
        return read_file("key.der");
    }
};

TEST_F(KeyImport, RecordsWhatTheKeyIsAndRefusesMismatches) {
    // No key size is given, so the import has to work it out: 32 bytes give 256 bits. Adding a
    // size of 128 then contradicts the material and is refused with -44.
    const Params aes = {{KM_TAG_ALGORITHM, AES}, {KM_TAG_PURPOSE, 0}, {KM_TAG_NO_AUTH_REQUIRED, 1}};
    KeyResult k = import(RAW, Bytes(32, 7), aes);
    ASSERT_EQ(k.err, 0);
    EXPECT_EQ(param_number(k.characteristics, KM_TAG_KEY_SIZE), 256);
    EXPECT_EQ(param_number(k.characteristics, KM_TAG_ORIGIN), 2);
    EXPECT_EQ(import(RAW, Bytes(32, 7), with(aes, {{KM_TAG_KEY_SIZE, 128}})).err, -44);
    EXPECT_EQ(import(PKCS8, Bytes(32, 7), aes).err, -17);
    KeyResult tdes = import(RAW, Bytes(24, 9), {{KM_TAG_ALGORITHM, TDES}, {KM_TAG_NO_AUTH_REQUIRED, 1}});
    ASSERT_EQ(tdes.err, 0);
    // The 24 bytes include parity bits, which the recorded size leaves out: 3 times 56 is 168, not
    // 192.
    EXPECT_EQ(param_number(tdes.characteristics, KM_TAG_KEY_SIZE), 168);

    Bytes rsa = openssl_key("-algorithm RSA -pkeyopt rsa_keygen_bits:1024");
    // Size and exponent are left out on purpose; the checks below expect both to be read from the
    // key.
    const Params rsa_params = {{KM_TAG_ALGORITHM, RSA}, {KM_TAG_PURPOSE, 2}, {KM_TAG_DIGEST, 4}, {KM_TAG_PADDING, 5},
                               {KM_TAG_NO_AUTH_REQUIRED, 1}};
    KeyResult r = import(PKCS8, rsa, rsa_params);
    ASSERT_EQ(r.err, 0);
    EXPECT_EQ(param_number(r.characteristics, KM_TAG_RSA_PUBLIC_EXPONENT), 65537);
    EXPECT_EQ(param_number(r.characteristics, KM_TAG_KEY_SIZE), 1024);
    EXPECT_EQ(import(PKCS8, rsa, with(rsa_params, {{KM_TAG_RSA_PUBLIC_EXPONENT, 3}})).err, -44);
    EXPECT_EQ(import(RAW, rsa, rsa_params).err, -17);
    // Export gives exactly what openssl makes of the same key.
    ASSERT_EQ(openssl("pkey -inform DER -in key.der -pubout -outform DER -out pub.der"), 0);
    EXPECT_EQ(export_key(r.blob), read_file("pub.der"));
    // export_key reports the error through this variable. An unsupported format or key type gives
    // -17, while the unknown format 4 gives -38. The AES key is refused in both formats tried.
    int32_t err = 0;
    export_key(r.blob, &err, PKCS8);
    EXPECT_EQ(err, -17);
    export_key(k.blob, &err, RAW);
    EXPECT_EQ(err, -17);
    export_key(k.blob, &err, X509);
    EXPECT_EQ(err, -17);
    export_key(r.blob, &err, 4);
    EXPECT_EQ(err, -38);

    Bytes p256 = openssl_key("-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
    // The curve is missing here and must be recorded from the key itself. Naming a different one
    // is a mismatch, -44, just as with the RSA exponent.
    const Params ec = {{KM_TAG_ALGORITHM, EC}, {KM_TAG_PURPOSE, 2}, {KM_TAG_DIGEST, 4}, {KM_TAG_NO_AUTH_REQUIRED, 1}};
    KeyResult e = import(PKCS8, p256, ec);
    ASSERT_EQ(e.err, 0);
    EXPECT_EQ(param_number(e.characteristics, KM_TAG_EC_CURVE), 1);
    ASSERT_EQ(openssl("pkey -inform DER -in key.der -pubout -outform DER -out pub.der"), 0);
    EXPECT_EQ(export_key(e.blob), read_file("pub.der"));
    EXPECT_EQ(import(PKCS8, p256, with(ec, {{KM_TAG_EC_CURVE, 2}})).err, -44);
    // A request may carry a single-valued tag twice; the parameter library would not add it.
    KM_INDATA* twice = new_request(4);
    twice->par = make_params(with(ec, {{KM_TAG_CERTIFICATE_NOT_BEFORE, 0}, {KM_TAG_CERTIFICATE_NOT_AFTER, 1}}));
    // Both entries hold the curve the key really has, so -38 can only come from the repetition and
    // not from a mismatch.
    for (int i = 0; i < 2; i++) add_param(twice, param(KM_TAG_EC_CURVE, integer(1), nullptr));
    twice->int0 = integer(PKCS8);
    twice->bin0 = km_set_ASN1_OCTET_STRING(p256.data(), p256.size());
    EXPECT_EQ(run(twice), -38);
    EXPECT_EQ(import(RAW, Bytes(32, 1), with(ec, {{KM_TAG_EC_CURVE, 1}})).err, -17);
    // The format is right for an EC key but the forty bytes are not DER, so the error is the
    // decoding one, -1000, and not the format error -17.
    EXPECT_EQ(import(PKCS8, Bytes(40, 1), ec).err, -1000);

    const Params c25519 = {{KM_TAG_ALGORITHM, EC}, {KM_TAG_EC_CURVE, 4}, {KM_TAG_NO_AUTH_REQUIRED, 1}};
    // Curve 4 allows neither purpose 7 nor purpose 6 together with purpose 2. The same curve with
    // purpose 2 alone imports below.
    EXPECT_EQ(import(RAW, Bytes(32, 3), with(c25519, {{KM_TAG_PURPOSE, 7}, {KM_TAG_PURPOSE, 2}})).err, -3);
    EXPECT_EQ(import(RAW, Bytes(32, 3), with(c25519, {{KM_TAG_PURPOSE, 6}, {KM_TAG_PURPOSE, 2}})).err, -3);
    // A curve-25519 key in PKCS#8 is accepted too, and its public key exports.
    Bytes ed = openssl_key("-algorithm ED25519");
    KeyResult edk = import(PKCS8, ed, with(c25519, {{KM_TAG_PURPOSE, 2}}));
    ASSERT_EQ(edk.err, 0);
    ASSERT_EQ(openssl("pkey -inform DER -in key.der -pubout -outform DER -out pub.der"), 0);
    EXPECT_EQ(export_key(edk.blob), read_file("pub.der"));
}

// A wrapped key made the way a remote party makes one: the key description as DER, the key
// material AES-256-GCM under a transit key with the description as associated data, and the
// masked transit key RSA-OAEP (SHA-256, MGF1 SHA-1) encrypted for the wrapping key.
struct WrappedKey {
    Bytes der;
    // Travels beside the record and not inside it. The transit key cannot be recovered without it.
    Bytes mask;
};

// Returns a new object; the structure it is attached to frees it.
km_asn1_string* int_value(uint32_t v) { return km_set_ASN1_INTEGER(v); }

// Describes a 256-bit AES key for purposes 0 and 1. The bytes returned serve both as GCM
// associated data and as the description placed in the record.
Bytes encode_description(uint32_t format, uint32_t auth_type) {
    KM_WRAPPED_KEY_DESCRIPTION* d = KM_WRAPPED_KEY_DESCRIPTION_new();
    // The constructor has already allocated this member, so it is freed before being replaced.
    // wrap_key does the same for the fields of the outer record.
    km_asn1_string_free(d->key_format);
    d->key_format = int_value(format);
    KM_AUTH_LIST* l = d->auth_list;
    l->purpose = km_sk_new_null();
    km_sk_push(l->purpose, int_value(0));
    km_sk_push(l->purpose, int_value(1));
    l->algorithm = int_value(AES);
    l->key_size = int_value(256);
    l->block_mode = km_sk_new_null();
    km_sk_push(l->block_mode, int_value(1));
    l->padding = km_sk_new_null();
    km_sk_push(l->padding, int_value(1));
    // An auth_type of 0 means a key without user authentication. Any other value sets the type
    // with a timeout of 300, and the two forms are never combined.
    if (auth_type) {
        l->user_auth_type = int_value(auth_type);
        l->auth_timeout = int_value(300);
    } else {
        // An ASN.1 NULL carries no value; its presence alone is the statement.
        l->no_auth_required = km_asn1_string_new(KM_V_NULL);
    }
    Bytes der = encode(&KM_WRAPPED_KEY_DESCRIPTION_type, d);
    KM_WRAPPED_KEY_DESCRIPTION_free(d);
    return der;
}

// Encrypts for the public key in spki and returns an empty result if any step fails.
Bytes oaep_encrypt(const Bytes& spki, const Bytes& plain) {
    const uint8_t* p = spki.data();
    EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    // Room for a modulus of up to 4096 bits. The 2048-bit wrapping keys here fill 256 bytes. len
    // goes in as the capacity and comes out as the size written.
    Bytes out(512);
    size_t len = out.size();
    // The steps depend on this order: initialize, choose OAEP, then set its digests. MGF1 is set
    // explicitly because OpenSSL would otherwise use the OAEP digest for it too, giving SHA-256
    // where SHA-1 is wanted.
    bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
              EVP_PKEY_CTX_set_rsa_oaep_md(ctx, EVP_sha256()) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha1()) > 0 &&
              EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(pub);
    out.resize(ok ? len : 0);
    return out;
}

// Expects a 32-byte key and a 12-byte iv, the length OpenSSL assumes for GCM. The ciphertext is as
// long as the plaintext, and the tag is returned separately.
Bytes gcm_encrypt(const Bytes& key, const Bytes& iv, const Bytes& aad, const Bytes& plain, Bytes* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(plain.size());
    int len = 0, fin = 0;
    tag->assign(16, 0);
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data());
    // A null output buffer marks the data as associated data, which has to go in before any
    // plaintext.
    EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size()));
    // In GCM this adds no ciphertext but completes the tag, so the tag can be read only after it.
    EVP_EncryptFinal_ex(ctx, out.data() + len, &fin);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag->data());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

km_asn1_string* octet_value(const Bytes& b) { return km_set_ASN1_OCTET_STRING(b.data(), b.size()); }

WrappedKey wrap_key(const Bytes& wrapping_spki, const Bytes& secret, uint32_t auth_type = 0) {
    Bytes transit(32), mask(32), iv(12);
    RAND_bytes(transit.data(), 32);
    RAND_bytes(mask.data(), 32);
    RAND_bytes(iv.data(), 12);
    Bytes masked = transit;
    // XOR undoes itself, so the receiver applies the mask again after decrypting. A key byte 0xA5
    // with mask byte 0x0F is sent as 0xAA, and 0xAA with 0x0F gives 0xA5 back.
    for (size_t i = 0; i < 32; i++) masked[i] ^= mask[i];
    Bytes description = encode_description(RAW, auth_type);
    Bytes tag;
    Bytes secure = gcm_encrypt(transit, iv, description, secret, &tag);
    KM_WRAPPED_KEY* w = KM_WRAPPED_KEY_new();
    km_asn1_string_free(w->version);
    w->version = int_value(0);
    km_asn1_string_free(w->transit_key);
    w->transit_key = octet_value(oaep_encrypt(wrapping_spki, masked));
    km_asn1_string_free(w->iv);
    w->iv = octet_value(iv);
    KM_WRAPPED_KEY_DESCRIPTION_free(w->wrapped_key_description);
    // Decoded from the very bytes that were authenticated. DER has one encoding for a value, so
    // the record carries the same bytes and the receiver's associated data matches.
    w->wrapped_key_description = d2i_KM_WRAPPED_KEY_DESCRIPTION(description.data(), description.size());
    km_asn1_string_free(w->secure_key);
    w->secure_key = octet_value(secure);
    km_asn1_string_free(w->tag);
    w->tag = octet_value(tag);
    WrappedKey out{encode(&KM_WRAPPED_KEY_type, w), mask};
    KM_WRAPPED_KEY_free(w);
    return out;
}

class WrappedImport : public KmClient {
protected:
    // Makes a 2048-bit RSA key for unwrapping. The digest is the caller's choice so that a test
    // can build a key that doesn't fit the import request.
    KeyResult wrapping_key(uint32_t digest) {
        return generate({{KM_TAG_ALGORITHM, RSA}, {KM_TAG_KEY_SIZE, 2048}, {KM_TAG_RSA_PUBLIC_EXPONENT, 65537},
                         {KM_TAG_PURPOSE, KM_PURPOSE_WRAP_KEY}, {KM_TAG_PADDING, KM_PAD_RSA_OAEP},
                         {KM_TAG_DIGEST, digest}, {KM_TAG_NO_AUTH_REQUIRED, 1}});
    }
    // Runs command 25 with the record in bin0 and the mask in bin1. The response is handed to the
    // caller only if out is given.
    int32_t import_wrapped(const Bytes& wrapping_blob, const Bytes& der, const Bytes& mask, KM_OUTDATA** out = nullptr) {
        KM_INDATA* in = key_request(25, wrapping_blob, kAppId, kAppData);
        // The request names SHA-256 whatever digest the wrapping key was made with. The SHA-1 key
        // below fails because of this.
        add_params(in->par, {{KM_TAG_PADDING, KM_PAD_RSA_OAEP}, {KM_TAG_DIGEST, KM_DIGEST_SHA_2_256}});
        in->bin0 = octet_value(der);
        in->bin1 = octet_value(mask);
        // Two different secure ids, so a test can tell which of them ended up on the imported key.
        in->long0 = km_set_ASN1_INTEGER_u64(0x1111);
        in->long1 = km_set_ASN1_INTEGER_u64(0x2222);
        return run(in, out);
    }
};

TEST_F(WrappedImport, OpensslWrappedKeyImportsAndWorks) {
    KeyResult wrapping = wrapping_key(KM_DIGEST_SHA_2_256);
    ASSERT_EQ(wrapping.err, 0);
    Bytes spki = export_key(wrapping.blob);
    Bytes secret(32);
    // Gives 32 distinct bytes from 0 to 93, so shifted or reordered material would change the key.
    for (size_t i = 0; i < secret.size(); i++) secret[i] = static_cast<uint8_t>(i * 3);
    WrappedKey wk = wrap_key(spki, secret);
    KM_OUTDATA* out = nullptr;
    ASSERT_EQ(import_wrapped(wrapping.blob, wk.der, wk.mask, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(param_number(out->par, KM_TAG_ORIGIN), 4);
    EXPECT_EQ(param_number(out->par, KM_TAG_KEY_SIZE), 256);
    Bytes blob(out->bin1->data, out->bin1->data + out->bin1->length);
    KM_OUTDATA_free(out);

    // The imported key encrypts as the secret does under openssl (the key has no application id).
    KM_INDATA* in = key_request(8, blob);
    // Purpose 0, encryption. The begin request is built by hand here because this key is used
    // without an application id.
    in->int0 = km_set_ASN1_INTEGER(0);
    add_params(in->par, {{KM_TAG_BLOCK_MODE, 1}, {KM_TAG_PADDING, 1}, {KM_TAG_REQUEST_DATETIME, kRequestTime}});
    KM_OUTDATA* begun = nullptr;
    ASSERT_EQ(run(in, &begun), 0);
    uint64_t handle = 0;
    km_get_ASN1_INTEGER_u64(begun->long0, &handle);
    KM_OUTDATA_free(begun);
    // Exactly one AES block, so no padding is needed and openssl can run with -nopad.
    Bytes block(16, 0x42);
    StepResult ct = finish(handle, block);
    ASSERT_EQ(ct.rc, 0);
    write_file("key", secret);
    write_file("block", block);
    ASSERT_EQ(openssl("enc -aes-256-ecb -nopad -K " + to_hex(secret) + " -in block -out expected"), 0);
    // ECB with one key always gives the same ciphertext, so equal output shows that the secret
    // arrived unchanged.
    EXPECT_EQ(ct.out, read_file("expected"));
}

TEST_F(WrappedImport, RefusesTamperingAndWrongWrappingKeys) {
    KeyResult wrapping = wrapping_key(KM_DIGEST_SHA_2_256);
    ASSERT_EQ(wrapping.err, 0);
    Bytes spki = export_key(wrapping.blob);
    WrappedKey wk = wrap_key(spki, Bytes(32, 0x77));
    // The GCM tag is the last 16 bytes of the record.
    Bytes flipped = wk.der;
    // Changing one bit of the tag leaves the DER structure intact. The record still parses, and
    // the failure is the authentication error -30 and not -1000.
    flipped[flipped.size() - 1] ^= 1;
    EXPECT_EQ(import_wrapped(wrapping.blob, flipped, wk.mask), -30);
    // A mask of 31 bytes is one short of the key it has to cover.
    EXPECT_EQ(import_wrapped(wrapping.blob, wk.der, Bytes(wk.mask.begin(), wk.mask.end() - 1)), -1000);
    // The bytes 30 30 announce a sequence of 48 bytes, but only 18 follow, so the record cannot be
    // decoded.
    EXPECT_EQ(import_wrapped(wrapping.blob, Bytes(20, 0x30), wk.mask), -1000);
    KeyResult sha1 = wrapping_key(KM_DIGEST_SHA1);
    ASSERT_EQ(sha1.err, 0);
    // This key allows SHA-1 while the request asks for SHA-256, hence the digest error -13.
    EXPECT_EQ(import_wrapped(sha1.blob, wk.der, wk.mask), -13);

    // User authentication by password and fingerprint: both secure ids (the response's SET OF is
    // in DER order, so the order they were added in does not show).
    WrappedKey bound = wrap_key(spki, Bytes(32, 0x78), 3);
    KM_OUTDATA* out = nullptr;
    ASSERT_EQ(import_wrapped(wrapping.blob, bound.der, bound.mask, &out), 0);
    ASSERT_EQ(param_count(out->par, KM_TAG_USER_SECURE_ID), 2);
    // The values import_wrapped puts in long1 and long0. Both must be found, since a count of 2
    // alone would also fit one id stored twice.
    uint64_t biometric = 0x2222, password = 0x1111;
    EXPECT_EQ(km_is_tag_value_exist(out->par, KM_TAG_USER_SECURE_ID, &biometric), 1);
    EXPECT_EQ(km_is_tag_value_exist(out->par, KM_TAG_USER_SECURE_ID, &password), 1);
    KM_OUTDATA_free(out);
}

}  // namespace
}  // namespace kmtest
