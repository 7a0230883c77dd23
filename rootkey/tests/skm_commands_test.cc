// The service key manager's commands through its shell, in process: provisioning of the device
// root key (0xB810, 0xB811), the read-only commands over its blob, and service keys (0xB914 and
// the first-generation 0x0110, 0x0111, 0x01B4). Objects the application seals for others are
// opened here in those applications' names (one simulated device).

#include "common/rk_errors.h"
#include "common/service/service_name_table.h"
#include "common/tee/tee_adapter.h"
#include "crypto/key.h"
#include "crypto/x509/cert_verify.h"
#include "crypto/x509/x509_parser.h"
#include "skm/csr/csr.h"
#include "skm/service_key/service_key.h"
#include "skm_test_util.h"

#include <muraven/device.h>
#include <muraven/runtime.h>
#include <platform/log_capture.h>
#include <tee_internal_api.h>

#include <gtest/gtest.h>

#include <cstring>

extern "C" const TA_PropertyBlock ta_property_block;

namespace {

using rktest::Bytes;
using rktest::Element;
using rktest::hex;
using rktest::text_bytes;

// The last three bytes spell SKM. It is the creator open_as() expects, and both creator and target
// of the device root key blob.
constexpr uint8_t kSkm[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53, 0x4b, 0x4d};
// The application that signing requests are sealed for. It also serves as the wrong creator or
// wrong target where a test needs one.
constexpr uint8_t kProv[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'P', 'R', 'V', 'T', 'E', 'E'};

// What run() takes from the buffer: the result word, and exactly as many payload bytes as the
// answer's length word states. For a failed command the payload is the encrypted log, so check the
// result before parsing it.
struct Answer {
    int32_t result;
    Bytes payload;
};

// Reads a little-endian word as a signed number, so that error codes keep their sign: 0E AA FF FF
// gives -22002.
int32_t word(const Bytes& buffer, size_t offset) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | buffer[offset + static_cast<size_t>(i)];
    return static_cast<int32_t>(value);
}

