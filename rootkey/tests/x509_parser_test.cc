// The X.509 parser against certificates made by the openssl command line, one table of single
// byte edits of a good certificate with the code each must give, and the name printer and
// compare utilities.

#include "cert_factory.h"
#include "crypto/x509/x509_names.h"
#include "crypto/x509/x509_parser.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using rktest::Bytes;
using rktest::DerNode;
using rktest::der_constructed;
using rktest::der_primitive;
using rktest::hex;
using rktest::test_data;

// The array starts uninitialised, so the result relies on the printer to terminate it. A pair that
// does not fit is left out whole, so a name too long for 256 bytes would come back shorter and not
// as an error.
std::string name_text(const X509Name& name) {
    char text[256];
    x509v3NameToString(&name, text, sizeof text);
    return text;
}

// A byte reference is a pointer and a length into the certificate with no terminator, so the
// length must be passed on.
std::string ref_text(const X509ByteRef& ref) { return std::string(reinterpret_cast<const char*>(ref.bytes), ref.length); }

// A dot goes before each arc except the first: arcs 1, 2, 3 give "1.2.3".
std::string oid_text(const Asn1Oid& oid) {
    std::string text;
    for (uint32_t i = 0; i < oid.count; ++i) text += (i ? "." : "") + std::to_string(oid.arcs[i]);
    return text;
}

// Builds one Extension: a SEQUENCE of the OID, an optional BOOLEAN and the value inside an OCTET
// STRING. withBoolean is separate from the boolean itself because a missing critical field and a
// written FALSE are different encodings, and the parser answers them differently.
DerNode extension(const Bytes& oid, bool withBoolean, uint8_t boolean, const Bytes& value) {
    std::vector<DerNode> fields{der_primitive(0x06, oid)};
    if (withBoolean) fields.push_back(der_primitive(0x01, {boolean}));
    fields.push_back(der_primitive(0x04, value));
    return der_constructed(0x30, fields);
}

// Certificates shared by the tests of this file: a v3 RSA leaf with every extension the
// parser reads, and a v1 EC certificate.
class X509ParserTest : public ::testing::Test {
protected:
    // gtest calls this once, before the first test of the suite, without a fixture object, which
    // is why the members are static. The tests share the results, so a test that needs a changed
    // certificate must edit a copy.
    static void SetUpTestSuite() {
        factory_ = new rktest::CertFactory();
        ASSERT_TRUE(rktest::run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                                factory_->path("leaf_ec.pem")));
        // drk.pem is the subject's key, and the first test compares its exported public half with
        // the parsed one. The subject has five attributes, the e-mail address among them.
        rsa_ = factory_->issue(factory_->path("drk.pem"),
                               "/C=NO/ST=Trondelag/O=Vorlane/CN=leaf/emailAddress=leaf@example.org",
                               factory_->path("ca.pem"), test_data("test_ca_rsa.pem"), "all_ext");
        ec_ = factory_->issue(factory_->path("leaf_ec.pem"), "/CN=ec leaf", factory_->path("ca_ec.pem"),
                              test_data("test_ca_ec.pem"), "");
        ASSERT_FALSE(rsa_.empty());
        ASSERT_FALSE(ec_.empty());
    }
    static void TearDownTestSuite() { delete factory_; }
    void TearDown() override { rktest::reset_log_ring(); }

    static rktest::CertFactory* factory_;
    static Bytes rsa_;
    static Bytes ec_;
};
rktest::CertFactory* X509ParserTest::factory_ = nullptr;
Bytes X509ParserTest::rsa_;
Bytes X509ParserTest::ec_;

