// Certificate checks of the service key manager: signatures under the built-in authority keys,
// the device root key profile (one row per check), and the small readers its commands use.

#include "cert_factory.h"
#include "common/rk_errors.h"
#include "crypto/x509/cert_attrs.h"
#include "crypto/x509/cert_verify.h"
#include "crypto/x509/drk_profile.h"
#include "crypto/x509/x509_parser.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using rktest::Bytes;
using rktest::DerNode;
using rktest::test_data;

// The UID has five fields split by ':': the prefix, a date of 14 digits, a site code, and two
// fields in the URL-safe base64 alphabet. The fourth one carries '-', '_' and '=', so the good
// case covers the characters beyond letters and digits that this alphabet allows.
const char kGoodSubject[] = "/C=NO/L=Oslo/UID=DRK_V2:20230115120000:OSL:QUJD-_x=:ZGVm/DC=device-42";

// The extnValue contents of the certificate's extension with that object identifier.
Bytes& extension_value(DerNode& cert, const Bytes& oid) {
    // The result is a reference into the tree, so a change through it alters the certificate when
    // the tree is encoded again. back() finds the value with or without the optional critical
    // flag.
    for (DerNode& extension : cert.at({0, 7, 0}).children)
        if (extension.children.at(0).contents == oid) return extension.children.back().contents;
    ADD_FAILURE() << "no such extension";
    // One byte and not empty, because flip_last calls back() on the result, which is undefined for
    // an empty vector. It is static so that the reference stays valid after the return.
    static Bytes none{0};
    return none;
}

class DrkCertTest : public ::testing::Test {
protected:
    // good_ is issued once and shared. Each ParsedCert made from it points into its bytes, so
    // tests that need a damaged certificate work on a copy.
    static void SetUpTestSuite() {
        factory_ = new rktest::CertFactory();
        good_ = factory_->drk(kGoodSubject);
        ASSERT_FALSE(good_.empty());
    }
    static void TearDownTestSuite() { delete factory_; }
    void TearDown() override { rktest::reset_log_ring(); }

    static rktest::CertFactory* factory_;
    static Bytes good_;
};
rktest::CertFactory* DrkCertTest::factory_ = nullptr;
Bytes DrkCertTest::good_;

TEST_F(DrkCertTest, ProfileCertificateVerifiesAndPasses) {
    ParsedCert cert;
    ASSERT_EQ(verifyCertificateWithCA(good_.data(), good_.size(), &cert), RK_OK);
    EXPECT_EQ(cert.certificate.bytes, good_.data());  // the copy still points into the DER
    EXPECT_EQ(cert.notBefore.year, 2023);
    EXPECT_EQ(cert.notAfter.year, 2048);
    EXPECT_EQ(validateDrkCert(&cert), RK_OK);
    EXPECT_EQ(getNextUidToken(), nullptr);  // the cursor does not outlive the check

    char uid[RK_UID_CAPACITY + 1];
    ASSERT_EQ(getCertUid(good_.data(), good_.size(), uid, RK_UID_CAPACITY), RK_OK);
    EXPECT_STREQ(uid, "DRK_V2:20230115120000:OSL:QUJD-_x=:ZGVm");
}

