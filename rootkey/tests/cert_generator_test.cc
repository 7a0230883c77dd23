// The service certificate as the generator writes it under an RSA and an EC device root key:
// fields, extensions, validity, the UID rule, and each request attribute accepted or refused.
// Device root key certificates come from the test authority; openssl cross-checks the results.

#include "cert_factory.h"
#include "common/rk_errors.h"
#include "crypto/key.h"
#include "crypto/x509/cert_attr_subst.h"
#include "crypto/x509/cert_generator.h"
#include "crypto/x509/cert_verify.h"
#include "crypto/x509/x509_parser.h"
#include "skm_test_util.h"

#include <muraven/device.h>
#include <platform/log_capture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

namespace {

using rktest::Bytes;
using rktest::DerNode;
using rktest::hex;

constexpr uint32_t kTestBits = 1024;  // the generator does not care; small keys keep the suite quick

// The caller owns the returned key and releases it with KEY_free. A failed generation records a
// test failure but does not leave the function, so the key is returned all the same.
KEY* generated(uint32_t type) {
    KEY* key = KEY_new(type);
    KeyGenParams params{kTestBits, 65537};
    EXPECT_EQ(KEY_generate(key, &params), RK_OK);
    return key;
}

Bytes public_der(const KEY* key) {
    Bytes der(1024);
    size_t length = der.size();
    EXPECT_EQ(KEY_buildPublicKey(key, der.data(), &length), RK_OK);
    der.resize(length);
    return der;
}

// The struct starts zeroed because the copies below do not guarantee a terminator: strncpy stops
// at SERVICE_NAME_MAX_LENGTH characters and memcpy takes at most SERVICE_UID_PART_SIZE bytes of
// each part. A longer argument is cut without an error.
ServiceKeyInfo service(const char* name, const char* part1 = "", const char* part2 = "") {
    ServiceKeyInfo info{};
    std::strncpy(info.serviceName, name, SERVICE_NAME_MAX_LENGTH);
    std::memcpy(info.uidPart1, part1, strnlen(part1, SERVICE_UID_PART_SIZE));
    std::memcpy(info.uidPart2, part2, strnlen(part2, SERVICE_UID_PART_SIZE));
    return info;
}

// The extension with that object identifier: {critical, value}; value empty when absent.
std::pair<bool, Bytes> extension(const Bytes& cert, const Bytes& oid) {
    // The path {0, 7, 0} is the TBS, the extensions wrapper and the list inside it. The 7 counts
    // version, serial, signature algorithm, issuer, validity, subject and public key as 0 to 6, so
    // it holds only for a certificate that writes its version and carries no unique identifiers.
    DerNode tree = rktest::der_parse(cert);
    for (DerNode& ext : tree.at({0, 7, 0}).children) {
        if (ext.children.at(0).contents != oid) continue;
        // DER leaves out a critical flag that is FALSE, so an extension has two children without
        // the flag and three with it. The value is taken from the back for the same reason.
        bool critical = ext.children.size() == 3 && ext.children.at(1).contents == Bytes{0xFF};
        return {critical, ext.children.back().contents};
    }
    return {false, {}};
}

const Bytes kKeyUsageOid = hex("551d0f");
const Bytes kAuthorityKeyIdOid = hex("551d23");
const Bytes kBasicConstraintsOid = hex("551d13");
const Bytes kSubjectAltNameOid = hex("551d11");

// The device root keys and their certificates, made once for the suite.
enum Drk { kRsa, kEc, kNoSki, kNoUid, kExtraNames, kLeapDay, kFrom2045, kFirstGeneration, kDrkCount };

class CertGeneratorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        muraven::device::reset();
        dir_ = new rktest::ScratchDir();
        rsa_ = generated(KEY_TYPE_RSA);
        ec_ = generated(KEY_TYPE_EC);
        subjectRsa_ = generated(KEY_TYPE_RSA);
        subjectEc_ = generated(KEY_TYPE_EC);
        const Bytes rsa = public_der(rsa_);
        const Bytes ec = public_der(ec_);
        // One slot for each enumerator before kDrkCount, so a Drk value indexes requests, certs_
        // and parsed_ alike. Each slot starts as a plain RSA request, and the lines below change
        // only what the case is about.
        std::vector<rktest::DrkRequest> requests(kDrkCount);
        for (auto& r : requests) {
            r.spki = rsa;
            r.subject = rktest::drk_subject(rktest::kDrkUid);
        }
        requests[kEc].spki = ec;
        requests[kNoSki].profile = "no_ski";
        requests[kNoUid].subject = {{"C", "NO"}, {"L", "Oslo"}, {"DC", "device-42"}};
        // Attributes the name record does not keep (serialNumber) or keeps in another string
        // type (O as a PrintableString): the issuer must still be the DRK's subject exactly.
        requests[kExtraNames].subject = {{"C", "NO"},
                                         {"serialNumber", "SN-0042"},
                                         {"O_printable", "Vorlane"},
                                         {"UID", rktest::kDrkUid},
                                         {"DC", "device-42"}};
        // Twelve years after 29 February 2020 is 2032, a leap year again, so an expected end on 28
        // February shows that the day is lowered by rule and not because the date would be
        // missing.
        requests[kLeapDay].notBefore = "20200229000000";
        requests[kFrom2045].notBefore = "20450615083000";
        requests[kFrom2045].notAfter = "20600101000000";
        requests[kFirstGeneration].subject = rktest::drk_subject("PHN-P:12345678:AB:CD:87654321:ROOT");
        // The ParsedCert records point into the DER bytes they were parsed from, so certs_ must
        // keep its buffers for as long as parsed_ is used. Assigning to it or resizing one of its
        // elements later would leave parsed_ dangling.
        certs_ = rktest::issue_drk_certificates(*dir_, requests);
        for (size_t i = 0; i < certs_.size(); ++i) {
            ASSERT_FALSE(certs_[i].empty()) << i;
            ASSERT_EQ(x509v3ParseCertificate(certs_[i].data(), certs_[i].size(), &parsed_[i]), 0) << i;
        }
    }
    static void TearDownTestSuite() {
        for (KEY* key : {rsa_, ec_, subjectRsa_, subjectEc_}) KEY_free(key);
        delete dir_;
    }
    // The attribute table is global and stores pointers to the caller's bytes. Clearing it before
    // each test gives the generator its defaults, and clearing it afterwards keeps a pointer to a
    // finished test's local buffer from reaching the next one.
    void SetUp() override { clearAttrSubst(); }
    void TearDown() override {
        clearAttrSubst();
        rktest::reset_log_ring();
    }

    // A certificate from the DRK; the result code in *result.
    static Bytes generate(Drk drk, const ServiceKeyInfo& info, int* result, KEY* subject = nullptr) {
        // The signer has to match the key in the DRK certificate: ec_ for kEc and rsa_ for the
        // other cases, as SetUpTestSuite arranges them. On an error the returned vector is empty,
        // so a caller that ignores *result gets no half-written bytes.
        Bytes out(2048);
        size_t length = out.size();
        KEY* signer = drk == kEc ? ec_ : rsa_;
        *result = generateCertificate(out.data(), &length, &info, &parsed_[drk],
                                      subject ? subject : subjectRsa_, signer);
        out.resize(*result == RK_OK ? length : 0);
        return out;
    }

    // openssl accepts the certificate as issued by the DRK certificate.
    static bool openssl_verifies(Drk drk, const Bytes& cert) {
        // Both names are fixed and overwritten on each call. The commands are chained with &&, so
        // a certificate that openssl cannot read fails at its conversion, and verify does not run
        // on a PEM left by an earlier call. -partial_chain lets the DRK certificate act as the
        // trust anchor although it is not self-signed.
        dir_->write("drk.der", certs_[drk]);
        dir_->write("svc.der", cert);
        return rktest::run("openssl x509 -inform DER -in " + dir_->path("drk.der") + " -out " +
                           dir_->path("drk.pem")) &&
               rktest::run("openssl x509 -inform DER -in " + dir_->path("svc.der") + " -out " +
                           dir_->path("svc.pem")) &&
               rktest::run("openssl verify -partial_chain -trusted " + dir_->path("drk.pem") + " " +
                           dir_->path("svc.pem"));
    }

    static rktest::ScratchDir* dir_;
    static KEY* rsa_;
    static KEY* ec_;
    static KEY* subjectRsa_;
    static KEY* subjectEc_;
    static std::vector<Bytes> certs_;
    static ParsedCert parsed_[kDrkCount];
};
rktest::ScratchDir* CertGeneratorTest::dir_ = nullptr;
KEY* CertGeneratorTest::rsa_ = nullptr;
KEY* CertGeneratorTest::ec_ = nullptr;
KEY* CertGeneratorTest::subjectRsa_ = nullptr;
KEY* CertGeneratorTest::subjectEc_ = nullptr;
std::vector<Bytes> CertGeneratorTest::certs_;
ParsedCert CertGeneratorTest::parsed_[kDrkCount];

