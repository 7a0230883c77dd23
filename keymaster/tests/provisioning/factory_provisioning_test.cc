// Factory provisioning: the keybox parser and PEM decoding, the validation token, the VAK
// signing request of command 17 and the keybox installation of command 18, checked with the
// crypto library's verifiers and the test PKI made with the openssl command line.
#include <gtest/gtest.h>
#include <muraven/runtime.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <platform/log_capture.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "attestation/km_attest_cert.h"
#include "attestation/km_attest_keys.h"
#include "attestation/km_key_attest.h"
#include "keys/km_key_blob.h"
#include "params/km_params.h"
#include "params/km_tag_values.h"
#include "provisioning/km_factory_peers.h"
#include "provisioning/km_keybox_parser.h"
#include "provisioning/km_pem.h"
#include "provisioning/km_validation_token.h"
#include "log/km_log.h"
#include "tee/tz_secure_object.h"
#include "tests/support/attest_fixture.h"
#include "tests/support/keybox_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::ParamSet;

// In each pair the token's tag number is below the blob's. Expected lists compared with
// param_tags() have to follow that ascending order, tokens first.
constexpr uint32_t kVakBlob = 0x900013FF, kVakToken = 0x900013FC;
constexpr uint32_t kRsaBlob = 0x900013FD, kRsaToken = 0x900013FA, kEcBlob = 0x900013FE, kEcToken = 0x900013FB;
// First certificate of each chain; the position in the chain is added to it. The RSA range has
// room for three, since the fourth number is already the first EC certificate.
constexpr uint32_t kRsaCert0 = 0x90001400, kEcCert0 = 0x90001403;