TEST_F(DrkCertTest, UidAndDcTravelAsATlvContainer) {
    // No capacity is passed: length is output only, so the caller's buffer must hold
    // RK_UID_DC_TLV_MAX bytes whatever the certificate contains.
    uint8_t out[RK_UID_DC_TLV_MAX];
    size_t length = 0;
    ASSERT_EQ(getCertUidDcTlv(good_.data(), good_.size(), out, &length), RK_OK);
    const std::string uid = "DRK_V2:20230115120000:OSL:QUJD-_x=:ZGVm";
    const std::string dc = "device-42";
    // Each header is a tag and a two-byte length with the low byte first. With 39 bytes of UID and
    // 9 of DC the container length is 3 + 39 + 3 + 9 = 54, and the whole output is 57 bytes.
    Bytes expected{0xFE, static_cast<uint8_t>(6 + uid.size() + dc.size()), 0x00, 19, static_cast<uint8_t>(uid.size()), 0};
    expected.insert(expected.end(), uid.begin(), uid.end());
    expected.insert(expected.end(), {18, static_cast<uint8_t>(dc.size()), 0});
    expected.insert(expected.end(), dc.begin(), dc.end());
    EXPECT_EQ(Bytes(out, out + length), expected);

    // A subject without DC, and a DC that does not fit its 32 bytes: the code below -14000.
    Bytes noDc = factory_->drk("/C=NO/L=Oslo/UID=DRK_V2:20230115120000:OSL:QUJD:ZGVm");
    platform::log::Capture capture;
    // The attribute error comes back with RK_ERR_CERT_BASE added, and the log shows the sum.
    // validateDrkCert returns the same error without the base, as the row without C in the next
    // test shows.
    EXPECT_EQ(getCertUidDcTlv(noDc.data(), noDc.size(), out, &length), RK_ERR_ATTR_NOT_FOUND + RK_ERR_CERT_BASE);
    EXPECT_TRUE(rktest::logged(capture, "Cannot parce DC at certificate. Error code : -14002"));
    Bytes longDc = factory_->drk("/C=NO/UID=u/DC=" + std::string(33, 'd'));
    EXPECT_EQ(getCertUidDcTlv(longDc.data(), longDc.size(), out, &length), RK_ERR_LENGTH + RK_ERR_CERT_BASE);
    // This is the largest output: 3 bytes for the container, 3 + 128 for the UID and 3 + 32 for
    // the DC make 169. The UID here has no ':' fields at all, so this function does not apply the
    // profile's UID rules.
    Bytes fullDc = factory_->drk("/C=NO/UID=" + std::string(128, 'u') + "/DC=" + std::string(32, 'd'));
    ASSERT_EQ(getCertUidDcTlv(fullDc.data(), fullDc.size(), out, &length), RK_OK);
    EXPECT_EQ(length, RK_UID_DC_TLV_MAX);
}