TEST_F(CertGeneratorTest, ServiceCertificateUnderBothKeyTypes) {
    for (Drk drk : {kRsa, kEc}) {
        SCOPED_TRACE(drk == kRsa ? "RSA DRK" : "EC DRK");
        int result = 0;
        Bytes cert = generate(drk, service("PROV"), &result, subjectEc_);
        ASSERT_EQ(result, RK_OK);
        EXPECT_TRUE(openssl_verifies(drk, cert));
        KEY* signer = drk == kEc ? ec_ : rsa_;
        EXPECT_EQ(verifyCertificateWithKey(cert.data(), cert.size(), signer), RK_OK);

        ParsedCert parsed;
        ASSERT_EQ(x509v3ParseCertificate(cert.data(), cert.size(), &parsed), 0);
        EXPECT_EQ(parsed.version, 2u);
        EXPECT_LE(parsed.serial, 0x7FFFu);
        // Parsed attributes carry a length and no terminator; the zeroed buffer with its one extra
        // byte supplies it. Index 2 relies on the UID being the third attribute of the generated
        // subject.
        char uid[CERT_UID_BUFFER_SIZE + 1] = {};
        std::memcpy(uid, parsed.subject.attributes[2].value, parsed.subject.attributes[2].length);
        EXPECT_STREQ(uid, (std::string(rktest::kDrkUid) + ":PROV").c_str());
        EXPECT_EQ(Bytes(parsed.subjectPublicKeyInfo.bytes,
                        parsed.subjectPublicKeyInfo.bytes + parsed.subjectPublicKeyInfo.length),
                  public_der(subjectEc_));
        // Issuer: the DRK's subject, byte for byte.
        DerNode service = rktest::der_parse(cert);
        DerNode drkTree = rktest::der_parse(certs_[drk]);
        EXPECT_EQ(rktest::der_encode(service.at({0, 3})), rktest::der_encode(drkTree.at({0, 5})));
        // Signature algorithm inside and outside the TBS: sha256WithRSAEncryption with NULL, or
        // ecdsa-with-SHA256 without parameters.
        const Bytes algorithm =
            drk == kRsa ? hex("300d06092a864886f70d01010b0500") : hex("300a06082a8648ce3d040302");
        EXPECT_EQ(rktest::der_encode(service.at({0, 2})), algorithm);
        EXPECT_EQ(rktest::der_encode(service.at({1})), algorithm);

        // In 03 02 04 f0 the third byte says that four low bits are unused, and f0 sets the first
        // four usages: digitalSignature, nonRepudiation, keyEncipherment and dataEncipherment.
        // This is what the generator writes when no ATTR_KEY_USAGE is set.
        EXPECT_EQ(extension(cert, kKeyUsageOid), std::make_pair(true, hex("030204f0")));
        EXPECT_EQ(extension(cert, kBasicConstraintsOid), std::make_pair(false, hex("3003010100")));
        Bytes keyId(parsed_[drk].subjectKeyIdentifier.bytes,
                    parsed_[drk].subjectKeyIdentifier.bytes + parsed_[drk].subjectKeyIdentifier.length);
        // 0x14 is a key identifier of 20 bytes under context tag 0x80, and 0x16 = 22 adds its two
        // header bytes. The prefix fits only an identifier of that length.
        Bytes aki = hex("30168014");
        aki.insert(aki.end(), keyId.begin(), keyId.end());
        EXPECT_EQ(extension(cert, kAuthorityKeyIdOid), std::make_pair(false, aki));
        EXPECT_TRUE(extension(cert, kSubjectAltNameOid).second.empty());
    }
}

