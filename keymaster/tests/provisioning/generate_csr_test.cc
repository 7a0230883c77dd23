// Command 23: the PKCS #10 request of a stored key, checked in process and with `openssl req`.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <platform/log_capture.h>

#include <string>

#include "params/km_params.h"
#include "provisioning/km_cert_ext_values.h"
#include "provisioning/km_csr.h"
#include "der/km_attest_records.h"
#include "log/km_log.h"
#include "tests/support/attest_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::ParamSet;

// Values for KM_TAG_ALGORITHM. key_chars and blob treat every value other than kRsa as not RSA, so
// blob hands out the EC key for it.
constexpr uint32_t kRsa = 1, kEc = 3;
// Values for KM_TAG_PURPOSE. Encrypt is 0, so a zero in a purpose list is a real purpose and must
// not be read as "none".
constexpr uint32_t kDecrypt = 1, kSign = 2, kVerify = 3, kEncrypt = 0;

// No terminating zero is added, so the result can be compared byte for byte with the content of an
// ASN.1 string.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A null string and an empty one both come back as empty bytes. A test that must tell them apart
// has to check the pointer itself first.
Bytes bytes_of(const ASN1_STRING* s) {
    return s ? Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s)) : Bytes{};
}

// One requested extension: dotted OID, criticality and the DER value.
struct Ext {
    // Dotted even for extensions OpenSSL has a name for: keyUsage appears here as 2.5.29.15.
    std::string oid;
    bool critical;
    // The content of the extension's OCTET STRING without that string's own header, so an empty
    // keyUsage is just 03 01 00.
    Bytes value;
};

// What command 23 answered, and the request it holds.
struct Csr {
    // generate() always overwrites this: with the response's error, or with -99999 when the
    // dispatcher returned no response.
    int32_t err = 0;
    // Stays empty unless the command answered 0 and filled bin0; Failures relies on that to show
    // that no partial request comes back.
    Bytes der;
    // Starts as false and is set only next to der, so an answer without a request can never pass
    // the check.
    bool only_cmd_and_bin0 = false;
    std::vector<Ext> exts;
    Bytes challenge;  // the challengePassword's bytes
    // -1 means the request has no challengePassword attribute; otherwise this is the ASN.1 type
    // number of the attribute's first value.
    int challenge_type = -1;
    // The extension request is itself one attribute, so a request with extensions and no challenge
    // counts 1.
    int attributes = 0;
    std::string subject;
    // Returns the first match, or null when the extension is absent. The pointer refers into exts,
    // so it is valid only while this Csr lives and the vector does not change.
    const Ext* ext(const std::string& oid) const {
        for (const Ext& e : exts)
            if (e.oid == oid) return &e;
        return nullptr;
    }
};

// Decodes csr.der and fills the other fields from it. It returns void because gtest's ASSERT
// macros need that. A failed ASSERT leaves only this function, so generate() still carries on with
// a Csr whose parsed fields have their defaults.
void read_request(Csr& csr) {
    // d2i_X509_REQ moves the pointer it is given past the parsed bytes, so it gets a local copy.
    const unsigned char* p = csr.der.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(csr.der.size()));
    ASSERT_NE(req, nullptr);
    // PKCS #10 encodes version 1 as the number 0, which is why openssl prints "Version: 1 (0x0)"
    // for the same field.
    EXPECT_EQ(X509_REQ_get_version(req), 0);
    csr.attributes = X509_REQ_get_attr_count(req);
    // This stack is decoded from the extension request attribute and belongs to the caller, hence
    // the pop_free after the loop. Without such an attribute it is null, its count is not positive
    // and the loop does not run.
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); i++) {
        X509_EXTENSION* e = sk_X509_EXTENSION_value(exts, i);
        char oid[80];
        // The last argument 1 forces the numeric form; with 0 OpenSSL would write a name for each
        // OID it knows, and the comparisons with dotted OIDs would fail.
        OBJ_obj2txt(oid, sizeof(oid), X509_EXTENSION_get_object(e), 1);
        csr.exts.push_back({oid, X509_EXTENSION_get_critical(e) != 0, bytes_of(X509_EXTENSION_get_data(e))});
    }
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    // Starting from -1 searches from the first attribute; a negative result means not found and
    // leaves challenge_type at -1.
    int at = X509_REQ_get_attr_by_NID(req, NID_pkcs9_challengePassword, -1);
    if (at >= 0) {
        // The get0 result still belongs to the request, so bytes_of must copy the challenge before
        // X509_REQ_free below.
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(req, at), 0);
        csr.challenge_type = ASN1_TYPE_get(value);
        csr.challenge = bytes_of(value->value.asn1_string);
    }
    char name[256];
    // Writes the name in slash form, so a subject given as "CN=Watch Key,O=Lab" is compared as
    // "/CN=Watch Key/O=Lab".
    X509_NAME_oneline(X509_REQ_get_subject_name(req), name, sizeof(name));
    csr.subject = name;
    X509_REQ_free(req);
}