TEST_F(DrkCertTest, EachProfileCheckRefusesWithItsCodeAndLine) {
    const Bytes kSkiOid = rktest::hex("551d0e");
    const Bytes kAkiOid = rktest::hex("551d23");
    auto flip_last = [](Bytes& bytes) { bytes.back() ^= 1; };
    const std::string cnFirst = "CN=Vorlane DRK Root CA, C=NO, L=Trondheim, OU=Vorlane Device Security";
    // 26 characters up to and including the third ':', then 50 + 1 + 51, make exactly 128. One
    // more 'b' gives the row that exceeds the buffer.
    const std::string uid128 = "DRK_V2:20230115120000:OSL:" + std::string(50, 'A') + ":" + std::string(51, 'b');
    // subject, ext and caCert go to CertFactory::drk. A null edit leaves the certificate as
    // openssl signed it, and an empty line means that no log text is checked.
    struct Row {
        const char* name;
        std::string subject;
        std::string ext;
        std::string caCert;
        std::function<void(DerNode&)> edit;
        int result;
        std::string line;
    };
    const std::string g = kGoodSubject;
    // '+' and '/' carry a backslash in the subjects because openssl reads them as separators
    // there; the log shows them without it. An unmatched site code of three characters is logged
    // and accepted, as ZZZ shows, while ZZZZ is refused, and OSLO is refused once the country is
    // SE.
    const Row rows[] = {
        {"v1 certificate", g, "drk_ext", "ca.pem",
         [](DerNode& t) {
             // Version 1 is expressed by leaving the version out, and extensions belong to version
             // 3, so the last element and the first both go. The parser then reports version 0.
             auto& tbs = t.at({0}).children;
             tbs.pop_back();
             tbs.erase(tbs.begin());
         },
         RK_ERR_CERT_VERSION, "Invalid X.509 version : 0"},
        {"signatureAlgorithm sha1WithRSAEncryption", g, "drk_ext", "ca.pem",
         [](DerNode& t) { t.at({1, 0}).contents = rktest::hex("2a864886f70d010105"); }, RK_ERR_SIGNATURE_OID,
         "Invalid signature oid."},
        {"NULL parameters missing", g, "drk_ext", "ca.pem",
         [](DerNode& t) {
             t.at({0, 2}).children.pop_back();
             t.at({1}).children.pop_back();
         },
         RK_ERR_SIGNATURE_PARAMETERS, "Signature Identifier parameter value is invalid."},
        {"notBefore 29 February 2023", g, "drk_ext", "ca.pem",
         [](DerNode& t) { t.at({0, 4, 0}).contents = rktest::text_bytes("230229000000Z"); }, RK_ERR_CALENDAR_DATE,
         "Failed to verify leap year."},
        {"notBefore 29 February 2024", g, "drk_ext", "ca.pem",
         [](DerNode& t) { t.at({0, 4, 0}).contents = rktest::text_bytes("240229000000Z"); }, RK_OK, ""},
        {"notAfter 30 February 2024", g, "drk_ext", "ca.pem",
         [](DerNode& t) { t.at({0, 4, 1}).contents = rktest::text_bytes("240230000000Z"); }, RK_OK, ""},
        {"issuer with CN first", g, "drk_ext", "ca_cn_first.pem", nullptr, RK_ERR_ISSUER_OR_UID,
         "Invalid issuer : " + std::to_string(cnFirst.size()) + " " + cnFirst},
        {"first-generation prefix", "/C=NO/L=Oslo/UID=DRK_V1:20230115120000:OSL:QUJD:ZGVm", "drk_ext", "ca.pem",
         nullptr, RK_ERR_ISSUER_OR_UID, "Invalid UID prefix : DRK_V1"},
        {"date of 13 characters", "/C=NO/L=Oslo/UID=DRK_V2:2023011512000:OSL:QUJD:ZGVm", "drk_ext", "ca.pem",
         nullptr, RK_ERR_ISSUER_OR_UID, "Invalid date format."},
        {"unmatched site code of 3 characters", "/C=NO/L=Oslo/UID=DRK_V2:20230115120000:ZZZ:QUJD:ZGVm",
         "drk_ext", "ca.pem", nullptr, RK_OK, "Skip to check UID attrs : ZZZ NO Oslo"},
        {"unmatched site code of 4 characters", "/C=NO/L=Oslo/UID=DRK_V2:20230115120000:ZZZZ:QUJD:ZGVm",
         "drk_ext", "ca.pem", nullptr, RK_ERR_ISSUER_OR_UID, "Invalid UID attrs : ZZZZ NO Oslo"},
        {"site code of another country", "/C=SE/L=Oslo/UID=DRK_V2:20230115120000:OSLO:QUJD:ZGVm", "drk_ext",
         "ca.pem", nullptr, RK_ERR_ISSUER_OR_UID, "Invalid UID attrs : OSLO SE Oslo"},
        {"sixth UID field", "/C=NO/L=Oslo/UID=DRK_V2:20230115120000:OSL:QUJD:ZGVm:x", "drk_ext", "ca.pem",
         nullptr, RK_ERR_ISSUER_OR_UID, "Invalid UID format."},
        {"four UID fields", "/C=NO/L=Oslo/UID=DRK_V2:20230115120000:OSL:QUJD", "drk_ext", "ca.pem", nullptr,
         RK_ERR_ISSUER_OR_UID, "Invalid UID format."},
        {"'+' in the fourth field", "/C=NO/L=Oslo/UID=DRK_V2:20230115120000:OSL:ab\\+c:ZGVm", "drk_ext", "ca.pem",
         nullptr, RK_ERR_ISSUER_OR_UID, "Invalid base64 encoding with URL and filename safe alphabet : ab+c"},
        {"'/' in the fifth field", "/C=NO/L=Oslo/UID=DRK_V2:20230115120000:OSL:QUJD:ab\\/c", "drk_ext", "ca.pem",
         nullptr, RK_ERR_ISSUER_OR_UID, "Invalid base64 Encoding with URL and Filename Safe Alphabet : ab/c"},
        {"UID filling its 128 bytes", "/C=NO/L=Oslo/UID=" + uid128, "drk_ext", "ca.pem", nullptr, RK_OK, ""},
        {"UID of 129 bytes", "/C=NO/L=Oslo/UID=" + uid128 + "b", "drk_ext", "ca.pem", nullptr, RK_ERR_LENGTH,
         "Data buffer is too small - 128 129"},
        {"no C", "/L=Oslo/UID=DRK_V2:20230115120000:OSL:QUJD:ZGVm", "drk_ext", "ca.pem", nullptr,
         RK_ERR_ATTR_NOT_FOUND, "Failed to find type 3 in name."},
        {"basicConstraints not critical", g, "drk_noncritical", "ca.pem", nullptr, RK_ERR_EXTENSIONS,
         "Extension field basic constraint critical is invalid. - 0"},
        {"none of the profile extensions", g, "drk_no_profile_ext", "ca.pem", nullptr, RK_ERR_EXTENSIONS,
         "Extension fields are invalid - 8"},
        {"cA not TRUE", g, "drk_ca_false", "ca.pem", nullptr, RK_ERR_EXTENSIONS,
         "Extension field CA is invalid. - 0"},
        {"keyUsage not critical", g, "drk_ku_noncritical", "ca.pem", nullptr, RK_ERR_EXTENSIONS,
         "Extension field key usage critical is invalid. - 0"},
        {"pathLen 1", g, "drk_pathlen1", "ca.pem", nullptr, RK_ERR_EXTENSIONS,
         "Extension field path_len is invalid. - 1"},
        {"keyUsage without cRLSign", g, "drk_no_crlsign", "ca.pem", nullptr, RK_ERR_EXTENSIONS,
         "Extension fields key usage is invalid - 20"},
        {"wrong SKI", g, "drk_ext", "ca.pem", [&](DerNode& t) { flip_last(extension_value(t, kSkiOid)); },
         RK_ERR_EXTENSIONS, "Extension subject key identifier is invalid."},
        {"wrong AKI", g, "drk_ext", "ca.pem", [&](DerNode& t) { flip_last(extension_value(t, kAkiOid)); },
         RK_ERR_EXTENSIONS, "Extension authority key identifier is invalid."},
    };
    for (const Row& row : rows) {
        Bytes der = factory_->drk(row.subject, row.ext, row.caCert);
        ASSERT_FALSE(der.empty()) << row.name;
        if (row.edit) {
            // An edit breaks the authority's signature, so the tree is encoded and signed again
            // with the same key. Otherwise the row would stop at the signature check and never
            // reach the profile rule it is about.
            DerNode tree = rktest::der_parse(der);
            row.edit(tree);
            der = factory_->resign(tree, test_data("test_ca_rsa.pem"));
        }
        ParsedCert cert;
        ASSERT_EQ(verifyCertificateWithCA(der.data(), der.size(), &cert), RK_OK) << row.name;
        // The capture opens after the signature check and anew for each row, so a line found in it
        // comes from this row's validateDrkCert.
        platform::log::Capture capture;
        EXPECT_EQ(validateDrkCert(&cert), row.result) << row.name;
        if (!row.line.empty()) {
            EXPECT_TRUE(rktest::logged(capture, row.line)) << row.name;
        }
    }
    platform::log::Capture capture;
    EXPECT_EQ(validateDrkCert(nullptr), RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture, "validateDrkCert : Invalid agrument."));
}

