// Command 38 and the check of MACed public keys: the encodings, the tags under the device and
// test keys, the key blob as an attestation key, and every status of the check as one table.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <platform/log_capture.h>

#include "params/km_params.h"
#include "provisioning/km_rkp_key.h"
#include "provisioning/km_rkp_pubkeys.h"
#include "der/km_asn1_util.h"
#include "tests/support/attest_fixture.h"
#include "tests/support/rkp_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::concat;
using kmtest::hex;
using kmtest::slice;

// Being a KmDevice as well, the fixture can be passed as *this to generate_rkp_key, which sends
// command 38 through its dispatcher.
class RkpKey : public kmtest::KmAttestDevice {};

// Command 38 through the dispatcher: its error, the MACed key (bin0) and the key blob (bin1).
struct Generated {
    // Holds -99999 when the dispatcher gives no answer at all, so that case fails a comparison
    // with a real status.
    int32_t err;
    Bytes maced;
    Bytes blob;
};
// int0 selects the kind of key: 0 for production, and the nonzero values tried here, 1 and 7, for
// test. The answer is freed before returning, so both byte strings are copied out first.
Generated generate_rkp_key(kmtest::KmDevice& device, int64_t int0) {
    KM_INDATA* in = kmtest::new_request(38);
    in->int0 = kmtest::integer(static_cast<uint32_t>(int0));
    KM_OUTDATA* out = device.dispatch(in);
    Generated key = {out ? kmtest::err_of(out) : -99999, {}, {}};
    // On failure bin0 and bin1 may be absent. The vectors then stay empty, which the
    // failed-generation test at the end checks for.
    if (out && out->bin0) key.maced.assign(out->bin0->data, out->bin0->data + out->bin0->length);
    if (out && out->bin1) key.blob.assign(out->bin1->data, out->bin1->data + out->bin1->length);
    KM_OUTDATA_free(out);
    return key;
}



// The COSE_Mac0 fields of an encoded MACed key.
struct Mac0 {
    // The unprotected header, item 1 of the array, is left out because no test compares it.
    Bytes protected_bytes, payload, tag;
};
// Expects a well-formed MACed key, since the parse result is not checked. The bytes are copied
// because the parsed item ends with this function.
Mac0 fields(const Bytes& maced) {
    vcbor::ParseResult p = vcbor::Parse(maced);
    auto bytes = [&](size_t i) {
        vcbor::ByteView v = vcbor::BstrValue(vcbor::ArrayAt(p.item.get(), i));
        return Bytes(v.begin(), v.end());
    };
    // The array is protected, unprotected, payload, tag, so index 1 is skipped.
    return {bytes(0), bytes(2), bytes(3)};
}

// A MACed key from parts: the protected bytes, a map item for the unprotected header, the
// payload and the tag.
Bytes mac0(const Bytes& protected_bytes, const Bytes& payload, const Bytes& tag) {
    // The unprotected header is an empty map, encoded as the single byte A0. The tag is taken as
    // given, so a caller can pass a wrong or short one.
    return vcbor::Encode(vcbor::Array({vcbor::Bstr(protected_bytes), vcbor::MapBuilder().finish(),
                                       vcbor::Bstr(payload), vcbor::Bstr(tag)}));
}

// The tag over MAC_structure ["MAC0", h'A10105', h'', payload], as a verifier computes it.
Bytes expected_tag(const Bytes& key, const Bytes& payload) {
    // CBOR puts a byte string length below 24 into the first byte; above that comes 0x58 and one
    // length byte, enough up to 255. A 7-byte payload gets 47 and a 77-byte one gets 58 4D.
    Bytes head = payload.size() < 24 ? Bytes{static_cast<uint8_t>(0x40 | payload.size())}
                                     : Bytes{0x58, static_cast<uint8_t>(payload.size())};
    // The fixed part reads 84 for an array of four, 64 and "MAC0", 43 A10105 for the protected
    // header and 40 for the empty byte string. The header is constant here, whatever protected
    // bytes the message itself carries.
    return kmtest::hmac_sha256(key, concat({hex("84644D41433043A1010540"), head, payload}));
}