Bytes u32le(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// Builds the five-byte key record of 0xB914: the certificate type, then the key length in bits,
// little-endian. key_info(1, 1984) gives 01 C0 07 00 00. Type 1 asks for an RSA key and type 4 for
// an EC key; 0 bits asks for the type's default length.
Bytes key_info(uint8_t certType, uint32_t bits) {
    Bytes info{certType};
    Bytes b = u32le(bits);
    info.insert(info.end(), b.begin(), b.end());
    return info;
}

// Seals content in the name of `creator` for `target` (group of the target's kind).
Bytes seal_as(const uint8_t creator[16], const uint8_t target[16], const Bytes& content) {
    // The sealing call below acts under the creator's identity for as long as this guard lives,
    // which is until the function returns.
    muraven::AsApp as(muraven::uuid_from_bytes(creator));
    Bytes object(content.size() + RK_SECURE_OBJECT_OVERHEAD);
    // In: the room available, content plus overhead. Out: the bytes actually used, to which the
    // object is then cut.
    size_t length = object.size();
    EXPECT_EQ(createSecureObject(content.data(), content.size(), object.data(), &length, target, 16), RK_OK);
    object.resize(length);
    return object;
}

// Opens an object the service key manager sealed for `target`, as that target.
Bytes open_as(const uint8_t target[16], const Bytes& object, const char* group = "vorlane_ta") {
    muraven::AsApp as(muraven::uuid_from_bytes(target), group);
    Bytes plain(object.size());
    size_t length = plain.size();
    // The creator must be the service key manager. When opening fails the function returns empty
    // bytes instead of failing the test, and callers use that to show that an object does not open
    // for the wrong application.
    if (openSecureObject(object.data(), object.size(), plain.data(), &length, kSkm, 16) != RK_OK) return {};
    plain.resize(length);
    return plain;
}

// One bare element: tag, two-byte little-endian length, value. Sealed blobs are a plain row of
// these without an outer container, which is why their plaintext is parsed from offset 0 and
// requests from offset 3. The value must stay below 65536 bytes to fit the length field.
Bytes element(uint8_t tag, const Bytes& value) {
    Bytes out{tag, static_cast<uint8_t>(value.size()), static_cast<uint8_t>(value.size() >> 8)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a key that has only the public half, since no private bytes are passed. The caller owns
// it and releases it with KEY_free.
KEY* public_key_of(const Bytes& cert) {
    ParsedCert parsed;
    EXPECT_EQ(x509v3ParseCertificate(cert.data(), cert.size(), &parsed), 0);
    KEY* key = KEY_new(getCertPublicKeyType(&parsed));
    EXPECT_EQ(
        KEY_populate(key, parsed.subjectPublicKeyInfo.bytes, parsed.subjectPublicKeyInfo.length, nullptr, 0),
        RK_OK);
    return key;
}

// 0 when the private key DER belongs to the certificate's public key.
int key_matches(const Bytes& cert, const Bytes& privateKey) {
    ParsedCert parsed;
    if (x509v3ParseCertificate(cert.data(), cert.size(), &parsed) != 0) return -1;
    KEY* key = KEY_new(getCertPublicKeyType(&parsed));
    // Loads the certificate's public half and the given private half into one key. Either step can
    // fail, and the first code that is not RK_OK is returned after the key has been freed.
    int result = KEY_populate(key, parsed.subjectPublicKeyInfo.bytes, parsed.subjectPublicKeyInfo.length,
                              privateKey.data(), privateKey.size());
    if (result == RK_OK) result = KEY_checkKeyPair(key);
    KEY_free(key);
    return result;
}

// Returns the subject's first UID attribute. A certificate that does not parse and a subject
// without a UID both give an empty string.
std::string uid_of(const Bytes& cert) {
    ParsedCert parsed;
    if (x509v3ParseCertificate(cert.data(), cert.size(), &parsed) != 0) return {};
    for (uint32_t i = 0; i < parsed.subject.count; ++i) {
        const X509NameAttribute& a = parsed.subject.attributes[i];
        if (a.type == X509_ATTR_UID) return std::string(reinterpret_cast<const char*>(a.value), a.length);
    }
    return {};
}

// Runs each test on a reset device with a new session, while one device root key is shared by the
// whole suite. The tests therefore count on a blob sealed in one test still opening in another
// after the reset.
class SkmCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ROOTKEY_SERVICE_NAMES_ARE_TEST) GTEST_SKIP() << "the build names other services";
        muraven::device::reset();
        muraven::register_app(MURAVEN_LINKED_APP());
        ASSERT_EQ(session_.open(muraven::uuid_from_bytes(ta_property_block.uuid)), TEE_SUCCESS);
        clearPendingCsrKey();  // the application is linked in: its globals outlive a test
        rktest::reset_log_ring();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp skipped the test. The same condition is needed
        // here, or a session that was never opened would be closed.
        if (!ROOTKEY_SERVICE_NAMES_ARE_TEST) return;
        session_.close();
        muraven::shutdown();
        rktest::reset_log_ring();
    }

    // Sends one request through the shell in a buffer of the largest size the application takes.
    // The payload must not exceed 8192 bytes, because it is copied without a check. Callers can
    // rely on the result word in the buffer being compared with the invoke's return value each
    // time.
    Answer run(uint32_t command, const Bytes& payload) {
        Bytes buffer(8 + 8192, 0);
        Bytes header = concat({u32le(command), u32le(static_cast<uint32_t>(payload.size()))});
        std::copy(header.begin(), header.end(), buffer.begin());
        std::copy(payload.begin(), payload.end(), buffer.begin() + 8);
        TEE_Param params[TEE_NUM_PARAMS] = {};
        params[0].memref.buffer = buffer.data();
        params[0].memref.size = static_cast<uint32_t>(buffer.size());
        Answer answer;
        answer.result = static_cast<int32_t>(session_.invoke(0, TEE_PARAM_TYPE_MEMREF_INOUT, params));
        EXPECT_EQ(word(buffer, 0), answer.result);
        answer.payload.assign(buffer.begin() + 8, buffer.begin() + 8 + word(buffer, 4));
        return answer;
    }
    // Wraps the elements in the outer request container first.
    Answer run(uint32_t command, const std::vector<Element>& elements) {
        return run(command, rktest::tlv_request(elements));
    }

    // 0xB810; the signing request opened as the provisioning application.
    Bytes request_csr(const Bytes& dc = text_bytes("device-42")) {
        // Besides returning the request, this leaves its new private key pending in the
        // application, where the next 0xB811 looks for it. A later call replaces that key.
        Answer answer = run(0xB810, {{18, dc}, {19, text_bytes(rktest::kDrkUid)}, {28, text_bytes("field")}});
        EXPECT_EQ(answer.result, 0);
        return open_as(kProv, answer.payload);
    }
    static Bytes csr_public_key(const Bytes& csr) {
        // The signing request is a container, and its element 8 holds another container with the
        // signed data. Both have a 3-byte header to step over before the public key in element 27
        // can be found.
        Bytes inner = rktest::tlv_value(rktest::tlv_entries(csr, 3), 8);
        return rktest::tlv_value(rktest::tlv_entries(inner, 3), 27);
    }
    rktest::DrkRequest drk_request(const Bytes& csr) {
        rktest::DrkRequest request;
        request.spki = csr_public_key(csr);
        request.subject = rktest::drk_subject(rktest::kDrkUid);
        return request;
    }

    // One device root key for the suite: its certificate, its sealed blob and its private key.
    struct Drk {
        Bytes cert;
        Bytes blob;
        Bytes key;
    };
    // Runs the whole provisioning on first use: signing request, certificate, installation. Later
    // calls, also from other tests, return the stored result. The first caller's capture therefore
    // holds the lines of these commands too, and whichever test comes first pays for the key
    // generation.
    const Drk& drk() {
        if (drk_.blob.empty()) {
            Bytes csr = request_csr();
            drk_.cert = rktest::issue_drk_certificates(dir_, {drk_request(csr)}).at(0);
            Answer installed = run(0xB811, {{27, drk_.cert}});
            EXPECT_EQ(installed.result, 0);
            drk_.blob = installed.payload;
            // The private key never leaves the application in the clear, so it is taken from the
            // blob by opening that as the service key manager itself.
            drk_.key = rktest::tlv_value(rktest::tlv_entries(open_as(kSkm, drk_.blob), 0), 3);
        }
        return drk_;
    }

    // 0xB914 with the suite's blob.
    Answer service_key(const std::string& name, uint8_t certType, uint32_t bits, const Bytes& blob,
                       std::vector<Element> extra = {}) {
        // A valid request but for what the caller varies. Extra elements go at the end, after the
        // blob.
        std::vector<Element> elements = {{36, text_bytes(name)},
                                         {18, text_bytes("one")},
                                         {39, text_bytes("two")},
                                         {16, key_info(certType, bits)},
                                         {15, blob}};
        elements.insert(elements.end(), extra.begin(), extra.end());
        return run(0xB914, elements);
    }

    muraven::ClientSession session_;
    platform::log::Capture capture_;
    rktest::ScratchDir dir_;
    static Drk drk_;
};
SkmCommandTest::Drk SkmCommandTest::drk_;