TEST_F(DrkCertTest, OnlyTheAuthorityOfTheKeyTypeVerifies) {
    platform::log::Capture capture;
    // The TBS is that of the good certificate and the key is RSA too, so only the signer differs.
    // The null third argument shows that a caller may do without the parsed record.
    Bytes other = factory_->resign(rktest::der_parse(good_), test_data("test_server_rsa.pem"));
    EXPECT_EQ(verifyCertificateWithCA(other.data(), other.size(), nullptr), RK_ERR_CERT_NOT_VERIFIED);
    EXPECT_TRUE(rktest::logged(capture, "Verification of certification is failed with error -42."));

    // An EC P-256 certificate under the P-521 authority, and the same bytes under another EC key.
    ASSERT_TRUE(rktest::run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                            factory_->path("leaf_ec.pem")));
    Bytes ec = factory_->issue(factory_->path("leaf_ec.pem"), "/CN=ec leaf", factory_->path("ca_ec.pem"),
                               test_data("test_ca_ec.pem"), "leaf_ext");
    ParsedCert cert;
    ASSERT_EQ(verifyCertificateWithCA(ec.data(), ec.size(), &cert), RK_OK);
    EXPECT_EQ(getCertPublicKeyType(&cert), KEY_TYPE_EC);
    Bytes forged = ec;
    // A P-521 s takes about 66 bytes at the very end, so 40 bytes back lies in its value and not
    // in a header. The DER still parses, and the failure is that of the signature.
    forged[forged.size() - 40] ^= 1;  // inside the ECDSA signature's s
    EXPECT_EQ(verifyCertificateWithCA(forged.data(), forged.size(), nullptr), RK_ERR_CERT_NOT_VERIFIED);

    // The outer length now runs one byte past the buffer. The parser's -5 is returned on top of
    // RK_ERR_CERT_BASE, which keeps a parse failure apart from RK_ERR_CERT_NOT_VERIFIED.
    Bytes truncated(good_.begin(), good_.end() - 1);
    EXPECT_EQ(verifyCertificateWithCA(truncated.data(), truncated.size(), nullptr), RK_ERR_CERT_BASE - 5);
    EXPECT_EQ(verifyCertificateWithCA(nullptr, 10, nullptr), RK_ERR_INVALID_ARGUMENT);
}