// The key's characteristics: algorithm, size and purposes.
ParamSet& key_chars(ParamSet& chars, uint32_t algorithm, std::initializer_list<uint32_t> purposes) {
    // Adds to the caller's set and returns that same set, so further tags can be chained onto the
    // call. Any algorithm but RSA gets size 256, which is why the case that is neither RSA nor EC
    // fills its set by hand.
    chars.u32(KM_TAG_ALGORITHM, algorithm).u32(KM_TAG_KEY_SIZE, algorithm == kRsa ? 2048 : 256);
    for (uint32_t p : purposes) chars.u32(KM_TAG_PURPOSE, p);
    if (algorithm == kEc) chars.u32(KM_TAG_EC_CURVE, 1);
    return chars;
}

// Fixture that takes a key from characteristics to a parsed request: blob() seals the test key
// with its characteristics, generate() sends the blob through the dispatcher, and read_request()
// decodes the answer. Both parameter sets are given away on the way, so a test needs new ones for
// each call.
class KmGenerateCsr : public kmtest::KmAttestDevice {
protected:
    // gtest runs this even after a failed ASSERT in the test body, so the log lines are released
    // on that path too.
    void TearDown() override {
        km_log_lines_free();
        KmAttestDevice::TearDown();
    }

    // A blob of the test PKI's key of the algorithm with the characteristics (taken over).
    static Bytes blob(uint32_t algorithm, ParamSet& chars) {
        const kmtest::TestPki& pki = kmtest::test_pki();
        // release() gives the set away, so chars cannot serve for a second blob.
        return kmtest::key_blob(algorithm == kRsa ? pki.rsa_key : pki.ec_key, chars.release());
    }

    // Command 23 through the dispatcher with the blob and the request parameters (taken over).
    Csr generate(const Bytes& key, ParamSet& request) {
        KM_INDATA* in = kmtest::new_request(23);
        in->key = km_set_ASN1_OCTET_STRING(key.data(), key.size());
        in->par = request.release();
        KM_OUTDATA* out = dispatch(in);
        Csr csr;
        // -99999 is none of the errors in the case tables, so a missing response stands out in the
        // failure output.
        csr.err = out ? kmtest::err_of(out) : -99999;
        if (out && csr.err == 0 && out->bin0) {
            // The bytes are copied because KM_OUTDATA_free below releases the response that holds
            // them.
            csr.der.assign(out->bin0->data, out->bin0->data + out->bin0->length);
            // The command number must be echoed and no other output field may be filled. Comparing
            // with <= 0 accepts a negative parameter count as well as an empty set.
            csr.only_cmd_and_bin0 = kmtest::u32_of(out->cmd) == 23 && !out->bin1 && !out->int0 && !out->long0 &&
                                    km_sk_num(out->par) <= 0;
            read_request(csr);
        }
        KM_OUTDATA_free(out);
        return csr;
    }
    // Seals the key first and then sends it; both chars and request are used up by the call.
    Csr generate(uint32_t algorithm, ParamSet& chars, ParamSet& request) {
        return generate(blob(algorithm, chars), request);
    }
};

// openssl's view of a request: its self-signature and text.
kmtest::Shell openssl_req(const Bytes& der) {
    // Each call writes to the same file name, so the file holds the latest request only.
    const std::string path = kmtest::pki_path("csr.der");
    kmtest::write_file(path, der);
    // -verify checks the request's self-signature with the public key inside it. openssl reports
    // that result on stderr, so 2>&1 is needed for "verify OK" to reach the captured text.
    return kmtest::shell("openssl req -inform DER -in " + path + " -verify -noout -text 2>&1");
}