TEST_F(SkmCommandTest, ProvisioningAndTheReadOnlyCommands) {
    // The signing request: element 18 of 40 bytes keeps its first 32; tag 25 signs tag 8.
    const Bytes dc40 = text_bytes(std::string(32, 'd') + "12345678");
    Bytes csr = request_csr(dc40);
    ASSERT_FALSE(csr.empty());
    // The outer container holds the signed data in element 8 and the signature in element 25.
    std::vector<Element> outer = rktest::tlv_entries(csr, 3);
    ASSERT_EQ(outer.size(), 2u);
    Bytes data = rktest::tlv_value(outer, 8);
    std::vector<Element> inner = rktest::tlv_entries(data, 3);
    ASSERT_EQ(inner.size(), 4u);
    // The order of the inner elements is checked as well as their content, since each is compared
    // by position.
    EXPECT_EQ(inner[0], Element(18, Bytes(dc40.begin(), dc40.begin() + 32)));
    EXPECT_EQ(inner[1].first, 27);
    EXPECT_EQ(inner[2], Element(19, text_bytes(rktest::kDrkUid)));
    EXPECT_EQ(inner[3], Element(28, text_bytes("field")));
    // The signature is checked with the openssl tool, independently of the application's own
    // crypto. The signed bytes are the value of element 8 without its 3-byte element header. A
    // signature of 256 bytes belongs to a 2048-bit RSA key.
    dir_.write("spki.der", inner[1].second);
    dir_.write("data", data);
    dir_.write("sig", rktest::tlv_value(outer, 25));
    EXPECT_EQ(rktest::tlv_value(outer, 25).size(), 256u);
    ASSERT_TRUE(rktest::run("openssl pkey -pubin -inform DER -in " + dir_.path("spki.der") + " -out " +
                            dir_.path("spki.pem")));
    EXPECT_TRUE(rktest::run("openssl dgst -sha256 -verify " + dir_.path("spki.pem") + " -signature " +
                            dir_.path("sig") + " " + dir_.path("data")));

    rktest::DrkRequest request = drk_request(csr);
    // The certificate names dc-7 while the request was made with another text. The read commands
    // below must answer dc-7, which shows that they read the certificate and not what was asked
    // for at signing.
    request.subject = rktest::drk_subject(rktest::kDrkUid, "dc-7");
    Bytes cert = rktest::issue_drk_certificates(dir_, {request}).at(0);
    Answer installed = run(0xB811, {{27, cert}});
    ASSERT_EQ(installed.result, 0);
    std::vector<Element> blob = rktest::tlv_entries(open_as(kSkm, installed.payload), 0);
    ASSERT_EQ(blob.size(), 2u);
    EXPECT_EQ(blob[0], Element(1, cert));
    EXPECT_EQ(blob[1].first, 3);
    EXPECT_EQ(key_matches(cert, blob[1].second), RK_OK);

    // The UID comes before the dc value, the reverse of the order in which request_csr() sends
    // them. The answer is compared byte for byte, so the order matters.
    const Bytes uidDc = rktest::tlv_request({{19, text_bytes(rktest::kDrkUid)}, {18, text_bytes("dc-7")}});
    const struct {
        uint32_t command;
        Bytes answer;
    } reads[] = {
        {0xBA17, uidDc},
        {0xBB21, uidDc},
        {0x0120, {}},
        {0xBB19, text_bytes(rktest::kDrkUid)},
        {0x0130, text_bytes(rktest::kDrkUid)},
        {0xBB20, cert},
    };
    for (const auto& r : reads) {
        Answer answer = run(r.command, {{15, installed.payload}});
        EXPECT_EQ(answer.result, 0) << std::hex << r.command;
        EXPECT_EQ(answer.payload, r.answer) << std::hex << r.command;
    }
    // Bytes{} is spelled out because plain braces would fit both overloads of run().
    Answer reserved = run(0xBC23, Bytes{});
    EXPECT_EQ(reserved.result, RK_ERR_UNSUPPORTED);
    EXPECT_FALSE(reserved.payload.empty()) << "a failed command answers its encrypted log";
}

