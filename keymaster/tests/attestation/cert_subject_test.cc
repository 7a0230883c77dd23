// Certificate subjects from the text and DER forms, and the extension table.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <platform/log_capture.h>

#include <string>

#include "attestation/km_cert_helpers.h"
#include "params/km_params.h"
#include "provisioning/km_cert_ext_values.h"
#include "log/km_log.h"
#include "tests/support/attest_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::ParamSet;

// "short name=value" of each RDN in order, joined by '|'.
std::string entries(X509_NAME* name) {
    std::string out;
    // Entries are walked in encoding order, so the joined string also checks the order of the
    // names.
    for (int i = 0; i < X509_NAME_entry_count(name); i++) {
        X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
        if (!out.empty()) out += "|";
        out += OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e)));
        // Copied by length, not up to a zero byte, so a zero left inside a value would show up in
        // the comparison.
        out += "=" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), ASN1_STRING_length(v));
        // X509_NAME_ENTRY_set gives the index of the RDN that holds the entry. With one attribute
        // per RDN it equals i; two attributes in one RDN would make the later index lag behind,
        // and the marker then spoils the comparison.
        if (X509_NAME_ENTRY_set(e) != i) out += "(shared RDN)";
    }
    return out;
}

// The text is a std::string so that a case can hold a zero byte; subject is compared only when
// result is 0.
struct SubjectCase {
    std::string text;
    int result;
    std::string subject;
};

class KmCertSubject : public ::testing::Test {
protected:
    // Runs even when an ASSERT has left the test body early.
    void TearDown() override { km_log_lines_free(); }
};

TEST_F(KmCertSubject, TextFormGrammar) {
    // Text without '=' is taken as a CN, and a second '=' ends the value, so "CN=a=b" gives "a".
    // One trailing comma adds no field, but a leading or doubled comma leaves an empty field and
    // fails with -38. Tab, newline and zero bytes are dropped from values while 0x07 stays. The
    // strings with a zero byte or line break carry an explicit length, as a plain literal would
    // stop at the zero.
    const SubjectCase cases[] = {
        {"CN=Key 1, O=Lab ,OU=Test", 0, "CN=Key 1|O=Lab|OU=Test"},
        {"My key", 0, "CN=My key"},
        {"OID.2.5.4.10=Org", 0, "O=Org"},
        {"2.5.4.11=Unit", 0, "OU=Unit"},
        {"commonName=long", 0, "CN=long"},
        {"CN=a=b", 0, "CN=a"},
        {"CN=x,", 0, "CN=x"},
        {std::string("CN=t\tab\nbed", 11), 0, "CN=tabbed"},
        {std::string("CN=n\0ul", 7), 0, "CN=nul"},
        {"CN=bell\x07", 0, "CN=bell\x07"},
        {" \tCN=x", 0, "CN=x"},     // the space is trimmed, then the tab removed
        {"\t CN=x", -38, ""},       // the tab shields the space from trimming: field " CN"
        {",CN=x", -38, ""},
        {"CN=x,,O=y", -38, ""},
        {"CN=", -38, ""},
        {"   ", -38, ""},
        {"CN = x", -38, ""},
        {"NOPE=x", -38, ""},
    };
    for (const SubjectCase& c : cases) {
        ParamSet par;
        par.text(KM_TAG_VORLANE_CERTIFICATE_SUBJECT, c.text);
        // Null again for each case, so the free at the end of the round does nothing if a failing
        // call set no name.
        X509_NAME* name = nullptr;
        int r = create_subject(par.get(), &name, 0);
        EXPECT_EQ(r, c.result) << c.text;
        if (r == 0) {
            EXPECT_EQ(entries(name), c.subject) << c.text;
        }
        X509_NAME_free(name);
    }
}