TEST_F(X509ParserTest, V3CertificateReadsAsOpensslMadeIt) {
    Bytes der = rsa_;
    der.insert(der.end(), {0xDE, 0xAD, 0xBE});  // trailing bytes are not the parser's business
    ParsedCert cert;
    ASSERT_EQ(x509v3ParseCertificate(der.data(), der.size(), &cert), 0);
    // The encoding holds the version number minus one, so 2 means v3.
    EXPECT_EQ(cert.version, 2u);
    EXPECT_EQ(cert.serial, 0x22334455u);  // low 32 bits of 0x1122334455
    EXPECT_EQ(oid_text(cert.signature.algorithm), "1.2.840.113549.1.1.11");
    // Zero means that parameters are present with an empty body, which is the NULL of RSA
    // identifiers. The EC test expects -1 where the parameters are absent.
    EXPECT_EQ(cert.signature.parameterLength, 0);
    EXPECT_EQ(oid_text(cert.signatureAlgorithm.algorithm), "1.2.840.113549.1.1.11");
    EXPECT_EQ(name_text(cert.issuer), "C=NO, L=Trondheim, OU=Vorlane Device Security, CN=Vorlane DRK Root CA");
    EXPECT_EQ(name_text(cert.subject), "C=NO, ST=Trondelag, O=Vorlane, CN=leaf/emailAddress=leaf@example.org");
    // C, ST, O and CN are counted. The e-mail address is kept in a field of its own, which is also
    // why the printer sets it apart with a slash.
    EXPECT_EQ(cert.subject.count, 4u);
    // closingZ points at the Z itself, the thirteenth character of the two-digit-year form
    // YYMMDDHHMMSSZ, so it equals text + 12.
    EXPECT_EQ(cert.notAfter.text + 13, cert.notAfter.closingZ + 1);

    // 0x7D is 1111101 in binary: seven flags with only bit 1 clear.
    EXPECT_EQ(cert.extensionFlags, 0x7Du);  // all but pathLenConstraint
    // The critical field keeps the content byte of the DER BOOLEAN, and DER writes TRUE as 0xFF.
    EXPECT_EQ(cert.basicConstraintsCritical, 0xFFu);
    EXPECT_EQ(cert.cA, 0u);  // CA:FALSE is the empty SEQUENCE
    EXPECT_EQ(cert.keyUsageCritical, 0xFFu);
    // Bit n of the BIT STRING ends up at 1 << n, which gives 1 + 4 = 5. DER counts from the top
    // bit, so the encoded octet for the same usage is 0xA0 and the parser has to turn the order
    // round.
    EXPECT_EQ(cert.keyUsage, 0x05u);  // digitalSignature (0) and keyEncipherment (2)
    // Alternative names are filed inside the name they belong to: those of the subject in
    // cert.subject, those of the issuer in cert.issuer.
    EXPECT_EQ(ref_text(cert.subject.rfc822Name), "device@example.org");
    EXPECT_EQ(ref_text(cert.subject.dnsName), "device.example.org");
    EXPECT_EQ(ref_text(cert.subject.uniformResourceIdentifier), "https://example.org/d");
    EXPECT_EQ(Bytes(cert.subject.ipAddress.bytes, cert.subject.ipAddress.bytes + cert.subject.ipAddress.length),
              hex("0a010203"));
    EXPECT_EQ(oid_text(cert.subject.registeredId), "1.2.3.4");
    EXPECT_EQ(ref_text(cert.issuer.dnsName), "ca.example.org");

    // What openssl shows: the key identifiers, the public key and the signed bytes.
    factory_->dir().write("rsa.der", rsa_);
    ASSERT_TRUE(rktest::run("openssl x509 -inform DER -in " + factory_->path("rsa.der") +
                            " -noout -ext subjectKeyIdentifier,authorityKeyIdentifier | tee " + factory_->path("ids.txt")));
    Bytes idsText = factory_->dir().read("ids.txt");
    std::string ids(idsText.begin(), idsText.end());
    Bytes ski(cert.subjectKeyIdentifier.bytes, cert.subjectKeyIdentifier.bytes + cert.subjectKeyIdentifier.length);
    Bytes aki(cert.authorityKeyIdentifier.bytes, cert.authorityKeyIdentifier.bytes + cert.authorityKeyIdentifier.length);
    // openssl prints key identifiers as upper-case pairs joined by colons. Each byte adds a pair
    // and a colon, and the last colon is cut off, so the text can be searched for in the openssl
    // output.
    auto colon_hex = [](const Bytes& b) {
        std::string s;
        for (uint8_t x : b) {
            char piece[4];
            snprintf(piece, sizeof piece, "%02X:", x);
            s += piece;
        }
        return s.substr(0, s.size() - 1);
    };
    EXPECT_NE(ids.find(colon_hex(ski)), std::string::npos) << ids;
    EXPECT_NE(ids.find(colon_hex(aki)), std::string::npos) << ids;
    // The DER public key file is a complete SubjectPublicKeyInfo, so the comparison requires the
    // parsed reference to include the outer tag and length.
    ASSERT_TRUE(rktest::run("openssl pkey -in " + factory_->path("drk.pem") + " -pubout -outform DER -out " +
                            factory_->path("drk_pub.der")));
    Bytes spki(cert.subjectPublicKeyInfo.bytes, cert.subjectPublicKeyInfo.bytes + cert.subjectPublicKeyInfo.length);
    EXPECT_EQ(spki, factory_->dir().read("drk_pub.der"));
    // The references point into der and nothing is copied, so the buffer must outlive the parsed
    // certificate. The length stops at the end of the SEQUENCE, without the three bytes added
    // above.
    EXPECT_EQ(cert.certificate.bytes, der.data());
    EXPECT_EQ(cert.certificate.length, rsa_.size());
    // The expected bytes are the certificate's first child encoded with its own header, because
    // the signature covers the tag and length of tbsCertificate too.
    EXPECT_EQ(Bytes(cert.tbs.bytes, cert.tbs.bytes + cert.tbs.length), rktest::der_encode(rktest::der_parse(rsa_).at({0})));
    // A 2048-bit RSA signature has 256 bytes, so the unused-bits octet in front of it is not
    // counted.
    EXPECT_EQ(cert.signatureValue.length, 256u);
}

