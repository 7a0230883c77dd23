// Attestation certificates end to end: each signing mode, the key-description record checked
// with the openssl command line, the certificate shell rules and the remote-provisioning chain.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <muraven/device.h>
#include <platform/log_capture.h>
#include <teeq_ext.h>

#include <cstring>

#include "attestation/km_attest_cert.h"
#include "attestation/km_attest_keys.h"
#include "attestation/km_key_attest.h"
#include "attestation/km_rkp_chain.h"
#include "params/km_params.h"
#include "provisioning/km_cert_ext_values.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "tee/tz_keys.h"
#include "tests/support/attest_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::ParamSet;

// KeyMint purpose values. They appear in two places with different effect: among a key's
// characteristics they say what the key may do, and among the request's parameters they take part
// in choosing how the certificate is signed when there is no challenge.
constexpr uint32_t kSign = 2;
constexpr uint32_t kDecrypt = 1;
constexpr uint32_t kAttestKey = 7;

// Builds the text that openssl prints for repeated bytes: "C5" with n = 3 gives "C5C5C5".
std::string hex_run(const std::string& byte, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) out += byte;
    return out;
}

// Returns a certificate that the caller frees, or null if the bytes do not parse. The local
// pointer is there because d2i_X509 advances what it is given.
X509* parse_cert(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// The type must fit the encoded key, or the result is null. The caller frees the key.
EVP_PKEY* parse_key(const Bytes& der, int type) {
    const unsigned char* p = der.data();
    return d2i_PrivateKey(type, nullptr, &p, static_cast<long>(der.size()));
}

// One attestation: the request's key and parameters, and what came back.
struct Attestation {
    int result = 0;
    Bytes cert;
    uint32_t algorithm = 0;
    // Neither 0 nor 1, the two values the tests expect, so a field that was not filled in cannot
    // pass for an answer. The certificate, algorithm and this value are set only when the result
    // is 0.
    uint64_t tak = 99;
};

// The tests follow one path. key_chars() describes a key, the support code seals it into a blob,
// challenge() fills the request's parameters, attest() runs the request, and description() decodes
// the record from the certificate that came back. Tests alter the characteristics or parameters
// between these steps to reach a particular rule.
class KmAttestation : public kmtest::KmAttestDevice {
protected:

    // Characteristics of an EC P-256 or RSA key that may sign.
    static km_stack* key_chars(uint32_t algorithm, uint32_t size, std::initializer_list<uint32_t> purposes = {kSign}) {
        ParamSet chars;
        // Digest 4 is SHA-256 in KeyMint; algorithm 3 is EC and 1 is RSA.
        chars.u32(KM_TAG_ALGORITHM, algorithm).u32(KM_TAG_KEY_SIZE, size).u32(KM_TAG_DIGEST, 4);
        for (uint32_t p : purposes) chars.u32(KM_TAG_PURPOSE, p);
        // An EC key is given curve 1, P-256, whatever its size. A test that wants the curve
        // derived from the size must delete this tag first.
        if (algorithm == 3) chars.u32(KM_TAG_EC_CURVE, 1);
        if (algorithm == 1) chars.u64(KM_TAG_RSA_PUBLIC_EXPONENT, 65537);
        chars.u64(KM_TAG_CREATION_DATETIME, 1700000000000ull);
        // Ownership leaves the set here. The tests pass the stack on to key_blob() and do not free
        // it themselves.
        return chars.release();
    }

    // Attestation parameters with a challenge, an application id and the factory credentials.
    static void challenge(ParamSet& par, size_t len = 16) {
        // The repeated byte C5 is what the record test later looks for in the dump. The
        // application id goes with the challenge because a challenge without one is refused with
        // -65.
        par.bytes(KM_TAG_ATTESTATION_CHALLENGE, Bytes(len, 0xC5)).text(KM_TAG_ATTESTATION_APPLICATION_ID, "com.test.app");
        kmtest::add_factory_credentials(par);
    }

    // Calls the attestation function directly and not through the command, since only this way can
    // a private key be passed for self-signing. The parameters are released into the request, so a
    // ParamSet serves for one call and each attestation needs a new one.
    static Attestation attest(const Bytes& blob, ParamSet& par, EVP_PKEY* own_key = nullptr) {
        KM_INDATA* in = kmtest::new_request(14);
        in->key = km_set_ASN1_OCTET_STRING(blob.data(), blob.size());
        // The new request already has a parameter set, which would leak if it were merely
        // overwritten.
        km_param_set_free(in->par);
        in->par = par.release();
        KM_OUTDATA* out = KM_OUTDATA_new();
        Attestation a;
        a.result = _swd_key_attest(in, out, own_key);
        // The outputs are read only on success and copied out, since freeing the response takes
        // its buffers along.
        if (a.result == 0) {
            a.cert.assign(out->bin0->data, out->bin0->data + out->bin0->length);
            a.algorithm = kmtest::u32_of(out->int0);
            km_get_ASN1_INTEGER_u64(out->long0, &a.tak);
        }
        KM_OUTDATA_free(out);
        KM_INDATA_free(in);
        return a;
    }

    // Gives the decoded record, or null if the certificate does not parse or has no such
    // extension. The caller frees it.
    static KM_KEY_DESCRIPTION* description(const Bytes& cert_der) {
        X509* cert = parse_cert(cert_der);
        ASN1_OBJECT* oid = OBJ_txt2obj(KM_KEY_DESCRIPTION_OID, 1);
        // The search starts after position -1, that is, at the first extension; a negative result
        // means not found.
        int at = cert ? X509_get_ext_by_OBJ(cert, oid, -1) : -1;
        KM_KEY_DESCRIPTION* desc = nullptr;
        if (at >= 0) {
            // This pointer belongs to the certificate, so the decoding has to happen before
            // X509_free below.
            ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(X509_get_ext(cert, at));
            desc = d2i_KM_KEY_DESCRIPTION(ASN1_STRING_get0_data(v), static_cast<size_t>(ASN1_STRING_length(v)));
        }
        ASN1_OBJECT_free(oid);
        X509_free(cert);
        return desc;
    }
};

// No vendor issuer is given, so the TAK family signs and the returned value is 1. The record is
// checked twice: in openssl's text output, which is independent of the code under test, and
// through the decoder, which gives access to single fields.
TEST_F(KmAttestation, TakAttestedEcKeyVerifiesAndCarriesItsRecord) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    ParamSet par;
    challenge(par);
    Attestation a = attest(kmtest::key_blob(pki.ec_key, key_chars(3, 256)), par);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.algorithm, 3u);
    EXPECT_EQ(a.tak, 1u);

    // For an EC key the signer is the EC key of the TAK family; the RSA test below uses the other
    // certificate.
    kmtest::Shell verify = kmtest::openssl_verify(a.cert, {pki.tak_ec});
    EXPECT_EQ(verify.status, 0) << verify.out;

    kmtest::Shell record = kmtest::asn1parse_extension(a.cert, KM_KEY_DESCRIPTION_OID);
    ASSERT_EQ(record.status, 0) << record.out;
    const std::string& t = record.out;

    // Versions 200 and security levels 1, the challenge, an empty unique id, then the lists.
    size_t v1 = t.find("INTEGER           :C8");
    // Each search starts at the previous hit, so the fields must appear in this order. A miss
    // yields npos, and searching from npos misses again, so a failure carries through to the last
    // position. C8 is 200 in hexadecimal.
    size_t s1 = t.find("ENUMERATED        :01", v1);
    size_t v2 = t.find("INTEGER           :C8", s1);
    size_t s2 = t.find("ENUMERATED        :01", v2);
    size_t ch = t.find("[HEX DUMP]:" + hex_run("C5", 16), s2);
    ASSERT_NE(v1, std::string::npos) << t;
    EXPECT_NE(s1, std::string::npos);
    EXPECT_NE(v2, std::string::npos);
    EXPECT_NE(s2, std::string::npos);
    EXPECT_NE(ch, std::string::npos) << t;
    // openssl prints nothing after the type for an empty string; the line break right behind the
    // padding is what proves length zero.
    EXPECT_NE(t.find("prim: OCTET STRING      \n", ch), std::string::npos) << "empty unique id\n" << t;
    EXPECT_NE(t.find("cont [ 709 ]"), std::string::npos);  // attestation application id, software list
    // The root of trust in the hardware list: boot key, locked, verified, the real boot digest.
    size_t rot = t.find("cont [ 704 ]");
    ASSERT_NE(rot, std::string::npos);
    size_t key = t.find("[HEX DUMP]:B7B8B9BABBBCBDBEBFC0", rot);
    // DER encodes true as FF, which is printed as 255.
    size_t locked = t.find("BOOLEAN           :255", key);
    // Verified boot state 0 is Verified.
    size_t state = t.find("ENUMERATED        :00", locked);
    // The digest's bytes are 4D, the letter M, and openssl shows printable octet strings as text,
    // hence 32 letters and no hex dump.
    size_t digest = t.find(":" + std::string(32, 'M'), state);
    EXPECT_TRUE(key != std::string::npos && locked != std::string::npos && state != std::string::npos &&
                digest != std::string::npos)
        << t;

    KM_KEY_DESCRIPTION* desc = description(a.cert);
    ASSERT_NE(desc, nullptr);
    EXPECT_EQ(kmtest::u32_of(desc->attestation_version), 200u);
    EXPECT_EQ(kmtest::u32_of(desc->key_mint_version), 200u);
    EXPECT_EQ(desc->attestation_challenge->length, 16u);
    EXPECT_EQ(desc->unique_id->length, 0u);
    KM_AUTH_LIST* tee = desc->tee_enforced;
    EXPECT_EQ(kmtest::u32_of(tee->algorithm), 3u);
    EXPECT_EQ(kmtest::u32_of(tee->ec_curve), 1u);
    ASSERT_NE(tee->root_of_trust, nullptr);
    EXPECT_EQ(tee->root_of_trust->verified_boot_key->data[0], 0xB7);
    EXPECT_EQ(tee->root_of_trust->verified_boot_hash->data[0], 0x4D);  // the real digest
    // The application id and the creation date are claims that the hardware does not enforce, so
    // they belong to the software list.
    ASSERT_NE(desc->software_enforced->attestation_application_id, nullptr);
    EXPECT_NE(desc->software_enforced->creation_date_time, nullptr);
    KM_KEY_DESCRIPTION_free(desc);
}