TEST_F(DrkCertTest, AuthorityKeysLoadOncePerPointer) {
    platform::log::Capture capture;
    EXPECT_EQ(getCAPublicKey(nullptr, RK_CA_KEY_RSA), RK_ERR_INVALID_ARGUMENT);
    KEY* key = nullptr;
    EXPECT_EQ(getCAPublicKey(&key, RK_SERVER_KEY), RK_ERR_INVALID_ARGUMENT);  // not in this application
    EXPECT_TRUE(rktest::logged(capture, "Unknown key type: 0x100"));
    EXPECT_EQ(key, nullptr);
    ASSERT_EQ(getCAPublicKey(&key, RK_CA_KEY_RSA), RK_OK);
    EXPECT_EQ(KEY_size(key), 256u);
    KEY* kept = key;
    // A pointer that already holds a key is left alone and the call still succeeds, even for
    // another key type, so the RSA key stays in place here. This is why the variable must start as
    // null, and why it is set to null again after KEY_free: otherwise the next call would leave
    // the freed key in it.
    EXPECT_EQ(getCAPublicKey(&key, RK_CA_KEY_EC), RK_OK);
    EXPECT_EQ(key, kept);
    EXPECT_TRUE(rktest::logged(capture, "CA crypto context have been already initialized..."));
    KEY_free(key);
    key = nullptr;
    ASSERT_EQ(getCAPublicKey(&key, RK_CA_KEY_EC), RK_OK);
    // P-521 numbers take up to 66 bytes, 68 with their header. Two make 136, and a SEQUENCE of
    // that size needs a three-byte header, 139 in all.
    EXPECT_EQ(KEY_size(key), 139u);  // largest DER ECDSA signature on P-521
    KEY_free(key);

    ParsedCert cert;
    ASSERT_EQ(x509v3ParseCertificate(good_.data(), good_.size(), &cert), 0);
    key = nullptr;
    ASSERT_EQ(getCAPublicKey(&key, RK_CA_KEY_RSA), RK_OK);
    EXPECT_EQ(verifyCertificateWithKey(good_.data(), good_.size(), key), RK_OK);
    KEY_free(key);
}