// The expected lengths add up from the encoding: 1 for the array, 4 for the protected header, 1
// for the empty map, 2 plus 77 for the payload and 2 plus 32 for the tag make 119. A test key's
// payload is 6 bytes longer, hence 83 and 125.
TEST_F(RkpKey, ProductionAndTestKeysHaveTheirEncodingsAndTags) {
    struct {
        int64_t int0;
        size_t maced_len, key_len;
        const char* prefix;
        bool test;
    } cases[] = {{0, 119, 77, "8443A10105A0584D", false},
                 {1, 125, 83, "8443A10105A05853", true},
                 {7, 125, 83, "8443A10105A05853", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.int0);
        Generated key = generate_rkp_key(*this, c.int0);
        ASSERT_EQ(key.err, 0);
        ASSERT_EQ(key.maced.size(), c.maced_len);
        EXPECT_EQ(slice(key.maced, 0, 8), hex(c.prefix));
        Mac0 m = fields(key.maced);
        ASSERT_EQ(m.payload.size(), c.key_len);
        // A5 or A6 is the number of map pairs. Then come 1: 2 (key type), 3: -7 (algorithm), -1: 1
        // (curve) and label -2 with the header of a 32-byte x.
        EXPECT_EQ(slice(m.payload, 0, 10), hex(c.test ? "A6010203262001215820" : "A5010203262001215820"));
        if (c.test) {
            // x ends at offset 42 and the 3-byte head and 32 bytes of y end at 77, where the
            // marker starts: label -70000 (3A 0001116F) with the value null (F6).
            EXPECT_EQ(slice(m.payload, 77, 6), hex("3A0001116FF6"));
        }
        // The tag is recomputed outside the code under test, with the fixed test key or the key
        // derived for this device.
        EXPECT_EQ(m.tag, expected_tag(c.test ? kmtest::test_mac_key() : kmtest::device_mac_key(), m.payload));
        EXPECT_FALSE(key.blob.empty());
    }
    // Another device derives another MAC key.
    Generated here = generate_rkp_key(*this, 0);
    // The key in here was tagged before this switch. Recomputing with the new device key must give
    // another tag; switching before generation would make the two equal.
    muraven::device::set_root_key(Bytes(32, 0x42));
    EXPECT_NE(fields(here.maced).tag, expected_tag(kmtest::device_mac_key(), fields(here.maced).payload));
}

// Uses the blob from command 38 as the attestation key of a command 14 request, then verifies the
// certificate with the public key from the MACed half. That ties both outputs of command 38 to one
// key pair.
TEST_F(RkpKey, KeyBlobSignsAttestationsAsAnAttestKey) {
    Generated key = generate_rkp_key(*this, 0);
    ASSERT_EQ(key.err, 0);
    const kmtest::TestPki& pki = kmtest::test_pki();
    kmtest::ParamSet chars;
    chars.u32(KM_TAG_ALGORITHM, 3).u32(KM_TAG_KEY_SIZE, 256).u32(KM_TAG_DIGEST, 4).u32(KM_TAG_PURPOSE, 2)
        .u32(KM_TAG_EC_CURVE, 1).u64(KM_TAG_CREATION_DATETIME, 1700000000000ull);
    // The attested key is the test PKI's own and not the new one, so a signature that verifies
    // below comes from the RKP key and not from the subject signing itself.
    Bytes subject = kmtest::key_blob(pki.ec_key, chars.release());

    KM_INDATA* in = kmtest::new_request(14);
    in->key = km_set_ASN1_OCTET_STRING(subject.data(), subject.size());
    kmtest::ParamSet par;
    par.bytes(KM_TAG_ATTESTATION_CHALLENGE, Bytes(16, 0xC5))
        .text(KM_TAG_ATTESTATION_APPLICATION_ID, "com.test.app")
        .bytes(KM_TAG_ATTESTATION_KEY_BLOB, key.blob)
        .bytes(KM_TAG_ATTESTATION_KEY_ISSUER_SUBJECT, kmtest::der_name({{"CN", "RKP key"}}))
        .u64(KM_TAG_CERTIFICATE_NOT_BEFORE, 1700000000000ull)
        .u64(KM_TAG_CERTIFICATE_NOT_AFTER, 1800000000000ull);
    // The request comes with a parameter set of its own, which has to be freed before the pointer
    // is replaced. release() gives up par's ownership, so the set is not freed twice.
    km_param_set_free(in->par);
    in->par = par.release();
    KM_OUTDATA* out = dispatch(in);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(kmtest::err_of(out), 0);
    ASSERT_NE(out->bin0, nullptr);
    // d2i_X509 advances the pointer it is given, so it gets a copy and bin0's data pointer stays
    // intact. The parsed certificate does not refer to the answer, which can be freed straight
    // after.
    const unsigned char* p = out->bin0->data;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(out->bin0->length));
    KM_OUTDATA_free(out);
    ASSERT_NE(cert, nullptr);

    // The signer is the key whose x and y the MACed public key carries.
    Mac0 m = fields(key.maced);
    // Labels -2 and -3 are x and y. The views point into the parsed key, so cose_key must stay
    // alive until both numbers are built.
    vcbor::ParseResult cose_key = vcbor::Parse(m.payload);
    vcbor::ByteView x = vcbor::BstrValue(vcbor::MapGet(cose_key.item.get(), -2));
    vcbor::ByteView y = vcbor::BstrValue(vcbor::MapGet(cose_key.item.get(), -3));
    EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM* bx = BN_bin2bn(x.data(), 32, nullptr);
    BIGNUM* by = BN_bin2bn(y.data(), 32, nullptr);
    // OpenSSL refuses coordinates that are not on the curve, so this also checks that x and y were
    // read correctly.
    ASSERT_EQ(EC_KEY_set_public_key_affine_coordinates(ec, bx, by), 1);
    EVP_PKEY* signer = EVP_PKEY_new();
    // The assignment hands ec over to signer, which is why only signer is freed below.
    EVP_PKEY_assign_EC_KEY(signer, ec);
    // X509_verify checks the signature alone, not the names or the validity dates.
    EXPECT_EQ(X509_verify(cert, signer), 1);
    EVP_PKEY_free(signer);
    BN_free(bx);
    BN_free(by);
    X509_free(cert);
}