TEST_F(X509ParserTest, V1EcCertificateHasNoExtensionsAndANamedCurve) {
    ParsedCert cert;
    ASSERT_EQ(x509v3ParseCertificate(ec_.data(), ec_.size(), &cert), 0);
    EXPECT_EQ(cert.version, 0u);
    EXPECT_EQ(cert.extensionFlags, 0u);
    EXPECT_EQ(oid_text(cert.publicKeyAlgorithm.algorithm), "1.2.840.10045.2.1");
    // A named curve is an OID, which the parser keeps in parameterOid, while parameterLength stays
    // at -1.
    EXPECT_EQ(oid_text(cert.publicKeyAlgorithm.parameterOid), "1.2.840.10045.3.1.7");
    EXPECT_EQ(cert.publicKeyAlgorithm.parameterLength, -1);
    EXPECT_EQ(oid_text(cert.signature.algorithm), "1.2.840.10045.4.3.2");
    EXPECT_EQ(cert.signature.parameterLength, -1);  // ECDSA identifiers carry no parameters
    // An uncompressed P-256 point is the marker byte 0x04 and two 32-byte coordinates: 1 + 32 + 32
    // = 65.
    ASSERT_EQ(cert.publicKey.length, 65u);
    EXPECT_EQ(cert.publicKey.bytes[0], 0x04);
    EXPECT_EQ(name_text(cert.issuer), "C=NO, CN=Vorlane EC Root CA");
}

TEST_F(X509ParserTest, TimesReadTwoAndFourDigitYears) {
    struct Case {
        uint8_t tag;
        const char* text;
        int result;
        uint16_t year;
    };
    // Two-digit years turn at 50: 49 is 2049 and 50 is 1950. The failing rows have one digit too
    // few, a letter among the digits, no closing Z, a two-digit year under the four-digit tag, and
    // a tag that is no time at all.
    const Case cases[] = {
        {0x17, "490101000000Z", 0, 2049},      {0x17, "500101000000Z", 0, 1950},
        {0x18, "20500229235958Z", 0, 2050},    {0x17, "49010100000Z", -13, 0},
        {0x17, "4901010000a0Z", -13, 0},       {0x17, "4901010000000", -13, 0},
        {0x18, "490101000000Z", -13, 0},       {0x04, "490101000000Z", -13, 0},
    };
    for (const Case& c : cases) {
        DerNode tree = rktest::der_parse(rsa_);
        // The path leads from the certificate to tbsCertificate (0), validity (4) and notBefore
        // (0). The children of tbsCertificate here are version, serial, signature, issuer,
        // validity, subject, public key and extensions, numbered 0 to 7.
        tree.at({0, 4, 0}) = der_primitive(c.tag, rktest::text_bytes(c.text));
        Bytes der = rktest::der_encode(tree);
        ParsedCert cert;
        // An edited certificate no longer matches its signature, yet the valid rows expect 0: the
        // parser reads the structure and does not verify.
        EXPECT_EQ(x509v3ParseCertificate(der.data(), der.size(), &cert), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(cert.notBefore.year, c.year) << c.text;
        }
    }
    DerNode tree = rktest::der_parse(rsa_);
    // 2050 is not a leap year, so this date does not exist in the calendar, and parsing still has
    // to succeed.
    tree.at({0, 4, 0}) = der_primitive(0x18, rktest::text_bytes("20500229235958Z"));
    Bytes der = rktest::der_encode(tree);
    ParsedCert cert;
    ASSERT_EQ(x509v3ParseCertificate(der.data(), der.size(), &cert), 0);
    EXPECT_EQ(cert.notBefore.month, 2);
    EXPECT_EQ(cert.notBefore.day, 29);  // ranges are the profile check's business
    EXPECT_EQ(cert.notBefore.hour, 23);
    EXPECT_EQ(cert.notBefore.minute, 59);
    EXPECT_EQ(cert.notBefore.second, 58);
}