// Twelve years on from the DRK's notBefore, on a day every month has; from 2050 on the years
// are four digits.
TEST_F(CertGeneratorTest, ValidityFollowsTheDrk) {
    // Each expected string is a whole DER element. 17 0d is a UTCTime of 13 characters with a
    // two-digit year, 18 0f a GeneralizedTime of 15 with four digits. Traced: 31 January 2019
    // gives 28 January 2031 and 29 February 2020 gives 28 February 2032, while 15 June 2045 keeps
    // its day in 2057.
    const struct {
        Drk drk;
        const char* notBefore;
        const char* notAfter;
    } cases[] = {
        {kRsa, "170d3139303133313132303030305a",
         "170d3331303132383132303030305a"},  // 190131120000Z, 310128120000Z
        {kLeapDay, "170d3230303232393030303030305a", "170d3332303232383030303030305a"},  // 200229.., 320228..
        {kFrom2045, "170d3435303631353038333030305a",
         "180f32303537303631353038333030305a"},  // 450615.., 20570615..
    };
    for (const auto& c : cases) {
        int result = 0;
        Bytes cert = generate(c.drk, service("WALLET"), &result);
        ASSERT_EQ(result, RK_OK) << c.notAfter;
        // This must be held by value: at() returns a reference into the temporary tree, which is
        // gone at the end of the statement.
        DerNode validity = rktest::der_parse(cert).at({0, 4});
        EXPECT_EQ(rktest::to_hex(rktest::der_encode(validity.children.at(0))), c.notBefore);
        EXPECT_EQ(rktest::to_hex(rktest::der_encode(validity.children.at(1))), c.notAfter);
    }
    int result = 0;
    dir_->write("late.der", generate(kFrom2045, service("WALLET"), &result));
    ASSERT_TRUE(rktest::run("(openssl x509 -inform DER -in " + dir_->path("late.der") +
                            " -noout -enddate > " + dir_->path("late.txt") + ")"));
    EXPECT_EQ(dir_->read("late.txt"), rktest::text_bytes("notAfter=Jun 15 08:30:00 2057 GMT\n"));
}