// A number loses its leading zero bytes when written at its natural length, which would make x 31
// bytes long and the whole encoding shorter than 119. The test finds such a key, wraps it in a
// self-signed certificate and passes that to get_maced_pubkey.
TEST_F(RkpKey, CoordinatesAreAlways32Bytes) {
    // A key whose x has a leading zero byte: the first private scalar from 1 up whose point
    // has one (about one in 256 does), so the case is the same on every run.
    for (BN_ULONG d = 1; d < 10000; d++) {
        EC_KEY* ec = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
        const EC_GROUP* group = EC_KEY_get0_group(ec);
        BIGNUM* scalar = BN_new();
        BN_set_word(scalar, d);
        EC_POINT* point = EC_POINT_new(group);
        // With the last point and scalar null this computes scalar times the curve's generator,
        // the public point for the private value d.
        EC_POINT_mul(group, point, scalar, nullptr, nullptr, nullptr);
        EC_KEY_set_private_key(ec, scalar);
        EC_KEY_set_public_key(ec, point);
        BIGNUM* bx = BN_new();
        EC_POINT_get_affine_coordinates(group, point, bx, nullptr, nullptr);
        // BN_num_bytes does not count leading zeros, so fewer than 32 means that the first byte of
        // the fixed-width x is zero.
        bool short_x = BN_num_bytes(bx) < 32;
        BN_free(bx);
        BN_free(scalar);
        EC_POINT_free(point);
        // The numbers and the point are already freed here, so ec is all that an unsuitable scalar
        // leaves behind.
        if (!short_x) {
            EC_KEY_free(ec);
            continue;
        }
        EVP_PKEY* pkey = EVP_PKEY_new();
        EVP_PKEY_assign_EC_KEY(pkey, ec);
        X509* cert = X509_new();
        // X.509 counts versions from zero, so 2 means version 3.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("short x"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, pkey);
        X509_sign(cert, pkey, EVP_sha256());
        unsigned char* der = nullptr;
        int len = i2d_X509(cert, &der);
        // range only points at der, so der is freed after the call and not before.
        km_rkp_bytes range = {der, static_cast<uint32_t>(len)};
        km_rkp_buffer maced = {nullptr, 0};
        ASSERT_EQ(get_maced_pubkey(0, &range, &maced), 0);
        Bytes encoded(maced.data, maced.data + maced.len);
        EXPECT_EQ(encoded.size(), 119u);
        vcbor::ParseResult key = vcbor::Parse(fields(encoded).payload);
        // The zero byte must be kept as the first of the 32, not dropped.
        EXPECT_EQ(vcbor::BstrValue(vcbor::MapGet(key.item.get(), -2))[0], 0);
        // get_maced_pubkey allocates the output and the caller releases it with OPENSSL_free.
        OPENSSL_free(maced.data);
        OPENSSL_free(der);
        X509_free(cert);
        EVP_PKEY_free(pkey);
        return;
    }
    FAIL() << "no key with a short x was found";
}