TEST_F(DrkCertTest, CertHashFollowsTheSignatureAlgorithm) {
    ParsedCert cert;
    ASSERT_EQ(x509v3ParseCertificate(good_.data(), good_.size(), &cert), 0);
    uint8_t digest[32];
    size_t length = sizeof digest;
    int32_t id = 0;
    ASSERT_EQ(getCertHash(&cert, &id, digest, &length), RK_OK);
    EXPECT_EQ(id, 672);
    EXPECT_EQ(length, 32u);
    factory_->dir().write("tbs_check.der", Bytes(cert.tbs.bytes, cert.tbs.bytes + cert.tbs.length));
    ASSERT_TRUE(rktest::run("openssl dgst -sha256 -binary -out " + factory_->path("tbs_check.sha") + " " +
                            factory_->path("tbs_check.der")));
    EXPECT_EQ(Bytes(digest, digest + 32), factory_->dir().read("tbs_check.sha"));

    length = 31;
    EXPECT_EQ(getCertHash(&cert, &id, digest, &length), RK_ERR_LENGTH);
    // Only the parsed record changes, while the DER keeps its algorithm: getCertHash picks the
    // hash from the record, where the last arc is 11 for SHA-256 and 5 for SHA-1.
    cert.signature.algorithm.arcs[6] = 5;  // sha1WithRSAEncryption
    length = sizeof digest;
    ASSERT_EQ(getCertHash(&cert, &id, digest, &length), RK_OK);
    EXPECT_EQ(id, 64);
    EXPECT_EQ(length, 20u);
    cert.signature.algorithm.arcs[6] = 12;  // sha384WithRSAEncryption
    platform::log::Capture capture;
    EXPECT_EQ(getCertHash(&cert, &id, digest, &length), RK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(id, RK_ERR_SIGNATURE_PARAMETERS);
    EXPECT_TRUE(rktest::logged(capture, "Invalid Oid : 1"));
    EXPECT_TRUE(rktest::logged(capture, "getCertHash: unknown signature algorithm"));
}

TEST(CertAttrsTest, CalendarAndAlphabetChecks) {
    struct Date {
        uint16_t year;
        uint8_t month, day;
        int valid;
    };
    // 1900 divides by 100 but not by 400, so it has no 29 February; 2000 divides by 400 and has
    // one.
    const Date dates[] = {{2023, 2, 29, 0}, {2024, 2, 29, 1}, {1900, 2, 29, 0}, {2000, 2, 29, 1},
                          {2023, 2, 30, 0}, {2024, 2, 30, 1}, {2023, 3, 31, 1}, {2023, 2, 28, 1}};
    for (const Date& d : dates) {
        X509Time time{};
        time.year = d.year;
        time.month = d.month;
        time.day = d.day;
        EXPECT_EQ(isValidateLeapYear(&time), d.valid) << d.year << "-" << int(d.month) << "-" << int(d.day);
    }
    EXPECT_EQ(isValidateLeapYear(nullptr), 0);
    EXPECT_EQ(isEncodedSafeB64("AZaz09-_="), 1);
    EXPECT_EQ(isEncodedSafeB64(""), 1);
    EXPECT_EQ(isEncodedSafeB64("ab+c"), 0);
    EXPECT_EQ(isEncodedSafeB64("ab/c"), 0);
    EXPECT_EQ(isEncodedSafeB64("a b"), 0);
    EXPECT_EQ(isEncodedSafeB64(nullptr), 0);
}

TEST(CertAttrsTest, NameAttributeFillsItsCapacityAndStaysText) {
    const char value[] = "12345678";
    X509Name name{};
    name.attributes[name.count++] = X509NameAttribute{X509_ATTR_C, reinterpret_cast<const uint8_t*>(value), 8};
    char out[RK_COUNTRY_CAPACITY + 1];
    // The capacity leaves out the last byte, which the caller zeroes itself. The value fills all
    // eight others, and the 'x' filling would show up in the comparison if fewer were copied.
    memset(out, 'x', sizeof out);
    out[RK_COUNTRY_CAPACITY] = '\0';
    ASSERT_EQ(getX509NameAttr(&name, X509_ATTR_C, out, RK_COUNTRY_CAPACITY), RK_OK);
    EXPECT_STREQ(out, "12345678");
    EXPECT_EQ(getX509NameAttr(&name, X509_ATTR_C, out, 7), RK_ERR_LENGTH);
    EXPECT_EQ(getX509NameAttr(&name, X509_ATTR_L, out, 8), RK_ERR_ATTR_NOT_FOUND);
    EXPECT_EQ(getX509NameAttr(nullptr, X509_ATTR_C, out, 8), RK_ERR_INVALID_ARGUMENT);

    char uid[] = "a:bc::d";
    rkSetUidCursor(uid);
    EXPECT_STREQ(getNextUidToken(), "a");
    EXPECT_STREQ(getNextUidToken(), "bc");
    // Two colons in a row give an empty token instead of being skipped as strtok would do, so an
    // empty UID field still counts as a field.
    EXPECT_STREQ(getNextUidToken(), "");
    EXPECT_STREQ(getNextUidToken(), "d");
    EXPECT_EQ(getNextUidToken(), nullptr);
    rkSetUidCursor(nullptr);
    EXPECT_EQ(getNextUidToken(), nullptr);
}

}  // namespace