// openssl matches issuer and subject names when it builds the chain, so a dropped serialNumber
// would break the verification. A changed string type could pass there, which is why the encoded
// names are compared too.
TEST_F(CertGeneratorTest, IssuerKeepsNameAttributesTheParserDrops) {
    int result = 0;
    Bytes cert = generate(kExtraNames, service("AUTH"), &result);
    ASSERT_EQ(result, RK_OK);
    DerNode service = rktest::der_parse(cert);
    DerNode drk = rktest::der_parse(certs_[kExtraNames]);
    EXPECT_EQ(rktest::der_encode(service.at({0, 3})), rktest::der_encode(drk.at({0, 5})));
    EXPECT_TRUE(openssl_verifies(kExtraNames, cert));
}

TEST_F(CertGeneratorTest, RefusedDrks) {
    // The capture has to exist before the calls whose lines it is asked for. A DRK without a key
    // identifier is refused because the service certificate's authority key identifier is taken
    // from it. A missing UID fails inside generateUid, and the generator then adds a line of its
    // own with the error code.
    platform::log::Capture capture;
    int result = 0;
    generate(kNoSki, service("WALLET"), &result);
    EXPECT_EQ(result, RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture, "No subject key identifier."));
    generate(kNoUid, service("WALLET"), &result);
    EXPECT_EQ(result, RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture, "generateUid : Invalid argument."));
    EXPECT_TRUE(rktest::logged(capture, "Failed to make Uid with error -12002."));
}

