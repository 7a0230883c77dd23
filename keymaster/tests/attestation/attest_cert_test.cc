// The certificate shell (family, serial, issuer name, validity), factory keys in
// attestation-key blobs, and the remote-provisioning chain.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <platform/log_capture.h>

#include "attestation/km_attest_cert.h"
#include "attestation/km_attest_keys.h"
#include "attestation/km_rkp_chain.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tests/support/attest_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::ParamSet;

// Adds nothing to the shared device fixture; the class only gives these tests a suite of their
// own. Each test builds its own parameter sets and certificates and frees the OpenSSL objects by
// hand, because the raw pointers have no owner that would do it.
class KmAttestCert : public kmtest::KmAttestDevice {
protected:
};

// Two sources decide the family, and they do not weigh the same. An issuer among the key's
// parameters settles it alone: "vorlan" lacks the full "vorlane" prefix and gives 1 even though
// the flag is set. An issuer among the attestation parameters counts only if it matches: "nope"
// falls through to the flag, which then gives 0. With neither issuer nor flag the answer is 1.
TEST_F(KmAttestCert, FamilyChoice) {
    struct Case {
        const char* key_issuer;
        const char* attest_issuer;
        bool vak_flag;
        // Expected return value: 1 for the TAK family, 0 for the vendor one.
        int tak;
    };
    const Case cases[] = {
        {"vorlane-anything", nullptr, false, 0},
        {"other", "vorlane", false, 1},  // the key's own value wins
        {nullptr, "vorlaneX", false, 0},
        {nullptr, "nope", true, 0},
        {nullptr, nullptr, true, 0},
        {nullptr, nullptr, false, 1},
        {"vorlan", nullptr, true, 1},
    };
    for (const Case& c : cases) {
        ParamSet key, attest;
        // A null issuer leaves the tag out altogether, so these rows test an absent tag and not an
        // empty string.
        if (c.key_issuer) key.text(KM_TAG_VENDOR_ISSUER, c.key_issuer);
        if (c.attest_issuer) attest.text(KM_TAG_VENDOR_ISSUER, c.attest_issuer);
        if (c.vak_flag) key.flag(KM_TAG_VAK_ATTESTATION);
        EXPECT_EQ(swd_is_tak_attest(key.get(), attest.get()), c.tak)
            << (c.key_issuer ? c.key_issuer : "-") << " " << (c.attest_issuer ? c.attest_issuer : "-");
    }
}

// Without a serial tag the certificate gets serial 1. Given bytes are read as a big-endian number:
// 01 00 is 1 * 256 + 0 = 256.
TEST_F(KmAttestCert, SerialNumber) {
    for (auto [serial, expected] : {std::pair<Bytes, long>{{}, 1}, {{0x01, 0x00}, 256}}) {
        ParamSet par;
        if (!serial.empty()) par.bytes(KM_TAG_CERTIFICATE_SERIAL, serial);
        X509* cert = swd_cert_new(par.get());
        ASSERT_NE(cert, nullptr);
        // X.509 counts versions from zero, so 2 means a v3 certificate, the version that may carry
        // extensions.
        EXPECT_EQ(X509_get_version(cert), 2);
        EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert)), expected);
        X509_free(cert);
    }
}

// Dates arrive in milliseconds and are cut, not rounded, to seconds: 1999 becomes 1 and
// 1700000000999 becomes 1700000000. The last second of year 9999 is 253402300799. One second
// beyond it the two ends part: not-after is held at that last second, while not-before becomes 0.
// A missing date is an error with its own code, -80 for not-before and -81 for not-after, whereas
// a date that is present with value 0 is valid.
TEST_F(KmAttestCert, ValidityFromDatesClampedAtYear9999) {
    struct Case {
        bool before;
        uint64_t before_ms;
        bool after;
        uint64_t after_ms;
        // The expected times below count only where the matching result is 0; in the failing rows
        // they are fillers.
        int nb_result, na_result;
        time_t nb, na;
    };
    const Case cases[] = {
        {true, 1000, true, 253402300799000ull, 0, 0, 1, 253402300799},
        {true, 253402300800000ull, true, 253402300800000ull, 0, 0, 0, 253402300799},
        {true, 1999, true, 1700000000999ull, 0, 0, 1, 1700000000},
        {false, 0, true, 1000, -80, 0, 0, 1},
        {true, 0, false, 0, 0, -81, 0, 0},
    };
    for (const Case& c : cases) {
        ParamSet par;
        if (c.before) par.u64(KM_TAG_CERTIFICATE_NOT_BEFORE, c.before_ms);
        if (c.after) par.u64(KM_TAG_CERTIFICATE_NOT_AFTER, c.after_ms);
        X509* cert = swd_cert_new(par.get());
        // Both setters run on the same certificate whatever the first one returns, which shows
        // that a missing date at one end does not keep the other from being set.
        EXPECT_EQ(swd_attest_set_not_before(par.get(), nullptr, cert), c.nb_result);
        EXPECT_EQ(swd_attest_set_not_after(par.get(), nullptr, cert), c.na_result);
        if (c.nb_result == 0) {
            EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(cert), c.nb), 0);
        }
        if (c.na_result == 0) {
            EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert), c.na), 0);
        }
        X509_free(cert);
    }
}