// The applications that requests run as or objects are sealed for. The letters sit in the last six
// of the sixteen bytes.
const TEE_UUID kKeymasterApp = {0, 0, 0, {0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'}};
const TEE_UUID kProvApp = {0, 0, 0, {0, 0, 'P', 'R', 'V', 'T', 'E', 'E'}};
// A stranger to both sides, for the cases that must be refused because of who sealed or opens an
// object.
const TEE_UUID kOtherApp = {0x1234, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
// kKeymasterApp in its 16-byte form, ten zero bytes and six letters, as the wrap and unwrap calls
// take their peer. The two must be changed together.
const Bytes kKeymasterId = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'};

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Null and an empty string both give empty bytes, so a test that needs to tell them apart has to
// look at the pointer.
Bytes bytes_of(const km_asn1_string* s) { return s ? Bytes(s->data, s->data + s->length) : Bytes{}; }

// Reads the three leading fields most significant byte first: 00 00 12 34 gives timeLow 0x1234.
TEE_UUID uuid_of(const uint8_t* b) {
    TEE_UUID u{};
    // The cast comes before the shift because b[0] would otherwise be promoted to int, where a
    // value from 0x80 up shifted by 24 doesn't fit.
    u.timeLow = static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
    u.timeMid = static_cast<uint16_t>(b[4] << 8 | b[5]);
    u.timeHiAndVersion = static_cast<uint16_t>(b[6] << 8 | b[7]);
    memcpy(u.clockSeqAndNode, b + 8, 8);
    return u;
}

// `content` sealed by the application `creator` for `target` (16 UUID bytes).
Bytes seal_as(const TEE_UUID& creator, const Bytes& content, const Bytes& target) {
    // The identity holds until the function returns, so the object records `creator` as its maker.
    muraven::AsApp as(creator);
    km_blob in = {content.data(), content.size()};
    km_blob peer = {target.data(), target.size()};
    km_bytes out = {nullptr, 0};
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. After
    // a failure that leaves `out` untouched, the result is empty.
    EXPECT_EQ(tz_wrap_object(&in, &out, &peer), 0);
    Bytes sealed(out.data, out.data + out.len);
    free(out.data);
    return sealed;
}

// The entries of a TLV container that fills `bytes` exactly; none when it does not.
std::optional<std::vector<std::pair<uint8_t, Bytes>>> tlv_entries(const Bytes& bytes) {
    // The header is FE and a two-byte length, low byte first, that must cover the rest exactly. FE
    // 05 00 08 02 00 AA BB is 3 + 5 bytes and holds one entry, tag 8 with AA BB.
    if (bytes.size() < 3 || bytes[0] != 0xFE || bytes.size() != 3u + (bytes[1] | bytes[2] << 8)) return std::nullopt;
    std::vector<std::pair<uint8_t, Bytes>> entries;
    for (size_t at = 3; at < bytes.size();) {
        // An entry needs its own tag and length, three bytes, before either may be read; the next
        // check then keeps the value inside the container. A value of length zero passes both.
        if (at + 3 > bytes.size()) return std::nullopt;
        size_t n = bytes[at + 1] | bytes[at + 2] << 8;
        if (at + 3 + n > bytes.size()) return std::nullopt;
        entries.emplace_back(bytes[at], Bytes(bytes.begin() + static_cast<long>(at) + 3,
                                              bytes.begin() + static_cast<long>(at + 3 + n)));
        at += 3 + n;
    }
    return entries;
}

// Keeps order and repeats, so comparing with a list checks the layout as well as the presence of
// the tags.
std::vector<uint8_t> tags_of(const std::vector<std::pair<uint8_t, Bytes>>& entries) {
    std::vector<uint8_t> tags;
    for (const auto& e : entries) tags.push_back(e.first);
    return tags;
}

// The tags of a response's parameters, in ascending order: a decoded SET OF keeps DER order, not
// the order they were added in.
std::vector<uint32_t> param_tags(const km_stack* set) {
    std::vector<uint32_t> tags;
    // The stack hands out untyped pointers, hence the cast.
    for (int i = 0; i < km_sk_num(set); i++) tags.push_back(km_param_tag(static_cast<KM_PARAM*>(km_sk_value(set, i))));
    std::sort(tags.begin(), tags.end());
    return tags;
}

// Takes the tag's first value; where the lookup gives null the result is empty bytes.
Bytes param_bytes(const km_stack* set, uint32_t tag) { return bytes_of(km_get_km_param_value(set, tag, 0)); }

// An ordinary SHA-256 signature check (RSA PKCS #1 v1.5 or ECDSA) with a public key.
bool verifies(EVP_PKEY* pub, const Bytes& data, const Bytes& sig) {
    // Only a return of 1 counts: a wrong signature and an error inside the library both give
    // false. The algorithm follows from the key's type, so one function serves RSA and EC.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
              EVP_DigestVerify(ctx, sig.data(), sig.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    return ok;
}

EVP_PKEY* public_of_spki(const Bytes& spki) {
    // d2i moves the pointer it is given, so it gets a local copy. The caller frees the key; input
    // that doesn't parse gives null.
    const uint8_t* p = spki.data();
    return d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
}

EVP_PKEY* private_of(const Bytes& der, int type) {
    // As above, the local pointer is the one that d2i moves. The key also carries its public half
    // and can therefore be used for verifying.
    const uint8_t* p = der.data();
    return d2i_PrivateKey(type, nullptr, &p, static_cast<long>(der.size()));
}

// A validation token: SHA-256 of the blob, then a signature over the blob's bytes.
void expect_token(const Bytes& token, const Bytes& blob, EVP_PKEY* pub) {
    // The two ranges below start or end at offset 32, so a shorter token must stop here. ASSERT
    // leaves only this helper; the calling test carries on.
    ASSERT_GT(token.size(), 32u);
    Bytes digest(32);
    SHA256(blob.data(), blob.size(), digest.data());
    EXPECT_EQ(Bytes(token.begin(), token.begin() + 32), digest);
    // verifies() hashes the blob itself. A signature made over the stored digest as if it were the
    // message would not pass.
    EXPECT_TRUE(verifies(pub, blob, Bytes(token.begin() + 32, token.end())));
}

// The plain key inside an attestation-key blob, and the number of parameters it was sealed with.
Bytes opened_blob(const Bytes& blob, int* params = nullptr) {
    // The result is empty if decoding or opening fails, which the callers notice when they compare
    // it with a key. Passing `params` asks for a second opening that counts the parameters.
    KM_EKEY_BLOB* ekey = d2i_KM_EKEY_BLOB(blob.data(), blob.size());
    km_bytes plain = {nullptr, 0};
    Bytes out;
    if (ekey && deserialize_attestation_key_blob(ekey, &plain) == 0) out.assign(plain.data, plain.data + plain.len);
    free(plain.data);
    KM_EKEY_BLOB_free(ekey);
    // Opening consumes the record: the count is read from a second copy.
    ekey = params ? d2i_KM_EKEY_BLOB(blob.data(), blob.size()) : nullptr;
    if (params && ekey) {
        // The labels have to be given again to open the blob. The explicit lengths include the
        // literal's closing NUL, 22 for 21 characters and 25 for 24, so a zero byte is part of
        // each label.
        ParamSet labels;
        labels.bytes(KM_TAG_APPLICATION_ID, text_bytes(std::string("xlkqwkmtf bkynvgzudyp", 22)))
            .bytes(KM_TAG_APPLICATION_DATA, text_bytes(std::string("xgdascpcddxb cdq LTC&MBS", 25)));
        KM_KEY_BLOB* key = nullptr;
        // Opening adds the envelope's authentication tag; the sealed ones are the others.
        *params = swd_key_deserialize_ekey(ekey, labels.get(), &key) == 0
                      ? km_sk_num(key->par) - km_get_tag(key->par, KM_TAG_EKEY_BLOB_AUTH_TAG, 0, nullptr)
                      : -1;
        KM_KEY_BLOB_free(key);
    }
    KM_EKEY_BLOB_free(ekey);
    return out;
}

// --- Keybox parser

constexpr char kKeybox[] =
    "<Keybox DeviceID=\"dev-1\">\n"
    "<Key algorithm=\"rsa\"><PrivateKey format=\"pem\">RSAKEY</PrivateKey><CertificateChain>"
    "<NumberOfCertificates>2</NumberOfCertificates><Certificate format=\"pem\">RC1</Certificate>"
    "<Certificate format=\"pem\">RC2</Certificate></CertificateChain></Key>\n"
    "<Key algorithm=\"ecdsa\"><PrivateKey format=\"pem\">ECKEY</PrivateKey><CertificateChain>"
    "<NumberOfCertificates>1</NumberOfCertificates><Certificate format=\"pem\">EC1</Certificate>"
    "</CertificateChain></Key>\n"
    "</Keybox>\n";

// Changes the first occurrence only. A `from` that isn't there fails the test, because the case
// would otherwise run on the unchanged text and prove nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The announced count is free text and independent of how many certificates follow, so that
// mismatches and malformed counts can be built. Certificates are named RC1, RC2 and so on; the EC
// key's section stays as it was.
std::string rsa_certs(const std::string& announced, int present) {
    std::string certs = "<NumberOfCertificates>" + announced + "</NumberOfCertificates>";
    for (int i = 1; i <= present; i++) certs += "<Certificate format=\"pem\">RC" + std::to_string(i) + "</Certificate>";
    return replaced(kKeybox,
                    "<NumberOfCertificates>2</NumberOfCertificates><Certificate format=\"pem\">RC1</Certificate>"
                    "<Certificate format=\"pem\">RC2</Certificate>",
                    certs);
}
std::string rsa_certs(int announced, int present) { return rsa_certs(std::to_string(announced), present); }

std::string item_text(const keybox_item* item) {
    return item && item->data ? std::string(reinterpret_cast<const char*>(item->data), item->length) : "<none>";
}

// Parses a copy of `xml` in a buffer of exactly its size, so that any read behind it shows.
struct Parsed {
    // Owns its parser. Use it as a local and don't copy it, as each copy's destructor would free
    // the same pointer.
    int result = 0;
    keybox_parser* parser = nullptr;
    Bytes text;
    explicit Parsed(const std::string& xml) : text(xml.begin(), xml.end()) {
        // data() of an empty vector may be null, and keybox_parser_init refuses null. The dummy
        // gives it a valid address with length 0, so that the empty text reaches the parser.
        uint8_t dummy = 0;
        EXPECT_EQ(keybox_parser_init(&parser, text.empty() ? &dummy : text.data(), static_cast<uint32_t>(text.size())), 1);
        result = keybox_parser_parse(parser);
    }
    // Runs before the members are destroyed, so the text is still there while the parser is freed.
    ~Parsed() { keybox_parser_free(parser); }
};

class KeyboxParser : public ::testing::Test {
protected:
    void TearDown() override { km_log_lines_free(); }
    // Lives for the whole test, which is why table tests clear it before each row.
    platform::log::Capture log_;
};

// Each failing row changes one spot of the well-formed keybox and names the function and message
// that must report it, so that a failure for some other reason doesn't pass. Tag names, algorithm
// names and the double quotes are matched exactly, and a key must come before its chain.
TEST_F(KeyboxParser, SnippetTable) {
    const std::string rsa_key = "<Key algorithm=\"rsa\">";
    const std::string ec_key_open = "<Key algorithm=\"ecdsa\">";
    const std::string base = kKeybox;
    // Cuts out the RSA key with its closing tag, whose length is the 6. The row with the ECDSA key
    // first takes this piece out and puts it back before </Keybox>.
    const std::string rsa_element = base.substr(base.find(rsa_key), base.find("</Key>") + 6 - base.find(rsa_key));
    struct Case {
        const char* name;
        std::string xml;
        int result;
        const char* function;  // of the expected line, or none
        const char* message;
    } cases[] = {
        {"well formed", base, 1, nullptr, nullptr},
        {"declaration, comment and outer element",
         "<?xml version=\"1.0\"?>\n<!-- factory -->\n<Outer><Count>1</Count>" + base + "</Outer>", 1, nullptr, nullptr},
        {"empty device id", replaced(base, "\"dev-1\"", "\"\""), 1, nullptr, nullptr},
        {"attribute among others", replaced(base, "<Keybox DeviceID=\"dev-1\"", "<Keybox a=\"1\" DeviceID=\"dev-1\" b=\"2\""),
         1, nullptr, nullptr},
        {"ecdsa key first", replaced(replaced(base, rsa_element + "\n", ""), "</Keybox>", rsa_element + "\n</Keybox>"), 1,
         nullptr, nullptr},
        {"device id in single quotes", replaced(base, "\"dev-1\"", "'dev-1'"), 0, "parse_Keybox",
         "no proper device id in xml"},
        {"device id unterminated", replaced(base, "\"dev-1\">", "\"dev-1>"), 0, "parse_Keybox", "no proper device id in xml"},
        {"no device id", replaced(base, "DeviceID=", "Device="), 0, "parse_Keybox", "no DeviceID= in xml"},
        {"no keybox", replaced(base, "<Keybox", "<KeyBox"), 0, "parse_Keybox", "no keybox in xml"},
        {"keybox tag never closes", "<Keybox DeviceID=\"d\"", 0, "parse_Keybox", "infinite tag Keybox in xml"},
        {"no closing keybox", replaced(base, "</Keybox>", "</KeyBox>"), 0, "parse_Keybox", "cannot find the tag </Keybox>"},
        {"algorithm in upper case", replaced(base, "\"rsa\"", "\"RSA\""), 0, "parse_Key", "no proper algorithm in xml"},
        {"unknown algorithm", replaced(base, "\"ecdsa\"", "\"ec\""), 0, "parse_Key", "no proper algorithm in xml"},
        {"second key missing", replaced(base, ec_key_open, "<Lock algorithm=\"ecdsa\">"), 0, "parse_Key", "no key in xml"},
        {"key format not pem", replaced(base, "format=\"pem\">RSAKEY", "format=\"der\">RSAKEY"), 0, "parse_PrivateKey",
         "no proper format in xml"},
        {"key without format", replaced(base, "format=\"pem\">RSAKEY", ">RSAKEY"), 0, "parse_PrivateKey",
         "no format= in xml"},
        {"key of blanks only", replaced(base, "RSAKEY", std::string(" \r\n\t\0 ", 6)), 0, "parse_PrivateKey",
         "get_trimed_string fail, privatekey len is 0"},
        {"chain before its key",
         replaced(base, "<PrivateKey format=\"pem\">ECKEY</PrivateKey><CertificateChain>"
                        "<NumberOfCertificates>1</NumberOfCertificates><Certificate format=\"pem\">EC1</Certificate>"
                        "</CertificateChain>",
                  "<CertificateChain><NumberOfCertificates>1</NumberOfCertificates><Certificate format=\"pem\">EC1"
                  "</Certificate></CertificateChain><PrivateKey format=\"pem\">ECKEY</PrivateKey>"),
         0, "parse_CertificateChain", "no key in xml"},
        {"no count", replaced(base, "<NumberOfCertificates>1</NumberOfCertificates>", ""), 0,
         "parse_NumberOfCertificates", "no key in xml"},
        {"count 0", rsa_certs(0, 0), 0, "parse_CertificateChain", "no certificate number"},
        // One character c counts c - '0', digit or not: ':' is ten, 'x' is 72, '/' is -1.
        {"count ':' with ten certificates", rsa_certs(":", 10), 1, nullptr, nullptr},
        {"count 'x' with two certificates", rsa_certs("x", 2), 0, "parse_Certificate", "no key in xml"},
        {"count '/'", rsa_certs("/", 2), 0, "parse_CertificateChain", "no certificate number"},
        {"count of two characters, not digits", rsa_certs("1x", 2), 0, "parse_CertificateChain",
         "no certificate number"},
        {"count of three digits", rsa_certs(100, 2), 0, "parse_CertificateChain", "no certificate number"},
        {"count with a blank", replaced(base, ">1</Number", "> 1</Number"), 0, "parse_CertificateChain",
         "no certificate number"},
        {"count 3, two certificates", rsa_certs(3, 2), 0, "parse_Certificate", "no key in xml"},
        {"empty certificate", replaced(base, "RC2", "\n \n"), 0, "parse_Certificate", "get_trimed_string fail, cert len is 0"},
        {"certificate format not pem", replaced(base, "format=\"pem\">EC1", "format='pem'>EC1"), 0, "parse_Certificate",
         "no proper format in xml"},
        {"two rsa keys", replaced(base, "\"ecdsa\"", "\"rsa\""), 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        log_.clear();
        Parsed parsed(c.xml);
        EXPECT_EQ(parsed.result, c.result) << c.name;
        // The row with two RSA keys expects failure without naming a line for it.
        if (c.function) {
            EXPECT_TRUE(kmtest::logged(log_, "ERR", c.function, c.message)) << c.name;
        }
        // A text that parses must not leave a single line, not even a warning.
        if (c.result) {
            EXPECT_TRUE(log_.lines().empty()) << c.name;
        }
    }
}

TEST_F(KeyboxParser, ValuesAndRecords) {
    {
        // Blanks, line ends and NUL bytes are trimmed at both ends while the line feed inside the
        // key stays. The length 15 takes in the literal's own closing NUL, one more byte to trim.
        Parsed parsed(replaced(kKeybox, "RSAKEY", std::string("\r\n\0 RSA\nKEY\t\0\n", 15)));
        ASSERT_EQ(parsed.result, 1);
        EXPECT_STREQ(parsed.parser->device_id, "dev-1");
        EXPECT_EQ(item_text(keybox_parser_get_private_key(parsed.parser, KEYBOX_INDEX_RSA)), "RSA\nKEY");
        EXPECT_EQ(item_text(keybox_parser_get_private_key(parsed.parser, KEYBOX_INDEX_EC)), "ECKEY");
        // There are two slots, so 2 is the first index out of range.
        EXPECT_EQ(keybox_parser_get_private_key(parsed.parser, 2), nullptr);
        // An unlikely starting value: it must still be there after the refused call, which shows
        // that a bad index doesn't touch the count.
        int32_t count = -7;
        EXPECT_EQ(keybox_parser_get_cert_chain(parsed.parser, 2, &count), nullptr);
        EXPECT_EQ(count, -7);
        keybox_item* certs = keybox_parser_get_cert_chain(parsed.parser, KEYBOX_INDEX_RSA, &count);
        ASSERT_EQ(count, 2);
        EXPECT_EQ(item_text(&certs[0]) + item_text(&certs[1]), "RC1RC2");
        EXPECT_EQ(certs[0].format, KEYBOX_FORMAT_PEM);
    }
    {
        Parsed parsed(replaced(kKeybox, "\"dev-1\"", "\"\""));
        ASSERT_EQ(parsed.result, 1);
        // An empty attribute yields an empty string and not a null pointer; EXPECT_STREQ tells the
        // two apart.
        EXPECT_STREQ(parsed.parser->device_id, "");
    }
    {
        // The second key of the same algorithm replaces the first; the other index stays empty.
        Parsed parsed(replaced(kKeybox, "\"ecdsa\"", "\"rsa\""));
        // The parse fails for want of the other key, yet what was stored before can still be
        // looked up.
        EXPECT_EQ(parsed.result, 0);
        EXPECT_EQ(item_text(keybox_parser_get_private_key(parsed.parser, KEYBOX_INDEX_RSA)), "ECKEY");
        EXPECT_EQ(keybox_parser_get_private_key(parsed.parser, KEYBOX_INDEX_EC), nullptr);
    }
    // Shows what the getter makes of various chain lengths. The announced count decides: with 3
    // announced and 4 present the last one served is RC3. Ten certificates are still served; with
    // 11 or 99 the parse succeeds but the getter returns null.
    struct {
        int announced, present;
        int32_t count;
        bool served;
        const char* last;
    } chains[] = {{3, 4, 3, true, "RC3"}, {10, 10, 10, true, "RC10"}, {11, 11, 11, false, nullptr}, {99, 99, 99, false, nullptr}};
    for (const auto& c : chains) {
        Parsed parsed(rsa_certs(c.announced, c.present));
        ASSERT_EQ(parsed.result, 1) << c.announced;
        int32_t count = 0;
        keybox_item* certs = keybox_parser_get_cert_chain(parsed.parser, KEYBOX_INDEX_RSA, &count);
        // The count is written even if the chain is then not served, so callers must test the
        // pointer and not the number.
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(certs != nullptr, c.served) << c.announced;
        if (certs && c.last) {
            EXPECT_EQ(item_text(&certs[count - 1]), c.last);
        }
    }
}

// Tries each prefix of a valid text, from empty to one byte short. The buffer has exactly the
// prefix's size, so a search that runs on past the end leaves it at whatever point the cut falls.
TEST_F(KeyboxParser, EveryCutOfTheTextStaysInsideIt) {
    std::string whole = std::string("<?xml?>") + kKeybox;
    // Without this the longest cut would lack just the final line feed and would parse
    // successfully.
    whole.pop_back();  // ends with "</Keybox>": every shorter cut lacks it
    for (size_t n = 0; n < whole.size(); n++) {
        Parsed parsed(whole.substr(0, n));
        EXPECT_EQ(parsed.result, 0) << n;
    }
    uint8_t* none = nullptr;
    keybox_parser* parser = nullptr;
    // A null text is refused at init whatever length goes with it.
    EXPECT_EQ(keybox_parser_init(&parser, none, 4), 0);
    EXPECT_TRUE(kmtest::logged(log_, "ERR", "keybox_parser_init", "invalid ctx pointer"));
}

// --- PEM bodies

TEST(PemBody, DecodeTable) {
    platform::log::Capture quiet;
    // The plain form of "AQID/w==": AQID gives 01 02 03 and /w== gives FF. In the row with /x==
    // the last character sets a bit that belongs to no byte, so the text is refused although the
    // byte would be the same.
    const Bytes value = {0x01, 0x02, 0x03, 0xFF};
    // Line ends inside the body are skipped, but a space or tab makes it fail. The row with both
    // kinds of start marker would decode to something else if the earlier one were taken, as the
    // value shows. Start and end can't share one line feed, and an empty body is a failure and not
    // a value of length 0.
    struct {
        const char* name;
        std::string text;
        bool decodes;
    } cases[] = {
        {"line feeds", "-----BEGIN X-----\nAQID/w==\n-----END X-----\n", true},
        {"body over lines", "-----BEGIN X-----\nAQ\nID\n/w==\n-----END X-----", true},
        {"carriage returns", "-----BEGIN X-----\r\nAQID\r\n/w==\r\n-----END X-----\r\n", true},
        {"CR LF marker wins over an earlier LF one", "x-----\nAQID-----BEGIN-----\r\nAQID/w==\r\n-----END-----", true},
        {"space in the body", "-----BEGIN X-----\nAQID /w==\n-----END X-----\n", false},
        {"tab in the body", "-----BEGIN X-----\nAQID\t/w==\n-----END X-----\n", false},
        {"no end marker", "-----BEGIN X-----\nAQID/w==\n", false},
        {"end marker with nothing behind", "-----BEGIN X-----\nAQID/w==\n-----EN", false},
        {"no start marker", "AQID/w==\n-----END X-----\n", false},
        {"end before start", "\n-----END-----\nAQID/w==", false},
        {"one line feed for both markers", "-----\n-----END-----\n", false},
        {"empty body", "-----BEGIN-----\n\n-----END-----", false},
        {"missing padding", "-----BEGIN X-----\nAQID/w\n-----END X-----\n", false},
        {"padding inside", "-----BEGIN X-----\nAQ==AQID\n-----END X-----\n", false},
        {"non-canonical last bits", "-----BEGIN X-----\nAQID/x==\n-----END X-----\n", false},
        {"too short", "-----\n", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        // The decoder writes into the buffer it reads, so each row needs a writable copy of its
        // own.
        Bytes text(c.text.begin(), c.text.end());
        size_t len = 0;
        uint8_t* out = base64_decode(text.data(), text.size(), &len);
        EXPECT_EQ(out != nullptr, c.decodes) << c.name;
        if (out) {
            // The result is the input buffer itself: it must not be freed, and the PEM text is
            // gone afterwards.
            EXPECT_EQ(out, text.data());
            EXPECT_EQ(Bytes(out, out + len), value) << c.name;
        }
    }
}

TEST(PemBody, MissingMarkersAreLogged) {
    platform::log::Capture log;
    Bytes text = text_bytes("no markers at all here");
    size_t len = 0;
    // Neither marker is found, so the line shows both search results as null.
    EXPECT_EQ(base64_decode(text.data(), text.size(), &len), nullptr);
    EXPECT_TRUE(kmtest::logged(log, "ERR", "base64_decode", "strstr() failed (nil) (nil)"));
    // These tests have no fixture whose TearDown would do this.
    km_log_lines_free();
}

// --- Validation tokens

TEST(ValidationToken, KeyKindsAndSizes) {
    platform::log::Capture log;
    // 4104 bits make a signature of 513 bytes, one more than a 4096-bit key's 512.
    const std::string rsa4104 = kmtest::rsa_4104_pem();
    // Decodes a copy, as base64_decode overwrites its input, and copies the result out before that
    // buffer goes away. A failed decode gives empty bytes, which the key rows would then report.
    auto der_of = [](const std::string& pem) {
        Bytes text(pem.begin(), pem.end());
        size_t len = 0;
        uint8_t* der = base64_decode(text.data(), text.size(), &len);
        return der ? Bytes(der, der + len) : Bytes{};
    };
    const Bytes data = text_bytes("blob bytes");
    struct {
        const char* name;
        Bytes key;
        km_sign_key_kind kind;
        int result;
        const char* function;
        const char* message;
    } cases[] = {
        {"rsa", kmtest::test_rsa_key_der(), KM_SIGN_KEY_RSA, 0, nullptr, nullptr},
        {"ec", kmtest::test_ec_key_der(), KM_SIGN_KEY_EC, 0, nullptr, nullptr},
        {"ec key as rsa", kmtest::test_ec_key_der(), KM_SIGN_KEY_RSA, -1, "km_rsa_sign_with_der",
         "fail during generating RSA from DER"},
        {"rsa key as ec", kmtest::test_rsa_key_der(), KM_SIGN_KEY_EC, -1, "km_ec_sign_with_der",
         "fail during generating EC from DER"},
        {"rsa of 4104 bits", der_of(rsa4104), KM_SIGN_KEY_RSA, -1000, "km_rsa_sign_with_der",
         "RSA key of 4104 bits is above the supported size"},
    };
    for (const auto& c : cases) {
        log.clear();
        uint8_t digest[32];
        // Exactly the signature buffer's size, so that a write behind it shows.
        Bytes sig(KM_SIGN_MAX_SIGNATURE);
        size_t sig_len = 0;
        // Signs directly first, because here the reasons for a failure are still apart: -1 for a
        // key of the wrong kind and -1000 for one that is too large.
        int r = sign_with_key_256(data.data(), data.size(), c.key.data(), c.key.size(), c.kind, true, digest, sig.data(),
                                  &sig_len);
        EXPECT_EQ(r, c.result) << c.name;
        if (c.function) {
            EXPECT_TRUE(kmtest::logged(log, "ERR", c.function, c.message)) << c.name;
        }
        km_bytes token = {nullptr, 0};
        // The token function reports -1 for either failure. After success the token has to start
        // with the digest that the direct call gave for the same data.
        EXPECT_EQ(generate_validation_token(data.data(), data.size(), c.key.data(), c.key.size(), c.kind, false, &token),
                  r == 0 ? 0 : -1);
        if (r == 0) {
            // The private key serves for the check, since it includes the public one.
            EVP_PKEY* key = private_of(c.key, c.kind == KM_SIGN_KEY_RSA ? EVP_PKEY_RSA : EVP_PKEY_EC);
            expect_token(Bytes(token.data, token.data + token.len), data, key);
            EXPECT_EQ(Bytes(token.data, token.data + 32), Bytes(digest, digest + 32));
            EVP_PKEY_free(key);
        }
        free(token.data);
    }
    km_log_lines_free();
}

// --- Commands 17 and 18

class KmFactory : public kmtest::KmAttestDevice {
protected:
    platform::log::Capture log_;

    void TearDown() override {
        km_log_lines_free();
        KmAttestDevice::TearDown();
    }

    // Runs a request as the keymaster application; its error, and the response (owned by the caller).
    int32_t run_as_keymaster(KM_INDATA* in, KM_OUTDATA** out) {
        // The caller's identity lasts until this function returns, so the request is dispatched as
        // the keymaster application while the test itself keeps its own.
        muraven::AsApp as(kKeymasterApp);
        *out = dispatch(in);
        // A null response gets a number that no test expects, so it can't pass for a real error
        // code.
        return *out ? kmtest::err_of(*out) : -99999;
    }

    // Builds the input of command 17. int0 = 1 asks for the answer to be sealed and long0 = 1 for
    // bin2 to be attached. In the request that comes back, bin0, bin1 and key appear under tags
    // 18, 19 and 28. The length 10 is that of the literals "factory-19" and "factory-28".
    static KM_INDATA* vak_request(uint32_t int0, uint32_t long0, const Bytes& bin0, const Bytes& bin2 = Bytes(8, 0xB2)) {
        KM_INDATA* in = kmtest::new_request(17);
        in->int0 = kmtest::integer(int0);
        in->long0 = kmtest::integer(long0);
        in->bin0 = km_set_ASN1_OCTET_STRING(bin0.data(), bin0.size());
        in->bin1 = km_set_ASN1_OCTET_STRING(text_bytes("factory-19").data(), 10);
        in->bin2 = km_set_ASN1_OCTET_STRING(bin2.data(), bin2.size());
        in->key = km_set_ASN1_OCTET_STRING(text_bytes("factory-28").data(), 10);
        return in;
    }

    // int0 = 1 says that bin0 is a sealed keybox, 0 that it is plain text. The strongbox test
    // reuses the same layout under another command number.
    static KM_INDATA* tak_request(uint32_t int0, const Bytes& bin0, uint32_t cmd = 18) {
        KM_INDATA* in = kmtest::new_request(cmd);
        in->int0 = kmtest::integer(int0);
        in->bin0 = km_set_ASN1_OCTET_STRING(bin0.data(), bin0.size());
        return in;
    }

    // Checks a plain VAK signing request against the parameters; the VAK public key (SPKI).
    static Bytes check_vak_request(const Bytes& csr, const km_stack* par, bool attachment, const Bytes& attached = {}) {
        auto outer = tlv_entries(csr);
        EXPECT_TRUE(outer.has_value());
        if (!outer) return {};
        // Tag 8 is the signed inner container, 25 the signature over it and 30 the attachment,
        // which must be missing and not empty when none was asked for.
        EXPECT_EQ(tags_of(*outer), (attachment ? std::vector<uint8_t>{8, 25, 30} : std::vector<uint8_t>{8, 25}));
        if (attachment && outer->size() == 3) {
            EXPECT_EQ((*outer)[2].second, attached);
        }
        // Refers into `outer`, which therefore has to stay alive until the signature is checked.
        const Bytes& inner_bytes = (*outer)[0].second;
        auto inner = tlv_entries(inner_bytes);
        EXPECT_TRUE(inner.has_value());
        if (!inner) return {};
        // The order counts, as the values below are picked by position: 27, the public key, is the
        // second.
        EXPECT_EQ(tags_of(*inner), (std::vector<uint8_t>{18, 27, 19, 28}));
        EXPECT_EQ((*inner)[2].second, text_bytes("factory-19"));
        EXPECT_EQ((*inner)[3].second, text_bytes("factory-28"));
        const Bytes spki = (*inner)[1].second;
        // The fixed size of a P-384 SubjectPublicKeyInfo: the point takes 1 + 2*48 = 97 bytes and
        // the DER around it 23.
        EXPECT_EQ(spki.size(), 120u);
        EVP_PKEY* pub = public_of_spki(spki);
        EXPECT_NE(pub, nullptr);
        if (!pub) return {};
        EXPECT_EQ(EC_GROUP_get_curve_name(EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(pub))), NID_secp384r1);
        // The signature covers the inner container as it stands, its FE header included, so the
        // request proves possession of the key it carries.
        EXPECT_TRUE(verifies(pub, inner_bytes, (*outer)[1].second)) << "tag 25 over tag 8's value";
        EXPECT_EQ(param_tags(par), (std::vector<uint32_t>{kVakToken, kVakBlob}));
        const Bytes blob = param_bytes(par, kVakBlob);
        // The blob's token is made with the same new key, so the public key in the request is
        // enough to check it.
        expect_token(param_bytes(par, kVakToken), blob, pub);
        // The blob holds VAK's own private key, sealed under exactly the two labels.
        int sealed_params = 0;
        EVP_PKEY* priv = private_of(opened_blob(blob, &sealed_params), EVP_PKEY_EC);
        EXPECT_EQ(sealed_params, 2);
        // An empty or unreadable blob gives a null key, which is tested first; EVP_PKEY_eq reports
        // equality with 1 and uses other values for the rest.
        EXPECT_TRUE(priv && EVP_PKEY_eq(priv, pub) == 1);
        EVP_PKEY_free(priv);
        EVP_PKEY_free(pub);
        return spki;
    }
};

// Runs the same request twice. With equal input, a different public key and a different blob show
// that the key isn't kept or derived from the request.
TEST_F(KmFactory, VakRequestPlainVerifiesAndIsNewEachTime) {
    Bytes keys[2], blobs[2];
    for (int i = 0; i < 2; i++) {
        KM_OUTDATA* out = nullptr;
        ASSERT_EQ(run_as_keymaster(vak_request(0, 0, text_bytes("factory-18")), &out), 0);
        Bytes csr = bytes_of(out->bin0);
        // The first byte of the container shows that the answer came back unsealed.
        ASSERT_EQ(csr[0], 0xFE);
        keys[i] = check_vak_request(csr, out->par, false);
        auto inner = tlv_entries(tlv_entries(csr)->at(0).second);
        // bin0 varies between the tests, so its tag 18 is compared here and not in the shared
        // check.
        EXPECT_EQ(inner->at(0).second, text_bytes("factory-18"));
        blobs[i] = param_bytes(out->par, kVakBlob);
        KM_OUTDATA_free(out);
    }
    EXPECT_NE(keys[0], keys[1]);
    EXPECT_NE(blobs[0], blobs[1]);
}

// An attachment is taken only from one application. The same content is sealed by that source and
// by another, so the sealer's identity is all that differs between the accepted row and the
// refused one.
TEST_F(KmFactory, VakRequestAttachment) {
    const Bytes content = text_bytes("attached by the source");
    const Bytes source(km_vak_attachment_source_uuid(), km_vak_attachment_source_uuid() + KM_TA_UUID_SIZE);
    const Bytes from_source = seal_as(uuid_of(source.data()), content, kKeymasterId);
    const Bytes from_other = seal_as(kOtherApp, content, kKeymasterId);
    // With long0 = 2 the five zero bytes are no sealed object and still do no harm, which shows
    // that bin2 isn't opened then.
    struct {
        const char* name;
        uint32_t long0;
        Bytes bin2;
        int32_t err;
        bool tag30;
    } cases[] = {
        {"from the source", 1, from_source, 0, true},
        {"long0 2 leaves bin2 unread", 2, Bytes(5, 0x00), 0, false},
        {"from another application", 1, from_other, -1000, false},
        {"not an object", 1, Bytes(40, 0x33), -1000, false},
    };
    for (const auto& c : cases) {
        log_.clear();
        KM_OUTDATA* out = nullptr;
        EXPECT_EQ(run_as_keymaster(vak_request(0, c.long0, text_bytes("factory-18"), c.bin2), &out), c.err) << c.name;
        ASSERT_NE(out, nullptr);
        if (c.err == 0) {
            check_vak_request(bytes_of(out->bin0), out->par, c.tag30, content);
        } else {
            // A wrong sealer and bytes that are no object at all end in the same -908 from
            // unwrapping; the command turns it into -1000.
            EXPECT_TRUE(kmtest::logged(log_, "ERR", "tlv_generate_csr", "tz_unwrap_object failed. -908")) << c.name;
            EXPECT_TRUE(kmtest::logged(log_, "ERR", "swd_generate_vak", "keymaster_generate_vak error")) << c.name;
            // Blob and token are added before the signing request is put together, so a failure
            // there leaves them in the response. Callers have to go by the error and not by the
            // presence of these tags.
            EXPECT_EQ(param_tags(out->par), (std::vector<uint32_t>{kVakToken, kVakBlob})) << "blob and token stay";
        }
        KM_OUTDATA_free(out);
    }
}

// With its own 3-byte entry header bin0 takes 2048 bytes, before the container's header and the
// other entries are counted. The 1500 bytes of the next test do fit.
TEST_F(KmFactory, VakRequestTooLongForTheContainer) {
    KM_OUTDATA* out = nullptr;
    EXPECT_EQ(run_as_keymaster(vak_request(0, 0, Bytes(2045, 0x18)), &out), -1000);
    EXPECT_TRUE(kmtest::logged(log_, "ERR", "tlv_generate_csr", "kmTlvAdd() failed"));
    EXPECT_TRUE(kmtest::logged(log_, "ERR", "keymaster_generate_vak", "swd_tlv_generate_csr() failed"));
    EXPECT_EQ(param_tags(out->par), (std::vector<uint32_t>{kVakToken, kVakBlob}));
    // The error comes without a request, not with a truncated one.
    EXPECT_EQ(out->bin0, nullptr);
    KM_OUTDATA_free(out);
}

TEST_F(KmFactory, VakRequestSealedForTheProvisioningApplication) {
    KM_OUTDATA* out = nullptr;
    ASSERT_EQ(run_as_keymaster(vak_request(1, 0, Bytes(1500, 0x18)), &out), 0);
    const Bytes sealed = bytes_of(out->bin0);
    EXPECT_LT(sealed.size(), 2560u);
    km_blob object = {sealed.data(), sealed.size()};
    // Unwrapping checks the sealer too, so the opener has to name the keymaster as creator.
    km_blob creator = {kKeymasterId.data(), kKeymasterId.size()};
    km_bytes plain = {nullptr, 0};
    {
        // The block ends this identity before the next one begins. The refused attempt comes
        // first, while `plain` is still empty.
        muraven::AsApp as(kOtherApp);
        EXPECT_NE(tz_unwrap_object(&object, &plain, &creator), 0) << "sealed for ORMSEAL#PROV only";
    }
    {
        muraven::AsApp as(kProvApp);
        ASSERT_EQ(tz_unwrap_object(&object, &plain, &creator), 0);
    }
    // Once unsealed, the answer has to pass the same checks as a plain one; sealing only wraps it.
    check_vak_request(Bytes(plain.data, plain.data + plain.len), out->par, false);
    free(plain.data);
    KM_OUTDATA_free(out);
}

// What command 18 answered for the test keybox with chains of `rsa` and `ec` certificates.
struct Installed {
    int32_t err;
    std::vector<uint32_t> tags;
    Bytes rsa_blob, rsa_token, ec_blob, ec_token;
    std::vector<Bytes> rsa_certs, ec_certs;
};

class KmKeybox : public KmFactory {
protected:
    // Runs the command, copies what the tests compare out of the response and frees it. Tags that
    // are missing leave empty fields, so the result can be examined after a failure as well.
    Installed install(uint32_t int0, const Bytes& bin0, uint32_t cmd = 18) {
        KM_OUTDATA* out = nullptr;
        Installed got{run_as_keymaster(tak_request(int0, bin0, cmd), &out), {}, {}, {}, {}, {}, {}, {}};
        if (out) {
            got.tags = param_tags(out->par);
            got.rsa_blob = param_bytes(out->par, kRsaBlob);
            got.rsa_token = param_bytes(out->par, kRsaToken);
            got.ec_blob = param_bytes(out->par, kEcBlob);
            got.ec_token = param_bytes(out->par, kEcToken);
            // Three numbers are reserved per chain. A certificate is collected only if its tag
            // occurs exactly once, so a gap or a repeat shows as a chain that is too short.
            for (uint32_t i = 0; i < 3; i++) {
                if (km_get_tag(out->par, kRsaCert0 + i, 0, nullptr) == 1)
                    got.rsa_certs.push_back(param_bytes(out->par, kRsaCert0 + i));
                if (km_get_tag(out->par, kEcCert0 + i, 0, nullptr) == 1)
                    got.ec_certs.push_back(param_bytes(out->par, kEcCert0 + i));
            }
            km_param_set_free(installed_par_);
            // A copy of its own, because the response is freed below. A later install replaces it,
            // and the previous one is freed first.
            installed_par_ = out->par ? km_dup_params(out->par) : nullptr;
        }
        KM_OUTDATA_free(out);
        return got;
    }
    void TearDown() override {
        // Has to happen before the base class tears the device down, and covers tests that never
        // installed anything, where the pointer is still null.
        km_param_set_free(installed_par_);
        KmFactory::TearDown();
    }

    // Blobs hold the keybox's own keys, and the tokens verify under them.
    static void expect_keys(const Installed& got) {
        const Bytes rsa_der = kmtest::test_rsa_key_der(), ec_der = kmtest::test_ec_key_der();
        // The blobs differ from run to run, so they are opened and the keys inside compared.
        EXPECT_EQ(opened_blob(got.rsa_blob), rsa_der);
        EXPECT_EQ(opened_blob(got.ec_blob), ec_der);
        EVP_PKEY* rsa = private_of(rsa_der, EVP_PKEY_RSA);
        EVP_PKEY* ec = private_of(ec_der, EVP_PKEY_EC);
        expect_token(got.rsa_token, got.rsa_blob, rsa);
        expect_token(got.ec_token, got.ec_blob, ec);
        EVP_PKEY_free(rsa);
        EVP_PKEY_free(ec);
    }

    // Parameters of the latest response, owned by the fixture; the attestation test feeds them
    // back as a request's parameters.
    km_stack* installed_par_ = nullptr;
};

// The same keybox is installed as plain text, sealed by the provisioning application, and sealed
// by a stranger. The first two must agree in everything but the sealed bytes; the third must leave
// nothing behind.
TEST_F(KmKeybox, PlainAndSealedInstallTheSameKeysAndCertificates) {
    const std::string xml = kmtest::keybox_xml(kmtest::test_keybox_parts(2, 3));
    Installed plain = install(0, text_bytes(xml));
    ASSERT_EQ(plain.err, 0);
    // In ascending tag order, and complete: a stray parameter would fail the comparison.
    EXPECT_EQ(plain.tags, (std::vector<uint32_t>{kRsaToken, kEcToken, kRsaBlob, kEcBlob, kRsaCert0, kRsaCert0 + 1,
                                                 kEcCert0, kEcCert0 + 1, kEcCert0 + 2}));
    EXPECT_EQ(plain.rsa_certs, kmtest::test_rsa_chain_der(2));
    EXPECT_EQ(plain.ec_certs, kmtest::test_ec_chain_der(3));
    expect_keys(plain);

    Installed sealed = install(1, seal_as(kProvApp, text_bytes(xml), kKeymasterId));
    ASSERT_EQ(sealed.err, 0);
    EXPECT_EQ(sealed.tags, plain.tags);
    EXPECT_EQ(sealed.rsa_certs, plain.rsa_certs);
    EXPECT_EQ(sealed.ec_certs, plain.ec_certs);
    // Sealing the same key again gives other bytes. The token changes along with them, because it
    // covers the blob and not the key.
    EXPECT_NE(sealed.rsa_blob, plain.rsa_blob);
    EXPECT_NE(sealed.ec_token, plain.ec_token);
    expect_keys(sealed);

    log_.clear();
    // Valid contents for the right target, so the sealer is the one thing left to refuse.
    Installed foreign = install(1, seal_as(kOtherApp, text_bytes(xml), kKeymasterId));
    EXPECT_EQ(foreign.err, -908);
    EXPECT_TRUE(foreign.tags.empty());
    EXPECT_TRUE(kmtest::logged(log_, "ERR", "swd_install_tak", "tz_unwrap_object failed. -908"));
}

// Closes the circle: what command 18 returns is handed to key attestation as it is, and the
// certificate that comes out must verify against the installed chain's first certificate.
TEST_F(KmKeybox, AttestationSignedWithTheInstalledKeysVerifies) {
    ASSERT_EQ(install(0, text_bytes(kmtest::keybox_xml(kmtest::test_keybox_parts(2, 3)))).err, 0);
    const kmtest::TestPki& pki = kmtest::test_pki();
    struct {
        const char* name;
        Bytes key;
        uint32_t algorithm, size;
        uint32_t cert_tag;
    } keys[] = {{"ec", pki.ec_key, 3, 256, kEcCert0}, {"rsa", pki.rsa_key, 1, 2048, kRsaCert0}};
    for (const auto& k : keys) {
        ParamSet chars;
        chars.u32(KM_TAG_ALGORITHM, k.algorithm).u32(KM_TAG_KEY_SIZE, k.size).u32(KM_TAG_DIGEST, 4).u32(KM_TAG_PURPOSE, 2);
        // Algorithm 3 is the EC row and needs a curve; algorithm 1, the RSA row, needs the public
        // exponent instead.
        if (k.algorithm == 3) chars.u32(KM_TAG_EC_CURVE, 1);
        if (k.algorithm == 1) chars.u64(KM_TAG_RSA_PUBLIC_EXPONENT, 65537);
        KM_INDATA* in = kmtest::new_request(14);
        const Bytes blob = kmtest::key_blob(k.key, chars.release());
        in->key = km_set_ASN1_OCTET_STRING(blob.data(), blob.size());
        km_param_set_free(in->par);
        // The request frees its parameters at the end, so it gets a copy and the fixture keeps its
        // own for the next round. The set it came with is freed first.
        in->par = km_dup_params(installed_par_);
        ParamSet challenge;
        challenge.bytes(KM_TAG_ATTESTATION_CHALLENGE, Bytes(16, 0xC5)).text(KM_TAG_ATTESTATION_APPLICATION_ID, "com.t");
        km_add_params(in->par, challenge.get());
        KM_OUTDATA* out = KM_OUTDATA_new();
        ASSERT_EQ(_swd_key_attest(in, out, nullptr), 0) << k.name;
        // Uses the certificate the keybox brought for this algorithm, so signing with the other
        // key or another chain would fail here.
        kmtest::Shell verify = kmtest::openssl_verify(bytes_of(out->bin0), {param_bytes(installed_par_, k.cert_tag)});
        EXPECT_EQ(verify.status, 0) << k.name << verify.out;
        KM_OUTDATA_free(out);
        KM_INDATA_free(in);
    }
}

TEST_F(KmKeybox, KeyboxTable) {
    const kmtest::KeyboxParts parts = kmtest::test_keybox_parts(2, 3);
    // Each change works on a copy, so the rows don't affect each other.
    auto with = [&](auto change) {
        kmtest::KeyboxParts p = parts;
        change(p);
        return kmtest::keybox_xml(p);
    };
    std::string spaced = parts.rsa_key;
    // Searching from 40 passes over the line feed of the BEGIN line and finds the end of the first
    // body line. The blank then lands after nine characters of the second one, well inside the
    // body.
    spaced.insert(spaced.find('\n', 40) + 10, " ");
    struct {
        const char* name;
        std::string xml;
        int32_t err;
        std::vector<uint32_t> tags;  // when err is not 0: what par holds
        const char* function;
        const char* message;
    } cases[] = {
        {"CR LF line ends", kmtest::with_crlf(kmtest::keybox_xml(parts)), 0, {}, nullptr, nullptr},
        {"chain of one", with([](auto& p) { p.rsa_chain.resize(1); }), 0, {}, nullptr, nullptr},
        {"blank inside a PEM body", with([&](auto& p) { p.rsa_key = spaced; }), -1000, {}, "generate_tak_key_blob_set",
         "base64_decode() failed"},
        {"chain of four", kmtest::keybox_xml(kmtest::test_keybox_parts(2, 4)), -1000,
         {kRsaToken, kEcToken, kRsaBlob, kEcBlob, kRsaCert0, kRsaCert0 + 1}, "add_certs_to_paramset",
         "keybox_parser_get_cert_chain() failed"},
        {"EC key in the RSA slot", with([](auto& p) { p.rsa_key = p.ec_key; }), -1000, {}, "km_rsa_sign_with_der",
         "fail during generating RSA from DER"},
        {"RSA key of 4104 bits",
         with([](auto& p) { p.rsa_key = kmtest::rsa_4104_pem(); }),
         -1000, {}, "generate_tak_key_blob_set", "generate_validation_token() failed"},
        {"no EC key", with([](auto& p) { p.ec_key = " \n"; }), -1000, {}, "generate_tak_key_blob_set",
         "Failed to init/parce keybox"},
    };
    for (const auto& c : cases) {
        log_.clear();
        Installed got = install(0, text_bytes(c.xml));
        EXPECT_EQ(got.err, c.err) << c.name;
        if (c.err == 0) {
            expect_keys(got);
            // The row with one certificate shortens the RSA chain alone; the EC chain keeps its
            // three in each successful row.
            EXPECT_EQ(got.rsa_certs.size(), c.name == std::string("chain of one") ? 1u : 2u) << c.name;
            EXPECT_EQ(got.ec_certs, kmtest::test_ec_chain_der(3)) << c.name;
        } else {
            // Failures with the parser or the keys leave nothing in the response. The chain of
            // four fails later, when both keys, their tokens and the RSA certificates have been
            // added, and those stay.
            EXPECT_EQ(got.tags, c.tags) << c.name;
            EXPECT_TRUE(kmtest::logged(log_, "ERR", c.function, c.message)) << c.name;
            // The command's own line follows the specific one, whatever went wrong underneath.
            EXPECT_TRUE(kmtest::logged(log_, "ERR", "swd_install_tak", "generate_tak_key_blob_set error")) << c.name;
        }
    }
}

// The keybox is a good one, so the refusal is due to the command number alone, and it comes with
// an empty parameter set.
TEST_F(KmKeybox, StrongboxKeyboxIsRefused) {
    Installed got = install(0, text_bytes(kmtest::keybox_xml(kmtest::test_keybox_parts(1, 1))), 30);
    EXPECT_EQ(got.err, -100);
    EXPECT_TRUE(got.tags.empty());
    EXPECT_TRUE(kmtest::logged(log_, "ERR", "swd_install_stak", "Doesn't support strongbox!"));
}

}  // namespace