// The rules below need no device root key, so they do not pay for the suite's certificates.
TEST(CertUidTest, UidRule) {
    const std::string v2 = "DRK_V2:x";
    const std::string part32(32, 'p');
    struct Case {
        std::string uid;
        const char* name;
        std::string part1;
        std::string part2;
        int result;
        std::string expected;
    };
    // The DRK_V2 form appends ':' and the name and ignores both parts. A UID of 6 + 112 = 118
    // characters passes, giving 125 with ":VESTRA", and 119 is refused. The PHN form replaces a
    // trailing ROOT by the name and the parts: PHNROOT gives PHNAUTH:a:b. There the incoming UID
    // is what counts: 57 characters pass with a result of 94, while 58 fail although the result
    // would be only 64. PHN-P-1 has the prefix but no ROOT.
    const Case cases[] = {
        {v2, "PROV", "a", "b", RK_OK, v2 + ":PROV"},
        {"DRK_V2" + std::string(112, 'u'), "VESTRA", "", "", RK_OK,
         "DRK_V2" + std::string(112, 'u') + ":VESTRA"},
        {"DRK_V2" + std::string(113, 'u'), "VESTRA", "", "", RK_ERR_LENGTH, ""},
        {"PHN" + std::string(50, '1') + "ROOT", "WALLET", part32, "q", RK_OK,
         "PHN" + std::string(50, '1') + "WALLET:" + part32 + ":q"},
        {"PHN" + std::string(51, '1') + "ROOT", "WALLET", "a", "b", RK_ERR_LENGTH, ""},
        {"PHNROOT", "AUTH", "a", "b", RK_OK, "PHNAUTH:a:b"},
        {"PHN-P-1", "AUTH", "a", "b", RK_ERR_INVALID_ARGUMENT, ""},  // neither generation
        {"", "AUTH", "a", "b", RK_ERR_INVALID_ARGUMENT, ""},
    };
    for (const Case& c : cases) {
        ServiceKeyInfo info = service(c.name, c.part1.c_str(), c.part2.c_str());
        const char* out = nullptr;
        size_t length = 0;
        int result =
            generateUid(reinterpret_cast<const uint8_t*>(c.uid.data()), c.uid.size(), &info, &out, &length);
        EXPECT_EQ(result, c.result) << c.uid;
        // The text is read only on success, as out may still be null after a refusal. The length
        // excludes the terminator, which must nevertheless be there for callers that treat the
        // result as a C string.
        if (result == RK_OK) {
            EXPECT_EQ(std::string(out, length), c.expected);
            EXPECT_EQ(out[length], '\0');
        }
    }
}

TEST(CertAttrSubstTest, ExponentAttribute) {
    // Among these rows only an INTEGER holding 3 selects exponent 3; the others give 65537 without
    // an error. They cover another value (5), five content bytes, a wrong tag, an element cut off
    // after its length, and an empty slot.
    const struct {
        const char* der;
        uint32_t exponent;
    } cases[] = {
        {"020103", 3},     {"020105", 65537}, {"0203010001", 65537}, {"020500ffffffff", 65537},
        {"040103", 65537}, {"0201", 65537},   {"", 65537},
    };
    for (const auto& c : cases) {
        Bytes value = hex(c.der);
        clearAttrSubst();
        if (!value.empty()) {
            ASSERT_EQ(setAttrSubst(ATTR_EXPONENT, value.data(), static_cast<uint32_t>(value.size())), RK_OK);
        }
        EXPECT_EQ(getTlvExponent(), c.exponent) << c.der;
    }
}