TEST_F(X509ParserTest, EachMalformedFieldGivesItsCode) {
    const Bytes kUnknownOid = hex("2a0304");       // 1.2.3.4
    const Bytes kPoliciesOid = hex("551d20");      // 2.5.29.32
    const Bytes kSkiOid = hex("551d0e");           // 2.5.29.14
    // This is a well-formed policy list with anyPolicy as its only entry, so the row that uses it
    // can fail only because the extension is marked critical.
    const Bytes kAnyPolicy = hex("30083006 0604551d2000");
    // Builds one relative name: a SET holding a SEQUENCE of the commonName OID and a UTF8String.
    // Taking a std::string lets a value contain a zero byte.
    auto cn = [](const std::string& value) {
        return der_constructed(0x31, {der_constructed(0x30, {der_primitive(0x06, hex("550403")),
                                                             der_primitive(0x0C, rktest::text_bytes(value))})});
    };
    // Child 7 of tbsCertificate is the tagged wrapper and its child 0 the list of extensions. The
    // return type is spelled out because plain auto would return a copy, and a push_back would
    // then leave the tree unchanged.
    auto extensions = [](DerNode& t) -> std::vector<DerNode>& { return t.at({0, 7, 0}).children; };
    struct Row {
        const char* name;
        std::function<void(DerNode&)> edit;
        int result;
        const char* logLine;
    };
    // The code mostly tells which field was being read, not what was wrong with it: the same wrong
    // tag 0x31 gives -3 on the certificate, -11 on an algorithm identifier and -12 on the issuer.
    // A code can also occur in more than one place, so the row name is what identifies a failure.
    const Row rows[] = {
        {"certificate not a SEQUENCE", [](DerNode& t) { t.tag = 0x31; }, -3, nullptr},
        {"tbsCertificate not a SEQUENCE", [](DerNode& t) { t.at({0}).tag = 0x31; }, -3, nullptr},
        {"version 3", [](DerNode& t) { t.at({0, 0, 0}).contents = {3}; }, -9, nullptr},
        {"version of two bytes", [](DerNode& t) { t.at({0, 0, 0}).contents = {0, 2}; }, -9, nullptr},
        {"v2 with extensions", [](DerNode& t) { t.at({0, 0, 0}).contents = {1}; }, -15, nullptr},
        {"serial not an INTEGER", [](DerNode& t) { t.at({0, 1}).tag = 0x04; }, -10, nullptr},
        {"signature identifier not a SEQUENCE", [](DerNode& t) { t.at({0, 2}).tag = 0x31; }, -11, nullptr},
        {"issuer not a SEQUENCE", [](DerNode& t) { t.at({0, 3}).tag = 0x31; }, -12, nullptr},
        {"20 attributes",
         [&](DerNode& t) {
             // The subject already has four counted attributes, so 16 more reach 20, the most that
             // is accepted. Its e-mail address does not count towards the limit.
             for (int i = 0; i < 16; ++i) t.at({0, 5}).children.push_back(cn("x"));
         },
         0, nullptr},
        {"21 attributes",
         [&](DerNode& t) {
             // 4 + 17 = 21, one more than the parser takes.
             for (int i = 0; i < 17; ++i) t.at({0, 5}).children.push_back(cn("x"));
         },
         -12, nullptr},
        {"embedded zero byte", [&](DerNode& t) { t.at({0, 5}).children.push_back(cn(std::string("le\0af", 5))); },
         -12, nullptr},
        {"validity with one time", [](DerNode& t) { t.at({0, 4}).children.pop_back(); }, -13, nullptr},
        {"empty public key bits", [](DerNode& t) { t.at({0, 6, 1}).contents.clear(); }, -14, nullptr},
        {"unknown critical extension",
         [&](DerNode& t) { extensions(t).push_back(extension(kUnknownOid, true, 0xFF, hex("0500"))); }, -15,
         "X509: Unknown critical extension 1.2.3.4"},
        {"unknown extension not critical",
         [&](DerNode& t) { extensions(t).push_back(extension(kUnknownOid, false, 0, hex("0500"))); }, 0, nullptr},
        {"critical field written out as FALSE",
         [&](DerNode& t) { extensions(t).push_back(extension(kSkiOid, true, 0x00, hex("0401aa"))); }, -15, nullptr},
        {"critical certificatePolicies",
         [&](DerNode& t) { extensions(t).push_back(extension(kPoliciesOid, true, 0xFF, kAnyPolicy)); }, -15,
         "X509: Unknown critical extension 2.5.29.32"},
        {"universal element after the public key",
         [](DerNode& t) {
             auto& tbs = t.at({0}).children;
             // Position 7 lies between the public key and the extensions, where only
             // context-tagged fields may follow, and the INTEGER has a universal tag.
             tbs.insert(tbs.begin() + 7, der_primitive(0x02, {1}));
         },
         -5, nullptr},
        {"universal element after issuerUniqueID",
         [](DerNode& t) {
             auto& tbs = t.at({0}).children;
             tbs.insert(tbs.begin() + 7, der_primitive(0x02, {1}));
             // Both inserts use position 7, so the later one lands in front: issuerUniqueID comes
             // first and the INTEGER after it. The contents are a zero unused-bits octet and one
             // data byte.
             tbs.insert(tbs.begin() + 7, der_primitive(0x81, {0, 1}));
         },
         -10, nullptr},
        {"signatureAlgorithm not a SEQUENCE", [](DerNode& t) { t.at({1}).tag = 0x31; }, -11, "X509 : -1"},
        {"signatureValue not a BIT STRING", [](DerNode& t) { t.at({2}).tag = 0x04; }, -4, nullptr},
        {"empty signatureValue", [](DerNode& t) { t.at({2}).contents.clear(); }, -5, nullptr},
        {"unused bits 1 in the signature", [](DerNode& t) { t.at({2}).contents[0] = 1; }, -6, nullptr},
    };
    for (const Row& row : rows) {
        // Each row parses the good certificate anew, so edits do not add up from row to row.
        DerNode tree = rktest::der_parse(rsa_);
        row.edit(tree);
        Bytes der = rktest::der_encode(tree);
        // The capture belongs to one row, so a line logged for an earlier row cannot satisfy this
        // one.
        platform::log::Capture capture;
        ParsedCert cert;
        EXPECT_EQ(x509v3ParseCertificate(der.data(), der.size(), &cert), row.result) << row.name;
        if (row.logLine != nullptr) {
            EXPECT_TRUE(rktest::logged(capture, row.logLine)) << row.name;
        }
    }
    // A SEQUENCE that runs past the buffer, and no buffer at all.
    ParsedCert cert;
    // Without its last byte, the outer SEQUENCE claims one byte more than the buffer holds.
    EXPECT_EQ(x509v3ParseCertificate(rsa_.data(), rsa_.size() - 1, &cert), -5);
    EXPECT_EQ(x509v3ParseCertificate(rsa_.data(), 0, &cert), -2);
    EXPECT_EQ(x509v3ParseCertificate(rsa_.data(), rsa_.size(), nullptr), -2);
}