// Reads each request in two ways: the parsed fields pin order, criticality and exact bytes, while
// the openssl text shows that an independent reader accepts the signature and sees the same
// content.
TEST_F(KmGenerateCsr, SigningKeysGetAVerifiedRequest) {
    const std::string tarq_oid = KM_TARQ_PROPERTIES_OID;
    struct Case {
        uint32_t algorithm;
        // The algorithm name as openssl prints it. It is searched for in the text and also labels
        // a failure of the case.
        const char* signature;
    };
    for (const Case& c : {Case{kRsa, "sha256WithRSAEncryption"}, Case{kEc, "ecdsa-with-SHA256"}}) {
        // Declared inside the loop because generate() empties both sets; the second algorithm
        // needs its own.
        ParamSet chars, request;
        key_chars(chars, c.algorithm, {kSign, kVerify})
            .text(KM_TAG_VORLANE_CERTIFICATE_SUBJECT, "CN=Watch Key,O=Lab")
            .text(KM_TAG_VORLANE_EXTENDED_KEY_USAGE, "serverAuth, clientAuth")
            .text(KM_TAG_VORLANE_SUBJECT_ALT_NAME, "dNSName=watch.local,iPAddress=10.0.0.1")
            .text(KM_TAG_VORLANE_CREATOR, "u0_com.vendor.app");
        // Only the challenge travels with the request; the subject, usages, alternative names and
        // creator above are sealed into the key blob.
        request.text(KM_TAG_ATTESTATION_CHALLENGE, "hello challenge");
        Csr csr = generate(c.algorithm, chars, request);
        ASSERT_EQ(csr.err, 0) << c.signature;
        EXPECT_TRUE(csr.only_cmd_and_bin0);

        // The extension request in table order, keyUsage alone critical.
        ASSERT_EQ(csr.exts.size(), 4u);
        // Compared index by index, so a changed order fails even when all four extensions are
        // present. The last three are extended key usage, subject alternative name and key usage.
        const char* order[] = {"1.3.6.1.4.1.32473.11.3.23.7", "2.5.29.37", "2.5.29.17", "2.5.29.15"};
        for (size_t i = 0; i < 4; i++) {
            EXPECT_EQ(csr.exts[i].oid, order[i]);
            EXPECT_EQ(csr.exts[i].critical, i == 3);
        }
        EXPECT_EQ(csr.challenge_type, V_ASN1_PRINTABLESTRING);
        EXPECT_EQ(csr.challenge, text("hello challenge"));
        EXPECT_EQ(csr.subject, "/CN=Watch Key/O=Lab");

        kmtest::Shell req = openssl_req(csr.der);
        EXPECT_EQ(req.status, 0) << req.out;
        // Each text is searched for on its own, so the check depends neither on the order of the
        // output nor on its indentation.
        for (const std::string& line :
             {std::string("verify OK"), std::string("Version: 1 (0x0)"), tarq_oid, std::string("X509v3 Extended Key Usage"),
              std::string("TLS Web Server Authentication, TLS Web Client Authentication"),
              std::string("X509v3 Subject Alternative Name"), std::string("DNS:watch.local, IP Address:10.0.0.1"),
              std::string("X509v3 Key Usage: critical"), std::string("Digital Signature"),
              std::string("challengePassword"), std::string("hello challenge"), std::string(c.signature)}) {
            EXPECT_NE(req.out.find(line), std::string::npos) << line << "\n" << req.out;
        }
    }
}