// The parameters hold the credentials of both TAK keys, and the algorithm of the attested key
// selects the signer: this certificate must verify against the RSA one.
TEST_F(KmAttestation, TakAttestedRsaKeyVerifies) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    ParamSet par;
    challenge(par);
    Attestation a = attest(kmtest::key_blob(pki.rsa_key, key_chars(1, 2048)), par);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.algorithm, 1u);
    kmtest::Shell verify = kmtest::openssl_verify(a.cert, {pki.tak_rsa});
    EXPECT_EQ(verify.status, 0) << verify.out;
    kmtest::Shell record = kmtest::asn1parse_extension(a.cert, KM_KEY_DESCRIPTION_OID);
    EXPECT_EQ(record.status, 0);
    EXPECT_NE(record.out.find("cont [ 200 ]"), std::string::npos) << record.out;  // public exponent
}

// The issuer text begins with "vorlane", which moves the request to the VAK family and makes the
// returned value 0.
TEST_F(KmAttestation, VakAttestedKeyHasKeyIdentifiersAndVendorSubject) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    km_stack* chars = key_chars(3, 256);
    ParamSet par;
    challenge(par);
    // The subject is given as text and split at the comma, with the space after it dropped: two
    // name parts result, CN and O, in the order given.
    par.text(KM_TAG_VENDOR_ISSUER, "vorlane-test").text(KM_TAG_VORLANE_CERTIFICATE_SUBJECT, "CN=Vendor key, O=Lab");
    Attestation a = attest(kmtest::key_blob(pki.ec_key, chars), par);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.tak, 0u);
    kmtest::Shell verify = kmtest::openssl_verify(a.cert, {pki.vak});
    EXPECT_EQ(verify.status, 0) << verify.out;
    X509* cert = parse_cert(a.cert);
    X509* vak = parse_cert(pki.vak);
    const ASN1_OCTET_STRING* akid = X509_get0_authority_key_id(cert);
    ASSERT_NE(akid, nullptr);
    // The authority key id must equal the subject key id of the signing certificate, which is how
    // verifiers match the two.
    EXPECT_EQ(ASN1_OCTET_STRING_cmp(akid, X509_get0_subject_key_id(vak)), 0);
    EXPECT_NE(X509_get0_subject_key_id(cert), nullptr);
    char subject[128];
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof(subject));
    EXPECT_STREQ(subject, "/CN=Vendor key/O=Lab");
    X509_free(vak);
    X509_free(cert);
}