// The name stores pointers to the given strings and does not copy them, so they must outlive it;
// string literals do. The e-mail address goes into its own field, as it does in a parsed name.
X509Name name_of(std::initializer_list<std::pair<uint32_t, const char*>> attributes, const char* email = nullptr) {
    X509Name name{};
    for (const auto& [type, value] : attributes)
        name.attributes[name.count++] =
            X509NameAttribute{type, reinterpret_cast<const uint8_t*>(value), static_cast<uint32_t>(strlen(value))};
    if (email != nullptr)
        name.emailAddress = X509ByteRef{reinterpret_cast<const uint8_t*>(email), static_cast<uint32_t>(strlen(email))};
    return name;
}

TEST(X509NameTest, PrinterStopsBeforeAPairThatDoesNotFit) {
    struct Case {
        X509Name name;
        size_t capacity;
        const char* text;
    };
    // In the third row "C=NO" takes 4 characters and ", L=Trondheim" another 13, which with the
    // terminator needs 18 bytes where 10 are given, so the second pair is dropped whole. In the
    // last row type 0 prints as [N/A] and the unlisted type 42 as a question mark.
    const Case cases[] = {
        {name_of({}, "a@b.org"), 64, "/emailAddress=a@b.org"},
        {name_of({{X509_ATTR_C, "NO"}, {X509_ATTR_L, "Trondheim"}}), 64, "C=NO, L=Trondheim"},
        {name_of({{X509_ATTR_C, "NO"}, {X509_ATTR_L, "Trondheim"}}), 10, "C=NO"},
        {name_of({{0, "a"}, {42, "b"}, {X509_ATTR_DNQ, "q"}}), 64, "[N/A]=a, ?=b, DNQ=q"},
    };
    for (const Case& c : cases) {
        char text[64];
        // The fill leaves no zero byte in the array, so the string comparison works only if the
        // printer terminates its text.
        memset(text, 'x', sizeof text);
        x509v3NameToString(&c.name, text, c.capacity);
        EXPECT_STREQ(text, c.text);
    }
    char untouched = 'x';
    X509Name name = name_of({{X509_ATTR_C, "NO"}});
    // With no capacity there is no room even for a terminator, so the byte must stay as it was.
    x509v3NameToString(&name, &untouched, 0);
    EXPECT_EQ(untouched, 'x');
}