// Pins which source decides keyUsage: the key's purposes, or the explicit usage tag. Each row has
// a key without any other extension tag, so the value can be checked alone.
TEST_F(KmGenerateCsr, KeyUsageBitsOfTheRequest) {
    struct Case {
        const char* what;
        // The array behind this list lives as long as the cases table, because the table is
        // brace-initialized in place. Copying a Case into something that outlives the table would
        // leave the list dangling.
        std::initializer_list<uint32_t> purposes;
        uint32_t explicit_usage;  // 0: none
        const char* issuer;       // the key's own, or none
        // Hex of a DER BIT STRING: tag, length, number of unused bits, then the bits from the
        // left. 03020430 has 4 unused bits and 0x30, so bits 2 and 3 are set, key and data
        // encipherment. 03020780 has only bit 0, digitalSignature. 030100 has no bits at all, and
        // 0303078080 has bits 0 and 8.
        std::string value;
    };
    // The last three rows share purpose and explicit bits and differ only in the issuer. 0x8080 is
    // used without an issuer and with "vorlane-factory"; with "other-ca" it is ignored and the
    // sign purpose gives 03020780.
    const Case cases[] = {
        {"decrypt only", {kDecrypt}, 0, nullptr, "03020430"},
        {"sign", {kSign}, 0, nullptr, "03020780"},
        {"encrypt and verify add nothing", {kEncrypt, kVerify}, 0, nullptr, "030100"},
        {"explicit bits without an issuer", {kSign}, 0x8080, nullptr, "0303078080"},
        {"the maker's issuer keeps the explicit bits", {kSign}, 0x8080, "vorlane-factory", "0303078080"},
        {"another issuer takes the purposes", {kSign}, 0x8080, "other-ca", "03020780"},
    };
    for (const Case& c : cases) {
        ParamSet chars, request;
        key_chars(chars, kRsa, c.purposes);
        // For 0 the tag is left out altogether, not added with the value zero.
        if (c.explicit_usage) chars.u32(KM_TAG_VORLANE_KEY_USAGE, c.explicit_usage);
        if (c.issuer) chars.text(KM_TAG_VORLANE_ATTEST_ISSUER, c.issuer);
        Csr csr = generate(kRsa, chars, request);
        ASSERT_EQ(csr.err, 0) << c.what;
        // No other tag: keyUsage is the only extension, and there is no challenge.
        ASSERT_EQ(csr.exts.size(), 1u) << c.what;
        EXPECT_TRUE(csr.exts[0].critical);
        EXPECT_EQ(kmtest::to_hex(csr.exts[0].value), c.value) << c.what;
        // The one attribute is the extension request; a challenge would make it two.
        EXPECT_EQ(csr.attributes, 1) << c.what;
        EXPECT_EQ(csr.challenge_type, -1);
        // No row sets a subject tag, so this is the default subject.
        EXPECT_EQ(csr.subject, "/CN=Android Keystore Key");
    }
}

// The challenge's bytes go into the PrintableString unchanged, without a character check.
TEST_F(KmGenerateCsr, ArbitraryChallengeBytes) {
    // The leading zero would cut the challenge to nothing if its length were taken as that of a C
    // string. '*' is ASCII but outside the PrintableString set, and 0xFF and 0x80 are not ASCII at
    // all.
    const Bytes challenge = {0x00, 0xFF, '*', 0x0A, 0x80, 'z'};
    ParamSet chars, request;
    key_chars(chars, kEc, {kSign});
    request.bytes(KM_TAG_ATTESTATION_CHALLENGE, challenge);
    Csr csr = generate(kEc, chars, request);
    ASSERT_EQ(csr.err, 0);
    EXPECT_EQ(csr.challenge_type, V_ASN1_PRINTABLESTRING);
    EXPECT_EQ(csr.challenge, challenge);
    // The same challenge is the TEE-properties value's only field: [0] PrintableString.
    const Ext* tarq = csr.ext(KM_TARQ_PROPERTIES_OID);
    ASSERT_NE(tarq, nullptr);
    // Read from the inside: 13 06 is a PrintableString of 6 bytes, a0 08 the [0] tag around those
    // 2 + 6 bytes, and 30 0a the SEQUENCE around 2 + 8. A challenge of another length would change
    // all three lengths.
    EXPECT_EQ(kmtest::to_hex(tarq->value), "300aa0081306" + kmtest::to_hex(challenge));
}