// The extensions are fed from the key's own characteristics, not from the attestation parameters,
// where only the issuer is set.
TEST_F(KmAttestation, VakAttestedKeyCarriesTheTableExtensions) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    km_stack* chars = key_chars(3, 256);
    ParamSet vendor;
    // The "u0_" in front of a package does not reach the certificate: the expected lines have the
    // colon directly before "com.test".
    vendor.text(KM_TAG_VORLANE_CREATOR, "u0_com.test.app")
        .text(KM_TAG_VORLANE_ACCESSORS, "u0_com.test.reader,*")
        .text(KM_TAG_VORLANE_EXTENDED_KEY_USAGE, "clientAuth, 1.3.6.1.5.5.7.3.14")
        .text(KM_TAG_VORLANE_SUBJECT_ALT_NAME, "dNSName=watch.local, iPAddress=10.0.0.1");
    km_add_params(chars, vendor.get());
    ParamSet par;
    challenge(par);
    par.text(KM_TAG_VENDOR_ISSUER, "vorlane-test");
    Attestation a = attest(kmtest::key_blob(pki.ec_key, chars), par);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(a.tak, 0u);
    kmtest::Shell verify = kmtest::openssl_verify(a.cert, {pki.vak});
    EXPECT_EQ(verify.status, 0) << verify.out;

    struct Expected {
        const char* oid;
        std::vector<std::string> lines;
    };
    // The TEE-properties arc is written out: it is wire data that verifiers match on.
    const Expected expected[] = {
        {"1.3.6.1.4.1.32473.11.3.23.7", {":com.test.app", ":com.test.reader", "ENUMERATED        :02"}},
        {"X509v3 Extended Key Usage", {":TLS Web Client Authentication", ":1.3.6.1.5.5.7.3.14"}},
        {"X509v3 Subject Alternative Name", {"cont [ 2 ]", "cont [ 7 ]"}},
        {"X509v3 Key Usage", {"BIT STRING"}},
    };
    // The dump shows that values are present, while the decoding after this loop also checks the
    // number, order and types of the alternative names.
    for (const Expected& e : expected) {
        kmtest::Shell parsed = kmtest::asn1parse_extension(a.cert, e.oid);
        EXPECT_EQ(parsed.status, 0) << e.oid;
        for (const std::string& line : e.lines) EXPECT_NE(parsed.out.find(line), std::string::npos) << parsed.out;
    }
    X509* cert = parse_cert(a.cert);
    ASSERT_NE(cert, nullptr);
    GENERAL_NAMES* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    ASSERT_EQ(sk_GENERAL_NAME_num(names), 2);
    // Types 2 and 7 in the dump, DNS name and IP address, keep the order of the text.
    EXPECT_EQ(sk_GENERAL_NAME_value(names, 0)->type, GEN_DNS);
    EXPECT_EQ(sk_GENERAL_NAME_value(names, 1)->type, GEN_IPADD);
    GENERAL_NAMES_free(names);
    // OpenSSL has no usage bit for the second, numeric purpose, so client authentication is the
    // only bit set although the extension lists two.
    EXPECT_EQ(X509_get_extended_key_usage(cert), static_cast<uint32_t>(XKU_SSL_CLIENT));
    X509_free(cert);
}