// The second number passed to the setter selects where the issuer name comes from. Modes 1 and 6
// fall back to a default name when their tag is absent, and mode 2 takes the subject of the issuer
// certificate.
TEST_F(KmAttestCert, IssuerNameByMode) {
    X509* issuer = nullptr;
    X509* cert = X509_new();
    ParamSet par;
    par.text(KM_TAG_CERTIFICATE_SUBJECT, "not der");
    // A subject that is present but is not a DER name fails with -1000 and does not fall back to
    // the default; the same mode with an empty set succeeds just below.
    EXPECT_EQ(swd_attest_set_issuer_name(issuer, cert, par.get(), 1), -1000);
    // A caller key without issuer subject, and a self-issued certificate without subject.
    ParamSet empty;
    for (int mode : {1, 6}) {
        ASSERT_EQ(swd_attest_set_issuer_name(nullptr, cert, empty.get(), mode), 0);
        char name[64];
        X509_NAME_oneline(X509_get_issuer_name(cert), name, sizeof(name));
        EXPECT_STREQ(name, "/CN=Android Keystore Key");
    }
    // d2i_X509 moves the pointer it is given, so it gets a copy and the shared test data stays as
    // it is.
    const unsigned char* p = kmtest::test_pki().tak_ec.data();
    issuer = d2i_X509(nullptr, &p, static_cast<long>(kmtest::test_pki().tak_ec.size()));
    ASSERT_EQ(swd_attest_set_issuer_name(issuer, cert, empty.get(), 2), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(issuer)), 0);
    X509_free(issuer);
    X509_free(cert);
}

// The tag names the key type that the opened blob must hold. Two failures are told apart: -33 when
// the bytes are no blob at all, and -1000 when the tag is missing or the opened key is of another
// type.
TEST_F(KmAttestCert, FactoryKeysOpenOnlyAsTheirType) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    ParamSet par;
    kmtest::add_factory_credentials(par);
    EVP_PKEY* key = nullptr;
    ASSERT_EQ(swd_attest_deserialize_signkey(1, par.get(), KM_TAG_TAK_RSA_KEY_BLOB, &key), 0);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    EVP_PKEY_free(key);
    // Cleared after the free so that the check at the end of these cases can show that none of the
    // three failing calls stored a key.
    key = nullptr;

    // The RSA key presented under the EC tag does not parse as EC.
    ParamSet swapped;
    swapped.bytes(KM_TAG_TAK_EC_KEY_BLOB, kmtest::attestation_key_blob(pki.tak_rsa_key));
    EXPECT_EQ(swd_attest_deserialize_signkey(1, swapped.get(), KM_TAG_TAK_EC_KEY_BLOB, &key), -1000);
    ParamSet garbage;
    garbage.bytes(KM_TAG_VAK_KEY_BLOB, Bytes{1, 2, 3});
    EXPECT_EQ(swd_attest_deserialize_signkey(0, garbage.get(), KM_TAG_VAK_KEY_BLOB, &key), -33);
    ParamSet missing;
    EXPECT_EQ(swd_attest_deserialize_signkey(0, missing.get(), KM_TAG_VAK_KEY_BLOB, &key), -1000);

    EXPECT_EQ(key, nullptr);

    // Plain keys of 1 to 16384 bytes open; a longer one is refused.
    for (auto [len, result] : {std::pair<size_t, int>{16384, 0}, {16385, -1000}}) {
        // A new capture for each length, so that the message logged for one is not counted for the
        // other.
        platform::log::Capture capture;
        // Sealing accepts both lengths; the limit is applied when the blob is opened.
        Bytes blob = kmtest::attestation_key_blob(Bytes(len, 7));
        KM_EKEY_BLOB* ekey = d2i_KM_EKEY_BLOB(blob.data(), blob.size());
        ASSERT_NE(ekey, nullptr);
        // Starts out empty because the refused case must leave length 0, and the free below then
        // gets a null pointer, which is allowed.
        km_bytes plain = {nullptr, 0};
        EXPECT_EQ(deserialize_attestation_key_blob(ekey, &plain), result);
        EXPECT_EQ(plain.len, result == 0 ? len : 0u);
        EXPECT_EQ(kmtest::logged(capture, "ERR", "deserialize_attestation_key_blob", "Invalid key length"), result != 0);
        // The plain bytes are allocated by the call and belong to the caller.
        free(plain.data);
        KM_EKEY_BLOB_free(ekey);
    }
}