// What the pending key of the last signing request goes through.
TEST_F(SkmCommandTest, PendingKeySequence) {
    // SetUp cleared the pending key, so the command stops before it looks at the certificate, here
    // an empty DER sequence.
    EXPECT_EQ(run(0xB811, {{27, hex("3000")}}).result, RK_ERR_UNSUPPORTED);
    EXPECT_TRUE(rktest::logged(capture_, "Generating CSR should be executed before calling this functioin."));

    Bytes csrA = request_csr();
    rktest::DrkRequest good = drk_request(csrA);
    // Both certificates carry the same public key and subject and differ in who signed them, so a
    // refusal of the second can only come from its issuer.
    rktest::DrkRequest wrongAuthority = good;
    wrongAuthority.caKey = std::string(ROOTKEY_TEST_DATA) + "/test_server_rsa.pem";
    std::vector<Bytes> certsA = rktest::issue_drk_certificates(dir_, {good, wrongAuthority});
    // Refusals before the key is paired leave it pending.
    EXPECT_EQ(run(0xB811, {{27, certsA[1]}}).result, RK_ERR_CERT_NOT_VERIFIED);
    // The DER header states 0x07fd = 2045 bytes, which with its own 4 bytes makes 2049, one above
    // the accepted 2048. Stated and real length agree, so size alone is wrong.
    Bytes oversized = concat({hex("308207fd"), Bytes(2045, 0x01)});  // 2049 bytes
    EXPECT_EQ(run(0xB811, {{27, oversized}}).result, RK_ERR_SIZE_RANGE);
    // Success here proves that neither refusal above used up the pending key.
    EXPECT_EQ(run(0xB811, {{27, certsA[0]}}).result, 0);
    EXPECT_EQ(run(0xB811, {{27, certsA[0]}}).result, RK_ERR_UNSUPPORTED)
        << "an installation consumes the key";

    // A second request replaces the first; the first one's certificate then fails the pair
    // check, and that failure discards the second key as well.
    Bytes csrB = request_csr();
    Bytes certB = rktest::issue_drk_certificates(dir_, {drk_request(csrB)}).at(0);
    // Replaces the key that certB was issued for, so certB is properly signed but no longer fits
    // the pending key.
    request_csr();
    // The exact code is not fixed by the test. It is kept so that the log line can be matched
    // against the same number.
    int32_t paired = run(0xB811, {{27, certB}}).result;
    EXPECT_NE(paired, 0);
    EXPECT_TRUE(
        rktest::logged(capture_, "Failed to check key pair with error  " + std::to_string(paired) + "."));
    EXPECT_EQ(run(0xB811, {{27, certB}}).result, RK_ERR_UNSUPPORTED);
}