TEST_F(KmCertSubject, ParseFailureIsLoggedTwiceAndTheDefaultIsTheKeystoreName) {
    platform::log::Capture capture;
    ParamSet bad;
    bad.text(KM_TAG_VORLANE_CERTIFICATE_SUBJECT, "CN=");
    X509_NAME* name = nullptr;
    EXPECT_EQ(create_subject(bad.get(), &name, 0), -38);
    int parse_lines = 0;
    // The comparison adds 1 for each matching line, so the exact number of reports is checked and
    // not just that there was one.
    for (const auto& line : capture.lines()) parse_lines += line.message.find("Failed to parse subject") != std::string::npos;
    EXPECT_EQ(parse_lines, 2);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "form_subject", "Faield to create subject"));

    // Each form is tried with the tag it reads: 1 with KM_TAG_CERTIFICATE_SUBJECT, 0 with
    // KM_TAG_VORLANE_CERTIFICATE_SUBJECT.
    for (int der_form : {0, 1}) {
        ParamSet empty;
        empty.text(der_form ? KM_TAG_CERTIFICATE_SUBJECT : KM_TAG_VORLANE_CERTIFICATE_SUBJECT, "");
        ASSERT_EQ(create_subject(empty.get(), &name, der_form), 0);
        EXPECT_EQ(entries(name), "CN=Android Keystore Key");
        X509_NAME_free(name);
    }
}

TEST_F(KmCertSubject, DerFormIsTakenAsItIsAndTextBytesAreNotDer) {
    Bytes name_der = kmtest::der_name({{"O", "Org"}, {"CN", "Der"}});

    ParamSet par;
    // Both tags are present with different names, so the result shows which one the last argument
    // selected.
    par.bytes(KM_TAG_CERTIFICATE_SUBJECT, name_der).text(KM_TAG_VORLANE_CERTIFICATE_SUBJECT, "CN=Text");
    X509_NAME* name = nullptr;
    ASSERT_EQ(create_subject(par.get(), &name, 1), 0);
    EXPECT_EQ(entries(name), "O=Org|CN=Der");
    X509_NAME_free(name);
    ASSERT_EQ(create_subject(par.get(), &name, 0), 0);
    EXPECT_EQ(entries(name), "CN=Text");
    X509_NAME_free(name);

    ParamSet text;
    text.text(KM_TAG_CERTIFICATE_SUBJECT, "CN=not der").text(KM_TAG_VORLANE_CERTIFICATE_SUBJECT, "CN=not der");
    // Bytes that do not parse as a DER name are refused; there is no second try as text, though
    // the same bytes pass in the text form just below.
    EXPECT_EQ(create_subject(text.get(), &name, 1), -1000);
    ASSERT_EQ(create_subject(text.get(), &name, 0), 0);
    EXPECT_EQ(entries(name), "CN=not der");
    X509_NAME_free(name);

    X509* cert = X509_new();
    // One level up the failure has another code: the set that gave -1000 from create_subject gives
    // -38 here.
    EXPECT_EQ(km_set_cert_subject_name(cert, text.get(), 1), -38);
    X509_free(cert);
}

// The extension objects of a certificate: "name:critical" in order.
std::string extensions(X509* cert) {
    std::string out;
    for (int i = 0; i < X509_get_ext_count(cert); i++) {
        X509_EXTENSION* e = X509_get_ext(cert, i);
        char oid[80];
        // The final 1 asks for dotted digits even when the object has a known name, so
        // subjectAltName is listed as 2.5.29.17.
        OBJ_obj2txt(oid, sizeof(oid), X509_EXTENSION_get_object(e), 1);
        // Each row ends in a space, the last one too, which is why the expected strings do.
        out += std::string(oid) + (X509_EXTENSION_get_critical(e) ? ":critical " : " ");
    }
    return out;
}

Bytes key_usage_value(const ParamSet& key, const ParamSet& attest) {
    km_asn1_string* v = nullptr;
    // An empty result stands for both a failed build and a build that gave no value.
    if (km_build_key_usage(key.get(), attest.get(), &v) != 0 || !v) return {};
    Bytes out(v->data, v->data + v->length);
    km_asn1_string_free(v);
    return out;
}