// id_attest is stated only for the maker's issuer with serial and IMEI, and must be there then.
TEST_F(KmGenerateCsr, DeviceIdentifierUnderTheGate) {
    struct Case {
        const char* what;
        const char* issuer;
        bool imei;
        bool device;
        int32_t err;
        // Whether the decoded properties must hold id_attest; it can be true only in a row whose
        // err is 0.
        bool id_attest;
    };
    // The first two rows open the gate, and there a missing device identifier fails the whole
    // command with -1000. In the last two the gate is shut, so the device identifier is ignored
    // although it was sent.
    const Case cases[] = {
        {"maker's issuer, all present", "vorlaneDeviceIds", true, true, 0, true},
        {"maker's issuer, no device", "vorlaneDeviceIds", true, false, -1000, false},
        {"other issuer", "other-ca", true, true, 0, false},
        {"no IMEI", "vorlaneDeviceIds", false, true, 0, false},
    };
    for (const Case& c : cases) {
        ParamSet chars, request;
        key_chars(chars, kEc, {kSign});
        // The serial is sent in every row, so only the issuer and the IMEI decide whether the gate
        // opens. Unlike in the key usage test, the issuer comes with the request and not from the
        // key.
        request.text(KM_TAG_VORLANE_ATTEST_ISSUER, c.issuer).text(KM_TAG_ATTESTATION_ID_SERIAL, "SER-0042");
        if (c.imei) request.text(KM_TAG_ATTESTATION_ID_IMEI, "350000000000001");
        if (c.device) request.text(KM_TAG_ATTESTATION_ID_DEVICE, "watch-device");
        platform::log::Capture capture;
        Csr csr = generate(kEc, chars, request);
        ASSERT_EQ(csr.err, c.err) << c.what;
        // Runs before the branch on the error, so the failing row is also checked for identifiers
        // in its log lines.
        for (const auto& line : capture.lines()) {
            EXPECT_EQ(line.message.find("350000000000001"), std::string::npos) << line.message;
            EXPECT_EQ(line.message.find("watch-device"), std::string::npos) << line.message;
        }
        if (c.err != 0) {
            EXPECT_TRUE(kmtest::logged(capture, "ERR", "km_build_tarq_properties", "Failed to get tag"));
            EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_generate_csr", "Failed to form csr"));
            continue;
        }
        const Ext* tarq = csr.ext(KM_TARQ_PROPERTIES_OID);
        if (!c.id_attest) {
            EXPECT_EQ(tarq, nullptr) << c.what;  // nothing else to state
            continue;
        }
        ASSERT_NE(tarq, nullptr) << c.what;
        // Allocates a decoded copy of the extension's value, which the test must free once it has
        // compared the field.
        TARQ_TEE_PROPERTIES* props = d2i_TARQ_TEE_PROPERTIES(tarq->value.data(), tarq->value.size());
        ASSERT_NE(props, nullptr);
        ASSERT_NE(props->id_attest, nullptr);
        EXPECT_EQ(Bytes(props->id_attest->data, props->id_attest->data + props->id_attest->length), text("watch-device"));
        TARQ_TEE_PROPERTIES_free(props);
    }
}

TEST_F(KmGenerateCsr, Failures) {
    const kmtest::TestPki& pki = kmtest::test_pki();
    // One failing request: the key's parameters and material, and the request's parameters.
    struct Setup {
        ParamSet chars, request;
        // Left empty, this means the test key that fits the algorithm; a row fills it only when
        // the material itself is what should fail.
        Bytes material;
    };
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture anything. That is why one row
        // calls test_pki() again instead of using the local pki.
        void (*setup)(Setup&);
        int32_t err;
        // Each listed pair must be logged at ERR level. Further lines are allowed and the order is
        // not checked.
        std::vector<std::pair<const char*, const char*>> lines;  // (function, message)
    };
    // Failures around the key material answer -41 with "certificate new fail" from form_csr;
    // failures in the extensions or the subject answer -1000.
    const Case cases[] = {
        {"marker already present", [](Setup& s) { key_chars(s.chars, kEc, {kSign}).flag(KM_TAG_VORLANE_CSR_INTERNAL); },
         -1000,
         {{"form_extensions_stack", "Failed to add internal tag"},
          {"form_extensions_stack", "Failed to build extensiond for csr"},
          {"swd_generate_csr", "Failed to form csr"}}},
        {"neither RSA nor EC",
         [](Setup& s) {
             s.chars.u32(KM_TAG_ALGORITHM, 32).u32(KM_TAG_KEY_SIZE, 128).u32(KM_TAG_PURPOSE, kEncrypt);
             // Must be set here: left empty, it would be replaced below by the EC key, since the
             // algorithm is not RSA. 16 bytes agree with the stated size of 128 bits.
             s.material = Bytes(16, 0x11);
         },
         -41,
         {{"get_evp_key", "Unsupported algorithm for attestation"},
          {"form_csr", "certificate new fail"},
          {"swd_generate_csr", "Failed to form csr"}}},
        {"material not an EC key",
         [](Setup& s) {
             key_chars(s.chars, kEc, {kSign});
             s.material = Bytes(40, 0x30);
         },
         -41, {{"form_csr", "certificate new fail"}}},
        {"RSA key under the EC algorithm",
         [](Setup& s) {
             key_chars(s.chars, kEc, {kSign});
             s.material = kmtest::test_pki().rsa_key;
         },
         -41, {{"form_csr", "certificate new fail"}}},
        {"extended key usage refused",
         [](Setup& s) { key_chars(s.chars, kEc, {kSign}).text(KM_TAG_VORLANE_EXTENDED_KEY_USAGE, "ServerAuth"); }, -1000,
         {{"km_build_ext_key_usage", "Failed to build key extended usage"},
          {"form_extensions_stack", "Failed to build extensiond for csr"}}},
        {"subject refused",
         [](Setup& s) { key_chars(s.chars, kEc, {kSign}).text(KM_TAG_VORLANE_CERTIFICATE_SUBJECT, "CN="); }, -1000,
         {{"km_set_csr_subject_name", "Failed to create subject"}, {"build_and_sign", "Failed to set CSR"}}},
        {"challenge twice",
         [](Setup& s) {
             key_chars(s.chars, kEc, {kSign});
             s.request.text(KM_TAG_ATTESTATION_CHALLENGE, "one");
             // The second challenge is pushed straight onto the stack, because km_add_tag refuses
             // a repeated tag of this kind.
             km_sk_push(s.request.get(), kmtest::param(KM_TAG_ATTESTATION_CHALLENGE, nullptr,
                                                       km_set_ASN1_OCTET_STRING(text("two").data(), 3)));
         },
         -1000,
         {{"km_build_tarq_properties", "Failed to get tag"},
          {"form_extensions_stack", "Failed to build extensiond for csr"}}},
    };
    for (const Case& c : cases) {
        Setup s;
        c.setup(s);
        uint32_t algorithm = 0;
        // The algorithm has to be read before release() gives the set away in the key_blob call.
        km_get_tag(s.chars.get(), KM_TAG_ALGORITHM, 0, &algorithm);
        if (s.material.empty()) s.material = algorithm == kRsa ? pki.rsa_key : pki.ec_key;
        Bytes key = kmtest::key_blob(s.material, s.chars.release());
        // Separates a blob that could not be built from a command that failed, which is what the
        // row is about.
        ASSERT_FALSE(key.empty()) << c.what;
        // Opened after the blob is built, so log lines from the setup cannot satisfy the
        // expectations.
        platform::log::Capture capture;
        Csr csr = generate(key, s.request);
        EXPECT_EQ(csr.err, c.err) << c.what;
        EXPECT_TRUE(csr.der.empty());
        for (const auto& [function, message] : c.lines) {
            EXPECT_TRUE(kmtest::logged(capture, "ERR", function, message)) << c.what << ": " << message;
        }
    }

    // A blob that does not open answers the blob reader's error.
    ParamSet request;
    platform::log::Capture capture;
    Csr csr = generate(Bytes(64, 0x5A), request);
    EXPECT_LT(csr.err, 0);
    // -1000 is what a failure to form the request answers; any other negative value shows that the
    // error came from opening the blob.
    EXPECT_NE(csr.err, -1000);
    EXPECT_TRUE(kmtest::logged(capture, "ERR", "swd_generate_csr", "Failed to deserialize key"));
}