TEST(CertAttrSubstTest, AttributeTableAndItsParser) {
    clearAttrSubst();
    EXPECT_EQ(setAttrSubst(2, hex("00").data(), 1), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(getAttrSubstPtr(30), nullptr);
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(getAttrSubst(ATTR_KEY_USAGE, &value, &length), RK_ERR_INVALID_ARGUMENT);  // empty slot
    // Tags 1, 3, 5, 6 and 29 are read; 7 only through setAttrSubst.
    Bytes attrs = rktest::tlv_request(
        {{1, hex("020103")}, {7, hex("3000")}, {6, rktest::text_bytes("Q")}, {29, hex("3000")}});
    ASSERT_EQ(parseAttrs(attrs.data(), attrs.size()), RK_OK);
    EXPECT_EQ(getAttrSubst(ATTR_EXPONENT, &value, &length), RK_OK);
    // Six header bytes come before the first value. As the table keeps this address, attrs has to
    // outlive each use of the table, which is cleared before the function ends.
    EXPECT_EQ(value, attrs.data() + 6);  // a pointer into the request, not a copy
    EXPECT_EQ(getAttrSubstPtr(ATTR_EXT_KEY_USAGE)->value, nullptr);
    EXPECT_EQ(getAttrSubstPtr(ATTR_SIGN_ALGORITHM)->value, nullptr);
    EXPECT_NE(getAttrSubstPtr(ATTR_SUBJECT_ALT_NAME)->value, nullptr);
    clearAttrSubst();
    EXPECT_EQ(getAttrSubstPtr(ATTR_DN_QUALIFIER)->value, nullptr);
}

// Each attribute the request supplies is written only as one complete element of its kind.
TEST_F(CertGeneratorTest, RequestAttributes) {
    const Bytes sha1Rsa = hex("06092a864886f70d010105");
    const Bytes sha256Rsa = hex("06092a864886f70d01010b");
    const Bytes ecdsa256 = hex("300a06082a8648ce3d040302");
    using Check = std::function<void(const Bytes&)>;
    // The returned check keeps its own copy of the expected bytes, as it is called after this
    // lambda has returned. The attribute supplies the bare identifier and the generator wraps it:
    // 11 bytes plus a two-byte NULL make 30 0d under RSA, and 10 bytes without parameters make 30
    // 0a under EC.
    auto algorithm_is = [](const Bytes& expected) {
        return Check([expected](const Bytes& cert) {
            DerNode tree = rktest::der_parse(cert);
            EXPECT_EQ(rktest::der_encode(tree.at({0, 2})), expected);
        });
    };
    struct Case {
        const char* what;
        Drk drk;
        uint32_t type;
        Bytes value;
        int result;
        Check check;
    };
    // The malformed values each break one rule. 03 81 02 07 80 spells a length of 2 in long form,
    // 03 02 08 80 claims 8 unused bits where at most 7 are possible, 03 00 lacks the unused-bits
    // byte, and 30 05 82 01 61 promises five bytes but has three. Under EC a request for an RSA
    // algorithm still gives ecdsa-with-SHA256.
    const Case cases[] = {
        {"sha1 under RSA", kRsa, ATTR_SIGN_ALGORITHM, sha1Rsa, RK_OK,
         algorithm_is(hex("300d06092a864886f70d0101050500"))},
        {"sha1 under EC", kEc, ATTR_SIGN_ALGORITHM, sha1Rsa, RK_OK, algorithm_is(ecdsa256)},
        {"sha256 under EC", kEc, ATTR_SIGN_ALGORITHM, sha256Rsa, RK_OK, algorithm_is(ecdsa256)},
        {"ecdsa under EC", kEc, ATTR_SIGN_ALGORITHM, hex("06082a8648ce3d040302"), RK_OK,
         algorithm_is(ecdsa256)},
        {"algorithm not an OID", kRsa, ATTR_SIGN_ALGORITHM, hex("0403010203"), RK_ERR_SIGN_ALGORITHM,
         nullptr},
        {"algorithm with a byte after it", kRsa, ATTR_SIGN_ALGORITHM, hex("06092a864886f70d01010500"),
         RK_ERR_SIGN_ALGORITHM, nullptr},
        {"key usage", kRsa, ATTR_KEY_USAGE, hex("03020780"), RK_OK,
         [](const Bytes& cert) {
             EXPECT_EQ(extension(cert, kKeyUsageOid), std::make_pair(true, hex("03020780")));
         }},
        {"key usage not a BIT STRING", kRsa, ATTR_KEY_USAGE, hex("04020780"), RK_ERR_INVALID_ARGUMENT,
         nullptr},
        {"key usage with a byte after it", kRsa, ATTR_KEY_USAGE, hex("0302078000"), RK_ERR_INVALID_ARGUMENT,
         nullptr},
        {"key usage with a long-form length", kRsa, ATTR_KEY_USAGE, hex("0381020780"),
         RK_ERR_INVALID_ARGUMENT, nullptr},
        {"key usage without contents", kRsa, ATTR_KEY_USAGE, hex("0300"), RK_ERR_INVALID_ARGUMENT, nullptr},
        {"key usage with 8 unused bits", kRsa, ATTR_KEY_USAGE, hex("03020880"), RK_ERR_INVALID_ARGUMENT,
         nullptr},
        {"alternative name", kRsa, ATTR_SUBJECT_ALT_NAME, hex("300c820a6465766963652e6f7267"), RK_OK,
         [](const Bytes& cert) {
             EXPECT_EQ(extension(cert, kSubjectAltNameOid),
                       std::make_pair(false, hex("300c820a6465766963652e6f7267")));
         }},
        {"alternative name with a zero byte", kRsa, ATTR_SUBJECT_ALT_NAME, hex("3003820100"),
         RK_ERR_INVALID_ARGUMENT, nullptr},
        {"alternative name not a SEQUENCE", kRsa, ATTR_SUBJECT_ALT_NAME, hex("3103820161"),
         RK_ERR_INVALID_ARGUMENT, nullptr},
        {"alternative name with a byte after it", kRsa, ATTR_SUBJECT_ALT_NAME, hex("300382016100"),
         RK_ERR_INVALID_ARGUMENT, nullptr},
        {"alternative name running past its value", kRsa, ATTR_SUBJECT_ALT_NAME, hex("3005820161"),
         RK_ERR_INVALID_ARGUMENT, nullptr},
        {"dnQualifier", kRsa, ATTR_DN_QUALIFIER, rktest::text_bytes("Q1"), RK_OK,
         [](const Bytes& cert) {
             ParsedCert parsed;
             ASSERT_EQ(x509v3ParseCertificate(cert.data(), cert.size(), &parsed), 0);
             const X509NameAttribute& last = parsed.subject.attributes[parsed.subject.count - 1];
             EXPECT_EQ(last.type, X509_ATTR_DNQ);
             EXPECT_EQ(Bytes(last.value, last.value + last.length), rktest::text_bytes("Q1"));
         }},
        {"dnQualifier with a zero byte", kRsa, ATTR_DN_QUALIFIER, hex("410042"), RK_ERR_INVALID_ARGUMENT,
         nullptr},
        {"extended key usage", kRsa, ATTR_EXT_KEY_USAGE, hex("300a06082b06010505070302"), RK_OK, nullptr},
        {"extended key usage not a SEQUENCE", kRsa, ATTR_EXT_KEY_USAGE, hex("06082b06010505070302"),
         RK_ERR_INVALID_ARGUMENT, nullptr},
    };
    for (const Case& c : cases) {
        clearAttrSubst();
        // Setting succeeds even for malformed values, since their shape is checked only when
        // generateCertificate uses them. The table points into cases, which outlives the loop, and
        // the clear above keeps one row's attribute out of the next.
        ASSERT_EQ(setAttrSubst(c.type, c.value.data(), static_cast<uint32_t>(c.value.size())), RK_OK);
        int result = 0;
        Bytes cert = generate(c.drk, service("WALLET"), &result);
        EXPECT_EQ(result, c.result) << c.what;
        if (result != RK_OK) continue;
        EXPECT_EQ(verifyCertificateWithKey(cert.data(), cert.size(), c.drk == kEc ? ec_ : rsa_), RK_OK)
            << c.what;
        if (c.check) c.check(cert);
    }
}

TEST_F(CertGeneratorTest, FirstGenerationUidTakesTheRequestParts) {
    int result = 0;
    // The DRK's UID ends in ROOT, so that word gives way to the service name and both parts
    // follow, unlike under a DRK_V2 subject, where the parts are ignored.
    Bytes cert = generate(kFirstGeneration, service("BACKUP", "part-one", "part-two"), &result);
    ASSERT_EQ(result, RK_OK);
    char uid[CERT_UID_BUFFER_SIZE + 1] = {};
    ParsedCert parsed;
    ASSERT_EQ(x509v3ParseCertificate(cert.data(), cert.size(), &parsed), 0);
    std::memcpy(uid, parsed.subject.attributes[2].value, parsed.subject.attributes[2].length);
    EXPECT_STREQ(uid, "PHN-P:12345678:AB:CD:87654321:BACKUP:part-one:part-two");
}

}  // namespace