TEST(X509NameTest, CompareIgnoresSurroundingBlanksAndCase) {
    X509Name a = name_of({{X509_ATTR_CN, " Root CA\t"}}, "ca@x.org");
    X509Name b = name_of({{X509_ATTR_CN, "root ca"}}, "CA@X.ORG");
    EXPECT_EQ(x509_name_compare(&a, &b), 0);
    X509Name longer = name_of({{X509_ATTR_CN, "root cas"}}, "ca@x.org");
    // A value that goes on after a common beginning sorts later, and swapping the arguments turns
    // the sign round.
    EXPECT_EQ(x509_name_compare(&a, &longer), -1);
    EXPECT_EQ(x509_name_compare(&longer, &a), 1);
    X509Name two = name_of({{X509_ATTR_C, "NO"}, {X509_ATTR_CN, "root ca"}});
    EXPECT_EQ(x509_name_compare(&a, &two), -1);
    // The value and the e-mail address match that of the first name, so the attribute type alone
    // must make the two unequal.
    X509Name otherType = name_of({{X509_ATTR_O, "root ca"}}, "ca@x.org");
    EXPECT_EQ(x509_name_compare(&a, &otherType), -1);
    // A missing name sorts before a present one, and two missing names are equal.
    EXPECT_EQ(x509_name_compare(nullptr, &a), -1);
    EXPECT_EQ(x509_name_compare(&a, nullptr), 1);
    EXPECT_EQ(x509_name_compare(nullptr, nullptr), 0);
}

TEST(X509NameTest, ListUtilitiesFindBySubjectAndClear) {
    // Value initialisation makes both next pointers null, which gives the list built below its
    // end.
    ParsedCert first{}, second{};
    first.subject = name_of({{X509_ATTR_CN, "a"}});
    first.issuer = name_of({{X509_ATTR_CN, "root"}});
    second.subject = name_of({{X509_ATTR_CN, "root"}});
    second.issuer = second.subject;
    first.next = &second;
    // The capitals show that the search uses the comparison that ignores case, not a match of
    // bytes. The first entry has another subject, so the walk must follow next to reach the
    // second.
    X509Name root = name_of({{X509_ATTR_CN, "ROOT"}});
    EXPECT_EQ(x509_cert_find_by_subject(&first, &root), &second);
    EXPECT_EQ(x509_cert_is_self_signed(&first), 0);
    // These certificates have no key or signature, so the answer rests on subject and issuer being
    // equal names.
    EXPECT_EQ(x509_cert_is_self_signed(&second), 1);
    // The entries are local variables, so clearing may empty and unlink them but must not free
    // them.
    x509_cert_list_clear(&first);
    EXPECT_EQ(first.next, nullptr);
    EXPECT_EQ(second.subject.count, 0u);
    // After the clear the list is a single entry with an empty subject, which no longer matches.
    EXPECT_EQ(x509_cert_find_by_subject(&first, &root), nullptr);
}

}  // namespace