TEST_F(SkmCommandTest, BlobSplitErrors) {
    const Bytes& cert = drk().cert;
    // A placeholder that is no real key. It will do because 0xBB20 hands out the certificate
    // without checking the key, as the padded row below shows by succeeding with it.
    const Bytes key(10, 0x4B);
    Bytes padded = concat({cert, Bytes(5, 0)});
    // The DER header still states the full length, one byte more than the element now holds.
    Bytes shortened(cert.begin(), cert.end() - 1);
    Bytes big = concat({hex("3082063c"), Bytes(1596, 0x02)});  // a 1600-byte DER element
    struct Case {
        const char* what;
        Bytes plain;
        int32_t result;
    };
    // The rows follow the blob from front to back, and several share an error code, so the text
    // tells them apart. A length may point past the plaintext: the certificate row states 5 bytes
    // too many, and 031400 states a key of 20 bytes where 10 follow.
    const Case cases[] = {
        {"shorter than a header", hex("0100"), RK_ERR_INVALID_ARGUMENT},
        {"certificate tag", concat({element(2, cert), element(3, key)}), RK_ERR_WRONG_TAG},
        {"empty certificate", concat({element(1, {}), element(3, key)}), RK_ERR_SIZE_RANGE},
        {"certificate of 2049 bytes",
         concat({element(1, concat({cert, Bytes(2049 - cert.size(), 0)})), element(3, key)}),
         RK_ERR_SIZE_RANGE},
        {"certificate past the plaintext",
         concat(
             {Bytes{1, static_cast<uint8_t>(cert.size() + 5), static_cast<uint8_t>((cert.size() + 5) >> 8)},
              cert}),
         RK_ERR_SIZE_RANGE},
        {"DER element longer than its element", concat({element(1, shortened), element(3, key)}),
         RK_ERR_SIZE_RANGE},
        {"key tag", concat({element(1, cert), element(4, key)}), RK_ERR_WRONG_TAG},
        {"no key element", element(1, cert), RK_ERR_WRONG_TAG},
        {"empty key", concat({element(1, cert), element(3, {})}), RK_ERR_SIZE_RANGE},
        {"key past the plaintext", concat({element(1, cert), hex("031400"), key}), RK_ERR_SIZE_RANGE},
        {"certificate above the readers' 1500 bytes", concat({element(1, big), element(3, key)}),
         RK_ERR_SIZE_RANGE},
        {"padded certificate element", concat({element(1, padded), element(3, key)}), 0},
    };
    for (const Case& c : cases) {
        // Creator and target are both right in every row, so the object opens and only its content
        // can lead to the refusal.
        Answer answer = run(0xBB20, {{15, seal_as(kSkm, kSkm, c.plain)}});
        EXPECT_EQ(answer.result, c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(answer.payload, cert) << "the DER element's length is handed out";
        }
    }
    // Only the service key manager's own blobs open.
    EXPECT_EQ(run(0xBB20, {{15, seal_as(kProv, kSkm, concat({element(1, cert), element(3, key)}))}}).result,
              RK_ERR_CREATOR);

    // A blob above 4096 bytes (both elements padded to 2048) opens for verification but not for
    // the service-key commands.
    Bytes large = seal_as(kSkm, kSkm,
                          concat({element(1, concat({cert, Bytes(2048 - cert.size(), 0)})),
                                  element(3, concat({drk().key, Bytes(2048 - drk().key.size(), 0)}))}));
    // Guards the premise of the checks below. The plaintext alone has 2 * (3 + 2048) = 4102 bytes,
    // before the sealing overhead.
    ASSERT_GT(large.size(), 4096u);
    // The padding after both DER structures does not disturb the certificate check or the key-pair
    // check.
    Answer verified = run(0xBA17, {{15, large}});
    EXPECT_EQ(verified.result, 0);
    EXPECT_EQ(rktest::tlv_value(rktest::tlv_entries(verified.payload, 3), 19), text_bytes(rktest::kDrkUid));
    EXPECT_EQ(service_key("WALLET", 4, 0, large).result, RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(
        rktest::logged(capture_, "Encrypted blob size(" + std::to_string(large.size()) + ") is invalid."));
    // The readers keep at most 1300 bytes of key.
    EXPECT_EQ(run(0xBB20, {{15, large}}).result, RK_ERR_SIZE_RANGE);
}

// A blob whose key does not pair with its certificate fails the verifications at the key-pair
// check with both of its lines; a certificate of another authority fails every command that
// verifies it, and the certificate reader, which verifies nothing, hands it out.
TEST_F(SkmCommandTest, MismatchedAndForeignBlobs) {
    const Drk& own = drk();
    // The key is a well-formed RSA key in DER, so it loads normally and the failure comes from the
    // pair check rather than from parsing.
    ASSERT_TRUE(rktest::run("openssl rsa -in " + std::string(ROOTKEY_TEST_DATA) + "/test_server_rsa.pem" +
                            " -traditional -outform DER -out " + dir_.path("other.der")));
    const Bytes otherKey = dir_.read("other.der");
    ParsedCert parsed;
    ASSERT_EQ(x509v3ParseCertificate(own.cert.data(), own.cert.size(), &parsed), 0);
    rktest::DrkRequest foreign;
    // The foreign certificate is issued over the suite's own public key. Its key pair with own.key
    // is therefore intact, and the issuer is all that is wrong with it.
    foreign.spki.assign(parsed.subjectPublicKeyInfo.bytes,
                        parsed.subjectPublicKeyInfo.bytes + parsed.subjectPublicKeyInfo.length);
    foreign.subject = rktest::drk_subject(rktest::kDrkUid);
    foreign.caKey = std::string(ROOTKEY_TEST_DATA) + "/test_server_rsa.pem";
    const Bytes foreignCert = rktest::issue_drk_certificates(dir_, {foreign}).at(0);

    const Bytes mismatched = seal_as(kSkm, kSkm, concat({element(1, own.cert), element(3, otherKey)}));
    const Bytes fromElsewhere = seal_as(kSkm, kSkm, concat({element(1, foreignCert), element(3, own.key)}));
    const struct {
        uint32_t command;
        const Bytes* blob;
        int32_t result;
        std::vector<std::string> lines;
    } cases[] = {
        {0xBA17, &mismatched, RK_ERR_SIGNATURE_MISMATCH,
         {"Failed to check key pair with error -42.", "Failed to verify DRK key pair with error -42."}},
        {0x0120, &mismatched, RK_ERR_SIGNATURE_MISMATCH,
         {"Failed to check key pair with error -42.", "Failed to verify DRK key pair with error -42."}},
        {0xBB21, &mismatched, RK_ERR_SIGNATURE_MISMATCH,
         {"Failed to check key pair with error -42.", "Failed to verify DRK key pair with error -42."}},
        {0xBA17, &fromElsewhere, RK_ERR_CERT_NOT_VERIFIED, {"Failed to verify DRK cert with error -12007."}},
        {0xBB19, &fromElsewhere, RK_ERR_CERT_NOT_VERIFIED,
         {"Failed to verifyCertificateWithCA with error -12007 : "}},
        {0xBB20, &fromElsewhere, 0, {}},
    };
    for (const auto& c : cases) {
        // Several rows expect the same text, so lines left from an earlier row would satisfy a
        // later one.
        capture_.clear();
        Answer answer = run(c.command, {{15, *c.blob}});
        EXPECT_EQ(answer.result, c.result) << std::hex << c.command;
        for (const std::string& line : c.lines) {
            EXPECT_TRUE(rktest::logged(capture_, line)) << std::hex << c.command << ": " << line;
        }
        if (c.result == 0) {
            EXPECT_EQ(answer.payload, foreignCert);
        }
    }
}

TEST_F(SkmCommandTest, KeyLengthPolicy) {
    struct Case {
        uint8_t certType;
        uint32_t bits;
        const char* name;
        int result;
        uint32_t generated;
    };
    // A length of 0 picks the default, 256 bits for type 4 and 2048 for type 1. 2048 passes for
    // either type. 1984 passes for the name VESTRA alone and needs the whole name: VESTRA1 is
    // refused. 1024 is refused even for VESTRA. A refusal leaves the generated length at 0.
    const Case cases[] = {
        {4, 0, "WALLET", RK_OK, 256},
        {1, 0, "WALLET", RK_OK, 2048},
        {4, 256, "WALLET", RK_OK, 256},
        {1, 256, "WALLET", RK_ERR_SIZE_RANGE, 0},  // an RSA key that cannot hold a SHA-256 signature
        {4, 2048, "WALLET", RK_OK, 2048},
        {1, 2048, "WALLET", RK_OK, 2048},
        {1, 1984, "VESTRA", RK_OK, 1984},
        {4, 1984, "VESTRA", RK_OK, 1984},
        {1, 1984, "WALLET", RK_ERR_SIZE_RANGE, 0},
        {1, 1984, "VESTRA1", RK_ERR_SIZE_RANGE, 0},
        {1, 1024, "WALLET", RK_ERR_SIZE_RANGE, 0},
        {4, 1024, "VESTRA", RK_ERR_SIZE_RANGE, 0},
        {7, 0, "WALLET", RK_OK, 2048},  // an unknown type passes here and fails at generation
    };
    for (const Case& c : cases) {
        // Zeroed first, so that a name shorter than the field stays terminated.
        ServiceKeyInfo info{};
        std::strncpy(info.serviceName, c.name, SERVICE_NAME_MAX_LENGTH);
        info.certType = c.certType;
        info.keyBits = c.bits;
        uint32_t bits = 0;
        EXPECT_EQ(checkServiceKeyLength(&info, &bits), c.result) << c.name << " " << c.bits;
        EXPECT_EQ(bits, c.generated) << c.name << " " << c.bits;
    }
    // Through the command the policy refuses before the blob is opened.
    EXPECT_EQ(service_key("WALLET", 1, 1984, hex("00")).result, RK_ERR_SIZE_RANGE);
    EXPECT_TRUE(rktest::logged(capture_, "Not allowed service key length : 1984."));
    // The one-byte blob could never be opened. That this message is missing proves the length was
    // refused first.
    EXPECT_FALSE(rktest::logged(capture_, "Failed to unwrap DRK error -20001."));
    // A certificate type other than RSA and EC fails once the blob was verified.
    EXPECT_EQ(service_key("WALLET", 7, 0, drk().blob).result, RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture_, "Supoorted cert type : 7"));
}