// Separates two kinds of refusal: null pointers give -38, while a readable range that holds no
// certificate gives 1 and an error line.
TEST_F(RkpKey, GetMacedPubkeyRefusesMissingAndBadCertificates) {
    km_rkp_buffer maced = {nullptr, 0};
    // Valid DER, a sequence holding the integer 1, but not a certificate, so the refusal comes
    // from the X.509 parser.
    Bytes junk = hex("3003020101");
    // empty has a real pointer and length 0, so it passes the null check and fails later, while
    // none has a length but no data and is refused at once.
    km_rkp_bytes empty = {junk.data(), 0}, bad = {junk.data(), static_cast<uint32_t>(junk.size())};
    km_rkp_bytes none = {nullptr, 5};
    EXPECT_EQ(get_maced_pubkey(0, nullptr, &maced), -38);
    EXPECT_EQ(get_maced_pubkey(0, &none, &maced), -38);
    EXPECT_EQ(get_maced_pubkey(0, &bad, nullptr), -38);
    platform::log::Capture capture;
    EXPECT_EQ(get_maced_pubkey(0, &empty, &maced), 1);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "get_maced_pubkey", "getEcdsa256KeyFromCert failed, ret: -32"));
    EXPECT_EQ(get_maced_pubkey(0, &bad, &maced), 1);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "getEcdsa256KeyFromCert", "d2i_X509 error"));
    // The output was not touched by the failed calls, so nothing has to be freed.
    EXPECT_EQ(maced.data, nullptr);
}