// A mismatch of identifiers does not fail the attestation. The certificate is issued and verifies
// in both rounds, and the verdict is put as text into the device field. The serial and IMEI that
// were asked for are present in the record but empty, so their values are not disclosed.
TEST_F(KmAttestation, MakerDeviceIdCheckIsReportedInTheRecord) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    for (bool genuine : {true, false}) {
        km_stack* chars = key_chars(3, 256);
        ParamSet issuer;
        // This issuer is placed among the key's characteristics, unlike the vendor issuer in the
        // tests above.
        issuer.text(KM_TAG_VENDOR_ISSUER, "vorlaneDeviceIds");
        km_add_params(chars, issuer.get());
        Bytes serial = pki.serial;
        // One flipped bit in a single byte is enough for the abnormal verdict.
        if (!genuine) serial[31] ^= 1;
        ParamSet par;
        challenge(par);
        par.bytes(KM_TAG_ATTESTATION_ID_SERIAL, serial).bytes(KM_TAG_ATTESTATION_ID_IMEI, pki.imei);
        Attestation a = attest(kmtest::key_blob(pki.ec_key, chars), par);
        ASSERT_EQ(a.result, 0);
        EXPECT_EQ(a.tak, 0u);
        EXPECT_EQ(kmtest::openssl_verify(a.cert, {pki.vak}).status, 0);
        KM_KEY_DESCRIPTION* desc = description(a.cert);
        ASSERT_NE(desc, nullptr);
        const KM_AUTH_LIST* tee = desc->tee_enforced;
        ASSERT_NE(tee->attestation_id_device, nullptr);
        std::string device(reinterpret_cast<const char*>(tee->attestation_id_device->data), tee->attestation_id_device->length);
        EXPECT_EQ(device, genuine ? "ID_Attestation:OK" : "ID_Attestation:Abnormal");
        ASSERT_NE(tee->attestation_id_serial, nullptr);
        EXPECT_EQ(tee->attestation_id_serial->length, 0u);
        ASSERT_NE(tee->attestation_id_imei, nullptr);
        EXPECT_EQ(tee->attestation_id_imei->length, 0u);
        KM_KEY_DESCRIPTION_free(desc);
    }
}