TEST_F(KmCertSubject, KeyUsageBitsByFamily) {
    ParamSet tak_sign;
    // The explicit usage is there to be ignored: without the VAK flag only purpose 2 counts. It
    // sets bit 0, giving 03 02 07 80, a bit string with seven unused bits and the byte 0x80.
    tak_sign.u32(KM_TAG_PURPOSE, 2).u32(KM_TAG_VORLANE_KEY_USAGE, 0x0001);
    ParamSet none;
    EXPECT_EQ(kmtest::to_hex(key_usage_value(tak_sign, none)), "03020780");  // TAK: purposes only
    ParamSet vak;
    // The explicit bits go out low byte first: 0x8001 becomes 01 80, and the seven zero bits at
    // the end are counted as unused, giving 03 03 07 01 80. Purpose 2 adds nothing, or the first
    // byte would be 0x81.
    vak.flag(KM_TAG_VAK_ATTESTATION).u32(KM_TAG_PURPOSE, 2).u32(KM_TAG_VORLANE_KEY_USAGE, 0x8001);
    EXPECT_EQ(kmtest::to_hex(key_usage_value(vak, none)), "0303070180");  // VAK: the explicit bits
    ParamSet vak_purposes;
    // Without explicit bits a VAK key falls back to its purposes. The three together set bits 2 to
    // 5, the byte 0x3C, with two unused bits.
    vak_purposes.flag(KM_TAG_VAK_ATTESTATION).u32(KM_TAG_PURPOSE, 1).u32(KM_TAG_PURPOSE, 6).u32(KM_TAG_PURPOSE, 7);
    EXPECT_EQ(kmtest::to_hex(key_usage_value(vak_purposes, none)), "0302023c");
    ParamSet nothing;
    // No purposes still build a value, a bit string without bits, rather than a failure.
    EXPECT_EQ(kmtest::to_hex(key_usage_value(nothing, none)), "030100");
}

TEST_F(KmCertSubject, TableRowsAndSubjectByFamily) {
    ParamSet key;
    key.u32(KM_TAG_PURPOSE, 2);
    ParamSet attest;
    attest.text(KM_TAG_VORLANE_CERTIFICATE_SUBJECT, "CN=Vendor");

    X509* cert = X509_new();
    // With 1 as the last argument the subject is looked for in the DER tag, which attest lacks, so
    // the default name is used and "CN=Vendor" is passed over.
    ASSERT_EQ(km_add_cert_extensions(cert, key.get(), attest.get(), nullptr, 1), 0);
    EXPECT_EQ(extensions(cert), "2.5.29.15:critical ");
    EXPECT_EQ(entries(X509_get_subject_name(cert)), "CN=Android Keystore Key");
    X509_free(cert);

    cert = X509_new();
    ASSERT_EQ(km_add_cert_extensions(cert, key.get(), attest.get(), nullptr, 0), 0);
    EXPECT_EQ(extensions(cert), "2.5.29.15:critical ");
    EXPECT_EQ(entries(X509_get_subject_name(cert)), "CN=Vendor");
    X509_free(cert);

    // A failing builder (a key-usage tag given twice in the VAK branch) stops with -38.
    ParamSet twice;
    twice.flag(KM_TAG_VAK_ATTESTATION);
    km_asn1_string* v = km_set_ASN1_INTEGER(1);
    // Each parameter gets its own copy, because v is freed right after the loop.
    for (int i = 0; i < 2; i++) km_sk_push(twice.get(), kmtest::param(KM_TAG_VORLANE_KEY_USAGE, km_asn1_string_dup(v), nullptr));
    km_asn1_string_free(v);
    cert = X509_new();
    EXPECT_EQ(km_add_cert_extensions(cert, twice.get(), attest.get(), nullptr, 0), -38);
    X509_free(cert);

    // A subject that cannot be made fails the whole step with -1000.
    ParamSet bad_subject;
    bad_subject.text(KM_TAG_VORLANE_CERTIFICATE_SUBJECT, "CN=");
    cert = X509_new();
    // The same text makes create_subject return -38; here it comes out as -1000, which keeps it
    // apart from the -38 of a failing builder.
    EXPECT_EQ(km_add_cert_extensions(cert, key.get(), bad_subject.get(), nullptr, 0), -1000);
    X509_free(cert);
}

TEST_F(KmCertSubject, ExtensionByNameOrOid) {
    X509* cert = X509_new();
    // The length is given because the second byte is zero.
    km_asn1_string* value = km_set_ASN1_OCTET_STRING(reinterpret_cast<const uint8_t*>("\x05\x00"), 2);
    EXPECT_EQ(swd_cert_add_ext_by_oid(cert, value, "1.2.3.4", 0), 0);
    EXPECT_EQ(swd_cert_add_ext_by_oid(cert, value, "subjectAltName", 1), 0);
    EXPECT_EQ(swd_cert_add_ext_by_oid(cert, value, "no such name", 0), -1000);
    // The refused name has added nothing: two rows remain, in the order they were added.
    EXPECT_EQ(extensions(cert), "1.2.3.4 2.5.29.17:critical ");
    km_asn1_string_free(value);
    X509_free(cert);
}

}  // namespace