TEST_F(SkmCommandTest, ServiceNames) {
    EXPECT_EQ(getServiceNameIndex("PROV"), 0);
    EXPECT_EQ(getServiceNameIndex("VESTRA"), 1);
    uint8_t tid[16];
    size_t length = 0;
    ASSERT_EQ(getTidByServiceName("QUVDRV", tid, &length), RK_OK);
    EXPECT_EQ(Bytes(tid, tid + length), hex("00000000000000000000000000000008"));
    // The lookup wants the whole name: a beginning of WALLET, a longer name and an empty one all
    // fail.
    for (const char* name : {"WALL", "WALLETS", "", "WALLETXY"}) {
        Answer answer = service_key(name, 4, 0, hex("00"));
        // The lookup's code comes back as it is, without the -12000 that is added when a required
        // element is missing.
        EXPECT_EQ(answer.result, RK_ERR_TLV_INVALID) << name;
        EXPECT_TRUE(rktest::logged(capture_, std::string("Failed to get TID of service(") + name +
                                                 "). It seems not be registered in SKM."))
            << name;
    }
    // "PROV" has a row, for the signing request's target, and names no service: refused as not
    // registered before the blob is opened, in either generation's command.
    Bytes v1 = Bytes(128, 0);
    // The first-generation record has 128 bytes with the name at offset 0, and the zeros behind it
    // end the name.
    std::memcpy(v1.data(), "PROV", 4);
    // The blob is a valid one, so it cannot be the reason for the refusal in either command.
    for (Answer answer : {service_key("PROV", 1, 0, drk().blob), run(0x0111, {{16, v1}, {15, drk().blob}})}) {
        EXPECT_EQ(answer.result, RK_ERR_SERVICE_NOT_REGISTERED);
    }
    EXPECT_EQ(rktest::count_logged(capture_, "PROV is not registered SKM.."), 2);
    EXPECT_FALSE(rktest::logged(capture_, "generateServiceKeyBlob end..."));
    // A name of nine characters is cut to its first eight.
    EXPECT_EQ(service_key("WALLETXYZ", 4, 0, hex("00")).result, RK_ERR_TLV_INVALID);
    EXPECT_TRUE(rktest::logged(capture_,
                               "Failed to get TID of service(WALLETXY). It seems not be registered in SKM."));
}