// In the TAK family, by contrast, a mismatch refuses the request. The stored record says "w1":
// asking for "w1" succeeds and the two bytes appear in the record, asking for "w2" returns -66.
TEST_F(KmAttestation, TakChecksRequestedIdentifiersAgainstTheRecord) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    Bytes record = kmtest::device_ids_record({{0x9000141A, Bytes{'w', '1'}}});
    for (auto [model, result] : {std::pair<Bytes, int>{{'w', '1'}, 0}, {{'w', '2'}, -66}}) {
        ParamSet par;
        challenge(par);
        par.bytes(KM_TAG_DEVICE_IDS, record).bytes(KM_TAG_ATTESTATION_ID_MODEL, model);
        Attestation a = attest(kmtest::key_blob(pki.ec_key, key_chars(3, 256)), par);
        ASSERT_EQ(a.result, result);
        if (result != 0) continue;
        KM_KEY_DESCRIPTION* desc = description(a.cert);
        ASSERT_NE(desc, nullptr);
        ASSERT_NE(desc->tee_enforced->attestation_id_model, nullptr);
        EXPECT_EQ(desc->tee_enforced->attestation_id_model->length, 2u);
        KM_KEY_DESCRIPTION_free(desc);
    }
}

// A compromised device blocks only the VAK family, with -45, and the integrity tag lifts the
// block. The TAK row succeeds without that tag.
TEST_F(KmAttestation, VakRefusedOnACompromisedDeviceUnlessIntegrityIsReported) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    muraven::device::set_flag(TEEQ_IRS_FLAG_COMPROMISED, 1);
    tz_keys_reset_for_testing();
    struct Case {
        bool vak;
        bool integrity_required;
        int result;
    };
    // The flag stays set for all three rows, so the differing results come from the parameters
    // alone.
    for (const Case& c : {Case{true, false, -45}, Case{true, true, 0}, Case{false, false, 0}}) {
        ParamSet par;
        challenge(par);
        if (c.vak) par.text(KM_TAG_VENDOR_ISSUER, "vorlane");
        if (c.integrity_required) par.flag(KM_TAG_VORLANE_INTEGRITY_REQUIRED);
        EXPECT_EQ(attest(kmtest::key_blob(pki.ec_key, key_chars(3, 256)), par).result, c.result)
            << c.vak << c.integrity_required;
    }
}