// Command 23 waits for the configure command.
using KmGenerateCsrUnconfigured = kmtest::KmDevice;

TEST_F(KmGenerateCsrUnconfigured, Refused) {
    KM_INDATA* in = kmtest::new_request(23);
    in->key = kmtest::octets(64);
    in->par = km_sk_new_null();
    EXPECT_EQ(run(in), -64);
}

TEST(KmCreateExtByOid, NamesAndNumbers) {
    // An empty BIT STRING in DER. The length 3 is given explicitly because the last byte is zero.
    km_asn1_string* value = km_set_ASN1_OCTET_STRING(reinterpret_cast<const uint8_t*>("\x03\x01\x00"), 3);
    struct Case {
        const char* oid;
        int critical;
        bool made;
    };
    // The first row names the extension by short name and the next two by OID, so both spellings
    // must resolve; an unknown name must give null and an error line.
    for (const Case& c : {Case{"keyUsage", 1, true}, Case{"2.5.29.17", 0, true}, Case{KM_TARQ_PROPERTIES_OID, 0, true},
                          Case{"no such name", 0, false}}) {
        platform::log::Capture capture;
        // The same value serves every pass and is freed once after the loop, so create_ext_by_oid
        // must not take it over.
        X509_EXTENSION* ext = create_ext_by_oid(value, c.oid, c.critical);
        EXPECT_EQ(ext != nullptr, c.made) << c.oid;
        if (ext) {
            EXPECT_EQ(X509_EXTENSION_get_critical(ext), c.critical);
            EXPECT_EQ(bytes_of(X509_EXTENSION_get_data(ext)), Bytes({0x03, 0x01, 0x00}));
        } else {
            EXPECT_TRUE(kmtest::logged(capture, "ERR", "create_ext_by_oid", "OBJ_txt2obj() failed"));
        }
        // Also reached with null for the unknown name, which X509_EXTENSION_free accepts.
        X509_EXTENSION_free(ext);
    }
    km_asn1_string_free(value);
    // This is a plain TEST without a fixture, so no TearDown releases the log lines.
    km_log_lines_free();
}

}  // namespace