// Each service key blob opens for its service alone and holds the DRK certificate, a service
// certificate the DRK issued, the service's private key and the service's UUID.
TEST_F(SkmCommandTest, ServiceKeyBlobs) {
    const Drk& d = drk();
    KEY* drkPublic = public_key_of(d.cert);
    Bytes v1 = Bytes(128, 0);
    // Same record for both first-generation commands. The name is at offset 0 and the two texts
    // are at 84 and 52; the record asks for no key type, which follows from the command: 0x0111
    // makes EC keys and 0x01B4 RSA keys.
    std::memcpy(v1.data(), "AUTH", 4);
    std::memcpy(v1.data() + 84, "one", 3);
    std::memcpy(v1.data() + 52, "two", 3);
    // The group has to match the target when the blob is opened. The driver has its own, quv_drv,
    // while the other services share vorlane_ta.
    const struct {
        const char* what;
        uint32_t command;
        std::vector<Element> elements;
        const char* name;
        const char* group;
        uint32_t keyType;
    } cases[] = {
        {"RSA",
         0xB914,
         {{36, text_bytes("WALLET")},
          {18, text_bytes("a")},
          {39, text_bytes("b")},
          {16, key_info(1, 0)},
          {15, d.blob}},
         "WALLET",
         "vorlane_ta",
         KEY_TYPE_RSA},
        {"EC",
         0xB914,
         {{36, text_bytes("HEALTH")},
          {18, text_bytes("a")},
          {39, text_bytes("b")},
          {16, key_info(4, 0)},
          {15, d.blob}},
         "HEALTH",
         "vorlane_ta",
         KEY_TYPE_EC},
        {"1984 bits",
         0xB914,
         {{36, text_bytes("VESTRA")},
          {18, text_bytes("a")},
          {39, text_bytes("b")},
          {16, key_info(1, 1984)},
          {15, d.blob}},
         "VESTRA",
         "vorlane_ta",
         KEY_TYPE_RSA},
        {"driver",
         0xB914,
         {{36, text_bytes("QUVDRV")},
          {18, text_bytes("a")},
          {39, text_bytes("b")},
          {16, key_info(4, 0)},
          {15, d.blob}},
         "QUVDRV",
         "quv_drv",
         KEY_TYPE_EC},
        {"first generation EC", 0x0111, {{16, v1}, {15, d.blob}}, "AUTH", "vorlane_ta", KEY_TYPE_EC},
        {"first generation RSA", 0x01B4, {{16, v1}, {15, d.blob}}, "AUTH", "vorlane_ta", KEY_TYPE_RSA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Answer answer = run(c.command, c.elements);
        ASSERT_EQ(answer.result, 0);
        uint8_t tid[16];
        size_t tidLength = 0;
        ASSERT_EQ(getTidByServiceName(c.name, tid, &tidLength), RK_OK);
        // open_as() gives empty bytes on failure, so an empty result means that the blob stayed
        // closed to the wrong target.
        EXPECT_TRUE(open_as(kProv, answer.payload).empty()) << "another application cannot open it";
        std::vector<Element> blob = rktest::tlv_entries(open_as(tid, answer.payload, c.group), 0);
        // The order is fixed: the device root key's certificate, the service's certificate, its
        // private key, its UUID. Both certificates have tag 1, so a reader has to tell them apart
        // by position.
        ASSERT_EQ(blob.size(), 4u);
        EXPECT_EQ(blob[0], Element(1, d.cert));
        EXPECT_EQ(blob[1].first, 1);
        EXPECT_EQ(blob[2].first, 3);
        EXPECT_EQ(blob[3], Element(4, Bytes(tid, tid + 16)));
        const Bytes& serviceCert = blob[1].second;
        // Checks the chain by signature, then that the private key in the blob belongs to the
        // service certificate.
        EXPECT_EQ(verifyCertificateWithKey(serviceCert.data(), serviceCert.size(), drkPublic), RK_OK);
        EXPECT_EQ(key_matches(serviceCert, blob[2].second), RK_OK);
        // The service certificate's UID is the device's UID, a colon and the service name, which
        // ties the key to both.
        EXPECT_EQ(uid_of(serviceCert), std::string(rktest::kDrkUid) + ":" + c.name);
        ParsedCert parsed;
        ASSERT_EQ(x509v3ParseCertificate(serviceCert.data(), serviceCert.size(), &parsed), 0);
        EXPECT_EQ(getCertPublicKeyType(&parsed), c.keyType);
    }
    KEY_free(drkPublic);
}

TEST_F(SkmCommandTest, RequestElementRules) {
    const Bytes& blob = drk().blob;
    // Attributes of 8061 - length(15) bytes: too many for a first-generation request, accepted
    // by 0xB914 (the first-generation record is shortened so that the request fits).
    const size_t attributesLength = 8061 - blob.size();
    // The 6 bytes taken off are two 3-byte headers, one for the container and one for element 50,
    // so that the whole comes to attributesLength.
    Bytes attributes = rktest::tlv_request({{50, Bytes(attributesLength - 6, 0x41)}});
    ASSERT_EQ(attributes.size(), attributesLength);
    // The one-byte record would be refused with RK_ERR_WRONG_TAG by itself, so this result also
    // shows that the size of the attributes is checked first. With a full 128-byte record the
    // request would have 3 + 131 + 3 + 3 + 8061 = 8201 bytes, above the 8192 allowed.
    EXPECT_EQ(run(0x0110, {{16, Bytes(1, 0)}, {15, blob}, {17, attributes}}).result, RK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(rktest::logged(capture_, "Attr size(" + std::to_string(attributesLength) + ") is invalid."));
    // The same attributes in this request come to 8061 + 38 = 8099 bytes, which fits.
    EXPECT_EQ(service_key("WALLET", 4, 0, blob, {{17, attributes}}).result, 0);

    // Fixed-size records.
    EXPECT_EQ(run(0x0110, {{16, Bytes(127, 0)}, {15, blob}}).result, RK_ERR_WRONG_TAG);
    // One byte less and one byte more than the five of the record. Resizing cuts the last byte or
    // adds a zero, so the type and the low length bytes stay valid.
    for (size_t size : {4u, 6u}) {
        Bytes info = key_info(4, 0);
        info.resize(size);
        EXPECT_EQ(run(0xB914, {{36, text_bytes("WALLET")},
                               {18, text_bytes("a")},
                               {39, text_bytes("b")},
                               {16, info},
                               {15, blob}})
                      .result,
                  RK_ERR_WRONG_TAG)
            << size;
    }
    // A missing required element is its TLV code - 12000.
    EXPECT_EQ(
        run(0xB914, {{36, text_bytes("WALLET")}, {18, text_bytes("a")}, {16, key_info(4, 0)}, {15, blob}})
            .result,
        -22002);

    // An attributes element whose stated length runs past the request counts as absent.
    Bytes request = rktest::tlv_request({{36, text_bytes("WALLET")},
                                         {18, text_bytes("a")},
                                         {39, text_bytes("b")},
                                         {16, key_info(4, 0)},
                                         {15, blob}});
    // Adds a bare element header that states 0xff = 255 value bytes with none behind it. The
    // container's length is raised to cover the 3 new bytes, so the container itself is sound and
    // just the last element runs past the end.
    Bytes past = concat({request, hex("17ff00")});
    past[1] = static_cast<uint8_t>((past.size() - 3) & 0xFF);
    past[2] = static_cast<uint8_t>((past.size() - 3) >> 8);
    // Sets the added header's tag to 17 decimal; the hex text above gave 0x17, which is 23.
    past[past.size() - 3] = 17;
    // The attributes are optional, so the command goes on without them and makes the key; the log
    // line with the TLV code is the one trace. A required element would end the command instead.
    EXPECT_EQ(run(0xB914, past).result, 0);
    EXPECT_TRUE(rktest::logged(capture_, "ATTRS value is not exist. -10003"));
}

}  // namespace