// The parameters are put together by hand because challenge() always adds an application id, which
// one row must leave out. The longest challenge accepted is 128 bytes; 129 gives -21.
TEST_F(KmAttestation, RequestChecks) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    struct Case {
        const char* what;
        size_t challenge;
        bool app_id;
        uint32_t algorithm;
        int result;
    };
    const Case cases[] = {
        {"128-byte challenge", 128, true, 3, 0},
        {"129-byte challenge", 129, true, 3, -21},
        {"challenge without application id", 16, false, 3, -65},
        {"AES key", 16, true, 32, -5},
    };
    for (const Case& c : cases) {
        ParamSet par;
        par.bytes(KM_TAG_ATTESTATION_CHALLENGE, Bytes(c.challenge, 1));
        if (c.app_id) par.text(KM_TAG_ATTESTATION_APPLICATION_ID, "app");
        kmtest::add_factory_credentials(par);
        km_stack* chars = key_chars(3, 256);
        if (c.algorithm != 3) {
            // Deleted before it is added, so that the characteristics hold a single algorithm. The
            // key inside the blob stays an EC key: the refusal rests on the characteristics.
            km_del_tag(chars, KM_TAG_ALGORITHM);
            km_add_tag(chars, KM_TAG_ALGORITHM, &c.algorithm, 0);
        }
        EXPECT_EQ(attest(kmtest::key_blob(pki.ec_key, chars), par).result, c.result) << c.what;
    }

    ParamSet combined;
    // KeyMint does not let the attest-key purpose be combined with another one. The key itself may
    // only sign here; the pair stands in the request and is refused with -3.
    combined.u32(KM_TAG_PURPOSE, kAttestKey).u32(KM_TAG_PURPOSE, kSign);
    EXPECT_EQ(attest(kmtest::key_blob(pki.ec_key, key_chars(3, 256)), combined).result, -3);
}

// Without a challenge there is no attestation record, and the requested purpose decides the
// signature: a key that signs certifies itself, and one that only decrypts gets a placeholder
// where the signature would be.
TEST_F(KmAttestation, SelfSignedAndPlaceholderSignedWithoutChallenge) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    // The same key as in the blob, so the certificate's public key and the signer belong together.
    EVP_PKEY* own = parse_key(pki.ec_key, EVP_PKEY_EC);
    ParamSet sign;
    sign.u32(KM_TAG_PURPOSE, kSign).u64(KM_TAG_CERTIFICATE_NOT_BEFORE, 0).u64(KM_TAG_CERTIFICATE_NOT_AFTER, 253402300799000ull);
    Attestation a = attest(kmtest::key_blob(pki.ec_key, key_chars(3, 256)), sign, own);
    ASSERT_EQ(a.result, 0);
    X509* cert = parse_cert(a.cert);
    EXPECT_EQ(X509_verify(cert, own), 1);
    // One extension in total means that the key description is absent.
    EXPECT_EQ(X509_get_ext_count(cert), 1);  // keyUsage alone
    EXPECT_EQ(X509_get_ext_by_NID(cert, NID_key_usage, -1), 0);
    char issuer[128];
    X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof(issuer));
    EXPECT_STREQ(issuer, "/CN=Android Keystore Key");
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(cert), 253402300799), 0);
    X509_free(cert);

    // Command 14 has no private key of the key at hand.
    ParamSet sign14;
    sign14.u32(KM_TAG_PURPOSE, kSign).u64(KM_TAG_CERTIFICATE_NOT_BEFORE, 0).u64(KM_TAG_CERTIFICATE_NOT_AFTER, 1000);
    EXPECT_EQ(attest(kmtest::key_blob(pki.ec_key, key_chars(3, 256)), sign14).result, -41);

    ParamSet decrypt;
    decrypt.u32(KM_TAG_PURPOSE, kDecrypt).u64(KM_TAG_CERTIFICATE_NOT_BEFORE, 0).u64(KM_TAG_CERTIFICATE_NOT_AFTER, 1000);
    // An EC key is passed along with an RSA blob, yet it plays no part: the decrypt purpose leads
    // to the placeholder.
    a = attest(kmtest::key_blob(pki.rsa_key, key_chars(1, 2048, {kDecrypt})), decrypt, own);
    ASSERT_EQ(a.result, 0);
    cert = parse_cert(a.cert);
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    // Both pointers lead into the certificate and are valid only until it is freed.
    X509_get0_signature(&sig, &alg, cert);
    EXPECT_EQ(OBJ_obj2nid(alg->algorithm), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
    // The placeholder is a single zero byte, though the algorithm fields still name SHA-256 with
    // RSA in both places.
    ASSERT_EQ(ASN1_STRING_length(sig), 1);
    EXPECT_EQ(ASN1_STRING_get0_data(sig)[0], 0);
    EXPECT_EQ(kmtest::asn1parse_extension(a.cert, KM_KEY_DESCRIPTION_OID).status, 1);  // no record
    X509_free(cert);
    EVP_PKEY_free(own);
}