// The record an attestation-key blob seals: its version, the plain bytes and exactly the two
// labels, both wiped when freed; the secure processor's mark only when asked for, and not wiped.
TEST_F(KmAttestCert, AttestationKeyRecord) {
    const Bytes plain = {1, 2, 3, 4, 5};
    // The flag adds exactly one parameter, so the count is 2 without the mark and 3 with it.
    for (int spu : {0, 1}) {
        KM_KEY_BLOB* key = km_attest_key_blob_new(plain.data(), plain.size(), spu);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(km_get_ASN1_INTEGER_u32(key->ver), KM_ATTEST_KEY_BLOB_VERSION);
        EXPECT_EQ(Bytes(key->key->data, key->key->data + key->key->length), plain);
        EXPECT_EQ(km_sk_num(key->par), 2 + spu);
        for (uint32_t tag : {KM_TAG_APPLICATION_ID, KM_TAG_APPLICATION_DATA}) {
            const KM_PARAM* label = km_get_km_param(key->par, tag, 0);
            ASSERT_NE(label, nullptr) << spu;
            // Compared for equality and not as a bit test, so a further flag on a label would fail
            // here too.
            EXPECT_EQ(label->flags, KM_PARAM_FLAG_HIDDEN) << spu;
        }
        const KM_PARAM* mark = km_get_km_param(key->par, KM_TAG_SPU_KEY, 0);
        EXPECT_EQ(mark != nullptr, spu == 1);
        if (mark) {
            EXPECT_EQ(mark->flags, 0u);
        }
        KM_KEY_BLOB_free(key);
    }
    // A blob that seals logs nothing; the blob opens to the same bytes.
    platform::log::Capture capture;
    // The capture opens after the loop and is read before the blob is opened again, so the empty
    // log speaks for sealing alone.
    km_asn1_string* der = nullptr;
    ASSERT_EQ(serialize_attestation_key_blob(&der, plain.data(), plain.size(), 0), 0);
    EXPECT_TRUE(capture.lines().empty());
    const uint8_t* p = der->data;
    // Unlike OpenSSL's own d2i functions this one takes the pointer by value; nothing is advanced,
    // and der keeps its buffer until it is freed at the end.
    KM_EKEY_BLOB* ekey = d2i_KM_EKEY_BLOB(p, der->length);
    ASSERT_NE(ekey, nullptr);
    km_bytes opened = {nullptr, 0};
    ASSERT_EQ(deserialize_attestation_key_blob(ekey, &opened), 0);
    EXPECT_EQ(Bytes(opened.data, opened.data + opened.len), plain);
    free(opened.data);
    KM_EKEY_BLOB_free(ekey);
    km_asn1_string_free(der);
}

// The chain is written root first, then the VAK certificate, then the new leaf for the given key.
// It needs exactly the room for these three and a request marked for VAK; the two refusals come
// first, and the full set of parameters then succeeds with the same array.
TEST_F(KmAttestCert, RemoteProvisioningChain) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    const unsigned char* p = pki.ec_key.data();
    EVP_PKEY* pub = d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(pki.ec_key.size()));
    km_cert_chain_entry entries[3] = {};

    ParamSet par;
    kmtest::add_factory_credentials(par);
    par.flag(KM_TAG_VAK_ATTESTATION);
    // The parameters are complete here, so the short array is what brings -38.
    km_cert_chain two = {entries, 2};
    EXPECT_EQ(swd_get_rkp_attest_cert_chain(par.get(), pub, &two), -38);
    km_cert_chain chain = {entries, 3};
    ParamSet tak;
    // An array of the right size does not help when the VAK flag is absent: the code is again -38.
    EXPECT_EQ(swd_get_rkp_attest_cert_chain(tak.get(), pub, &chain), -38);

    ASSERT_EQ(swd_get_rkp_attest_cert_chain(par.get(), pub, &chain), 0);
    EXPECT_EQ(Bytes(entries[0].data, entries[0].data + entries[0].len), pki.root);
    EXPECT_EQ(Bytes(entries[1].data, entries[1].data + entries[1].len), pki.vak);
    Bytes leaf(entries[2].data, entries[2].data + entries[2].len);
    // Only the VAK certificate is handed over as issuer, so the check covers the signature on the
    // leaf by that key.
    kmtest::Shell verify = kmtest::openssl_verify(leaf, {pki.vak});
    EXPECT_EQ(verify.status, 0) << verify.out;
    // p was moved to the end of the key when pub was parsed, so it has to be pointed at the leaf
    // anew.
    p = leaf.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(leaf.size()));
    char name[64];
    X509_NAME_oneline(X509_get_subject_name(cert), name, sizeof(name));
    EXPECT_STREQ(name, "/CN=Android RKP Key");
    EXPECT_NE(X509_get0_authority_key_id(cert), nullptr);
    EXPECT_NE(X509_get0_subject_key_id(cert), nullptr);
    X509_free(cert);
    // Each entry's buffer is allocated by the call and must be freed by the caller; the array
    // itself lives on the stack.
    for (auto& e : entries) free(e.data);

    ParamSet not_ca;
    not_ca.flag(KM_TAG_VAK_ATTESTATION).bytes(KM_TAG_VAK_CERT, pki.vak_not_ca)
        .bytes(KM_TAG_VAK_KEY_BLOB, kmtest::attestation_key_blob(pki.vak_key));
    EXPECT_EQ(swd_get_rkp_attest_cert_chain(not_ca.get(), pub, &chain), -1000);
    EVP_PKEY_free(pub);
}

}  // namespace