// Runs a table of key lists through validateAndExtractPubkeys and compares the status, the log
// line and the extracted maps. Wrong rows are built from two real keys by changing one part, so
// the rest of the message stays valid.
TEST_F(RkpKey, ValidateAndExtractPubkeysStatuses) {
    Bytes production = generate_rkp_key(*this, 0).maced;
    Bytes test = generate_rkp_key(*this, 1).maced;
    ASSERT_EQ(production.size(), 119u);
    ASSERT_EQ(test.size(), 125u);
    Mac0 prod = fields(production);
    Bytes device_key = kmtest::device_mac_key();
    // The tag is made for the payload under the constant A10105 header even when other protected
    // bytes are given. The row with the extra label still expects 0, so the check must use the
    // same constant header.
    auto remac = [&](const Bytes& protected_bytes, const Bytes& payload) {
        return mac0(protected_bytes, payload, expected_tag(device_key, payload));
    };
    Bytes flipped = production;
    // The tag is the last item of the array, so the last byte belongs to it.
    flipped.back() ^= 0x01;
    Bytes cose_kty1 = prod.payload;
    // The payload starts A5 01 02, so index 2 is the value of label 1, the key type.
    cose_kty1[2] = 0x01;  // {1: 1, ...}
    // Key type, algorithm and curve only. The check accepts such a map, because it does not ask
    // for x and y.
    Bytes no_xy = hex("A3010203262001");

    // A null line means success. A test key in a production request gives 4 and the reverse gives
    // 3, although their tags were also made with the other MAC key: the marker's verdict wins over
    // a tag mismatch.
    struct {
        const char* name;
        bool test_mode;
        std::vector<Bytes> keys;
        int32_t status;
        const char* line;
    } cases[] = {
        {"production key", false, {production}, 0, nullptr},
        {"two production keys", false, {production, production}, 0, nullptr},
        {"test key in a test request", true, {test}, 0, nullptr},
        {"empty list", false, {}, 0, nullptr},
        {"trailing bytes", false, {concat({production, hex("00FF")})}, 0, nullptr},
        {"tag 17 in front", false, {concat({hex("D1"), production})}, 0, nullptr},
        {"extra protected label", false, {remac(hex("A20105044100"), prod.payload)}, 0, nullptr},
        {"no x and y", false, {remac(hex("A10105"), no_xy)}, 0, nullptr},
        {"test key in production request", false, {test}, 4, "Test key in production request"},
        {"production key in test request", true, {production}, 3, "Production key in test request"},
        {"flipped tag bit", false, {flipped}, 2, "MAC tag mismatch"},
        {"31-byte tag", false, {mac0(prod.protected_bytes, prod.payload, slice(prod.tag, 0, 31))}, 2, "MAC tag mismatch"},
        {"second key bad", false, {production, flipped}, 2, "MAC tag mismatch"},
        {"alg 4", false, {remac(hex("A10104"), prod.payload)}, 1, "Unsupported Mac0 algorithm"},
        {"three items", false, {hex("8343A10105A040")}, 1, "Invalid COSE_Mac0 structure"},
        {"not CBOR", false, {hex("FF")}, 1, "Invalid COSE_Mac0 structure"},
        {"unprotected not a map", false, {hex("8443A1010540404100")}, 1, "Invalid COSE_Mac0 contents"},
        {"protected not a map", false, {hex("844101A04040")}, 1, "Invalid Mac0 protected: not a map"},
        {"kty 1", false, {remac(hex("A10105"), cose_kty1)}, 1, "Unexpected key type:"},
        {"no crv", false, {remac(hex("A10105"), hex("A201020326"))}, 1, "Unexpected key type:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<km_rkp_bytes> ranges;
        // The ranges borrow from the table's vectors, which outlive the call.
        for (const Bytes& k : c.keys) ranges.push_back({k.data(), static_cast<uint32_t>(k.size())});
        // A new capture for each row keeps the same message from an earlier row from satisfying
        // this one.
        platform::log::Capture capture;
        km_rkp_pubkeys result = validateAndExtractPubkeys(c.test_mode, static_cast<uint32_t>(ranges.size()),
                                                          ranges.data(), km_rkp_mac_function(c.test_mode));
        EXPECT_EQ(result.status, c.status);
        if (c.line) {
            EXPECT_TRUE(kmtest::logged(capture, "ERR", "check_maced_key", c.line));
        }
        if (c.status != 0) {
            // One bad key withholds the whole list, as in the row where a good key comes before
            // the flipped one.
            EXPECT_FALSE(result.keys);
            continue;
        }
        ASSERT_EQ(vcbor::ArraySize(result.keys.get()), c.keys.size());
        // The result follows the order of the input. The row with D1 in front has that tag byte
        // cut off first, because fields() expects the array itself.
        for (size_t i = 0; i < c.keys.size(); i++) {
            // Each map exactly as it came: a test key keeps its marker.
            Bytes payload = fields(c.keys[i].front() == 0xD1 ? slice(c.keys[i], 1, 200) : c.keys[i]).payload;
            EXPECT_EQ(vcbor::Encode(vcbor::Item::share(vcbor::ArrayAt(result.keys.get(), i))), payload);
        }
    }
}

// A MAC that cannot be computed gives 2, the same status as a mismatched tag, so only the log
// lines tell the two apart.
TEST_F(RkpKey, MacFailureIsAnInvalidMac) {
    Bytes production = generate_rkp_key(*this, 0).maced;
    km_rkp_bytes range = {production.data(), static_cast<uint32_t>(production.size())};
    // Set after the key was generated, so the failure falls on the check and not on making the
    // key.
    muraven::device::set_gatekeeper_status(2);  // the auth-token key cannot be read
    platform::log::Capture capture;
    km_rkp_pubkeys result = validateAndExtractPubkeys(false, 1, &range, authtoken_mac_function);
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "check_maced_key", "Error computing public key MAC"));
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "authtoken_mac", "tz_get_key_ex for AUTHTOKEN failed. ret: -1000"));
}

}  // namespace

namespace {

// Derives from KmDevice directly, not from the KmAttestDevice that the other fixture uses, so the
// device has not been configured when the test starts.
class RkpKeyUnconfigured : public kmtest::KmDevice {};

TEST_F(RkpKeyUnconfigured, FailedKeyGenerationAnswersOneAndNothingOfTheKey) {
    // Key generation binds the root of trust that configure reads; without it, it fails.
    platform::log::Capture capture;
    Generated key = generate_rkp_key(*this, 0);
    // The caller sees only 1; the underlying -1000 appears in the log and not in the answer.
    EXPECT_EQ(key.err, 1);
    EXPECT_TRUE(key.maced.empty());
    EXPECT_TRUE(key.blob.empty());
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_generate_rkp_key", "RKP ECDSA P256 key generation failed, ret: -1000"));
    // The failure is logged twice, first for the generation step and then for the function as a
    // whole, both with the same inner status.
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_generate_rkp_key", "swd_generate_rkp_key() failed. ret:-1000"));
}

}  // namespace