// A key supplied by the caller signs in place of the factory keys, although challenge() has put
// those into the request as well. Its characteristics must carry the attest-key purpose: the same
// EC key with the sign purpose is refused with -3.
TEST_F(KmAttestation, CallerAttestationKeySigns) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    Bytes issuer_der = kmtest::der_name({{"CN", "Caller CA"}});

    struct Case {
        const Bytes* key;
        uint32_t algorithm;
        uint32_t curve;
        uint32_t purpose;
        int type;
        int result;
    };
    const Case cases[] = {
        {&pki.caller_key, 3, 1, kAttestKey, EVP_PKEY_EC, 0},
        {&pki.ed25519_key, 3, 4, kAttestKey, EVP_PKEY_ED25519, 0},  // signs without digest
        {&pki.caller_key, 3, 1, kSign, EVP_PKEY_EC, -3},
    };
    for (const Case& c : cases) {
        ParamSet attest_chars;
        // Curve 4 is Curve25519 in KeyMint, used here with an Ed25519 key.
        attest_chars.u32(KM_TAG_ALGORITHM, c.algorithm).u32(KM_TAG_EC_CURVE, c.curve).u32(KM_TAG_PURPOSE, c.purpose);
        ParamSet par;
        challenge(par);
        par.bytes(KM_TAG_ATTESTATION_KEY_BLOB, kmtest::key_blob(*c.key, attest_chars.release()))
            .bytes(KM_TAG_ATTESTATION_KEY_ISSUER_SUBJECT, issuer_der)
            .u64(KM_TAG_CERTIFICATE_NOT_BEFORE, 1700000000000ull)
            .u64(KM_TAG_CERTIFICATE_NOT_AFTER, 1800000000000ull);
        Attestation a = attest(kmtest::key_blob(pki.ec_key, key_chars(3, 256)), par);
        ASSERT_EQ(a.result, c.result);
        if (c.result != 0) continue;
        // The returned value is 1 here too, so it does not tell a caller's key from a factory TAK
        // key.
        EXPECT_EQ(a.tak, 1u);
        X509* cert = parse_cert(a.cert);
        EVP_PKEY* signer = parse_key(*c.key, c.type);
        // Verifying with the caller's own key is what shows that no factory key signed.
        EXPECT_EQ(X509_verify(cert, signer), 1);
        char name[64];
        X509_NAME_oneline(X509_get_issuer_name(cert), name, sizeof(name));
        EXPECT_STREQ(name, "/CN=Caller CA");
        EVP_PKEY_free(signer);
        X509_free(cert);
    }
}

// The id is stable within one period and changes with the next, or when a reset is reported. The
// requests show this from outside; the direct calls at the end then tie the value to the function
// that computes it.
TEST_F(KmAttestation, UniqueIdFollowsPeriodApplicationAndReset) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    auto unique_id = [&](uint64_t created, bool reset) {
        km_stack* chars = key_chars(3, 256);
        // key_chars() has already put in a fixed creation date, which has to go before the one
        // under test is added.
        km_del_tag(chars, KM_TAG_CREATION_DATETIME);
        uint8_t yes = 1;
        km_add_tag(chars, KM_TAG_CREATION_DATETIME, &created, 0);
        km_add_tag(chars, KM_TAG_INCLUDE_UNIQUE_ID, &yes, 0);
        ParamSet par;
        challenge(par);
        if (reset) par.flag(KM_TAG_RESET_SINCE_ID_ROTATION);
        Attestation a = attest(kmtest::key_blob(pki.ec_key, chars), par);
        KM_KEY_DESCRIPTION* desc = description(a.cert);
        // A failed attestation yields an empty id, which the length check on the first one
        // catches.
        Bytes id = desc ? Bytes(desc->unique_id->data, desc->unique_id->data + desc->unique_id->length) : Bytes{};
        KM_KEY_DESCRIPTION_free(desc);
        return id;
    };
    // Thirty days in milliseconds: 30 * 86400000. The creation time is divided by it, so 40
    // periods and one millisecond short of 41 both give 40, while 41 full periods give 41.
    const uint64_t period = 2592000000ull;
    Bytes first = unique_id(40 * period, false);
    ASSERT_EQ(first.size(), 16u);
    EXPECT_EQ(unique_id(41 * period - 1, false), first);
    EXPECT_NE(unique_id(41 * period, false), first);
    EXPECT_NE(unique_id(40 * period, true), first);

    // The message: period (8, little-endian), application id, reset count, 32 zeros.
    uint8_t a[16], b[16];
    ASSERT_EQ(calculate_unique_id(40 * period, nullptr, 0, 0, a), 0);
    // The direct call has no application id and still matches, although the request carried an
    // attestation application id: that one does not enter the message.
    EXPECT_EQ(Bytes(a, a + 16), first);
    // A single byte of application id is enough to change the result.
    ASSERT_EQ(calculate_unique_id(40 * period, reinterpret_cast<const uint8_t*>("x"), 1, 0, b), 0);
    EXPECT_NE(Bytes(a, a + 16), Bytes(b, b + 16));
}

// If the curve tag is missing, the key size stands in for it: 384 gives curve 2, P-384, while 192
// has no supported curve and returns -21.
TEST_F(KmAttestation, EcCurveFromKeySize) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    for (auto [size, result] : {std::pair<uint32_t, int>{384, 0}, {192, -21}}) {
        km_stack* chars = key_chars(3, size);
        km_del_tag(chars, KM_TAG_EC_CURVE);
        ParamSet par;
        challenge(par);
        // The blob holds the same P-256 key in both rounds, so the curve in the record comes from
        // the characteristics and not from the key.
        Attestation a = attest(kmtest::key_blob(pki.ec_key, chars), par);
        ASSERT_EQ(a.result, result) << size;
        if (result != 0) continue;
        KM_KEY_DESCRIPTION* desc = description(a.cert);
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(kmtest::u32_of(desc->tee_enforced->ec_curve), 2u);
        KM_KEY_DESCRIPTION_free(desc);
    }
}

// The other tests call the attestation function directly; this one sends the request through the
// command entry, to show that command 14 leads there and that certificate and algorithm come back
// in the same output fields.
TEST_F(KmAttestation, CommandFourteenIsServed) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    KM_INDATA* in = kmtest::new_request(14);
    Bytes blob = kmtest::key_blob(pki.ec_key, key_chars(3, 256));
    in->key = km_set_ASN1_OCTET_STRING(blob.data(), blob.size());
    ParamSet par;
    challenge(par);
    in->par = par.release();
    KM_OUTDATA* out = nullptr;
    ASSERT_EQ(run(in, &out), 0);
    ASSERT_NE(out->bin0, nullptr);
    Bytes cert(out->bin0->data, out->bin0->data + out->bin0->length);
    EXPECT_EQ(kmtest::openssl_verify(cert, {pki.tak_ec}).status, 0);
    EXPECT_EQ(kmtest::u32_of(out->int0), 3u);
    // Only the response is freed here; the request was handed to run().
    KM_OUTDATA_free(out);
}

}  // namespace
