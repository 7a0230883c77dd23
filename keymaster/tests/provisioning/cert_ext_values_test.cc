// The extension values of issued certificates: extended key usage, subject alternative names
// and the vendor TEE-properties record, each checked by its bytes and with the openssl
// command line.
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include <cstdio>
#include <string>

#include "keys/km_integrity.h"
#include "params/km_params.h"
#include "provisioning/km_cert_ext_values.h"
#include "log/km_log.h"
#include "tests/support/attest_fixture.h"

namespace {

using kmtest::Bytes;
using kmtest::ParamSet;

using builder = int (*)(const km_stack*, const km_stack*, km_asn1_string**);

// One builder call: its result, and the value's hex ("none" without a value).
struct Built {
    int result;
    std::string hex;
    Bytes der;
};

// The pointer starts null and the value is judged apart from the result, so a builder that fails
// and still hands back a value shows up in hex instead of "none". The bytes are copied before the
// string is freed, so Built outlives it.
Built build(builder b, const ParamSet& key, const ParamSet& attest) {
    km_asn1_string* v = nullptr;
    Built out{b(key.get(), attest.get(), &v), "none", {}};
    if (v) {
        out.der.assign(v->data, v->data + v->length);
        out.hex = kmtest::to_hex(out.der);
    }
    km_asn1_string_free(v);
    return out;
}

// Both pieces must stand in the same line: the level in brackets, and the message directly after
// ") ". The message is matched as a prefix, so text that follows it in the line is accepted.
bool has_message(const platform::log::Capture& capture, const std::string& level, const std::string& message) {
    for (const auto& line : capture.lines()) {
        if (line.message.find("[" + level + "]") != std::string::npos &&
            line.message.find(") " + message) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Gives the contents alone, without tag or length; tlv() or a literal prefix has to supply those.
std::string hex_of(const std::string& text) { return kmtest::to_hex(Bytes(text.begin(), text.end())); }

// One DER element in hex: tag, length and contents (below 256 bytes).
std::string tlv(const std::string& tag, const std::string& contents_hex) {
    size_t n = contents_hex.size() / 2;
    // Room for the longest form, "81" and two digits, plus the closing NUL.
    char len[5];
    // DER wants the shortest length form: 20 bytes give "14", 127 give "7f", and from 128 on the
    // long form is needed, "8180". At 256 the number would take three digits and snprintf would
    // cut it off, hence the limit above.
    snprintf(len, sizeof(len), n < 128 ? "%02zx" : "81%02zx", n);
    return tag + len + contents_hex;
}

// Adds a byte parameter even where the set already holds the tag, which km_add_tag refuses.
void add_again(ParamSet& set, uint32_t tag, const std::string& text) {
    // The size is passed along, so the text may hold NUL bytes.
    km_asn1_string* v = km_set_ASN1_OCTET_STRING(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    km_sk_push(set.get(), kmtest::param(tag, nullptr, v));
}

// A small non-negative ENUMERATED value; ~0 for anything else.
uint32_t enum_of(const km_asn1_string* s) {
    // Null is accepted because fields missing from a decoded record are null; the comparison then
    // fails on ~0 instead of the test crashing.
    if (!s || s->type != KM_V_ENUMERATED || s->length > 4) return ~0u;
    uint32_t v = 0;
    // Most significant byte first: contents 01 00 give 256.
    for (size_t i = 0; i < s->length; i++) v = (v << 8) | s->data[i];
    return v;
}

// A text under a builder's tag, the result and the value's hex.
struct TextCase {
    std::string text;
    int result;
    std::string value;
};

// Runs a table against one builder. Key parameters are built anew per row, since a second entry
// under the same tag would make it unreadable; the attestation set stays empty because the
// builders tested this way take their text from the key set. A failing row is reported with its
// text and the loop goes on.
template <size_t N>
void expect_cases(builder b, uint32_t tag, const TextCase (&cases)[N]) {
    ParamSet attest;
    for (const TextCase& c : cases) {
        ParamSet key;
        key.text(tag, c.text);
        Built built = build(b, key, attest);
        EXPECT_EQ(built.result, c.result) << c.text;
        EXPECT_EQ(built.hex, c.value) << c.text;
    }
}

class KmCertExtValues : public ::testing::Test {
protected:
    // Runs after a test that stopped at a failed ASSERT as well, so the log module's lines are
    // freed either way.
    void TearDown() override { km_log_lines_free(); }
};

// id-kp arcs and the two other arcs, as DER OBJECT IDENTIFIER elements.
const std::string kServerAuth = "06082b06010505070301";
// The first byte packs the first two arcs, 1*40+3 = 0x2b. The arcs that follow are below 128 and
// take one byte each, so these usages differ in their last byte alone.
const std::string kClientAuth = "06082b06010505070302";
// Arc 14 (0x0e), which the tests reach through its dotted form and not through a name.
const std::string kKp14 = "06082b0601050507030e";
// 2.5.29.37.0: the first byte is 2*40+5 = 0x55, then 0x1d, 0x25 and 0x00.
const std::string kAnyEku = "0604551d2500";
// 1.3.6.1.4.1.311.10.3.3: arc 311 needs two base-128 bytes, 82 37, as 2*128+55 = 311.
const std::string kMsSgc = "060a2b0601040182370a0303";

// Pins the list rules. White space and NUL bytes vanish even inside a name, one trailing comma is
// allowed, and a repeated name is kept twice. An empty entry at the front or in the middle fails,
// names are case-sensitive, and a dotted arc must be one the builder accepts: 14 is, 11 is not.
// Blanks alone fail with -38, while an empty text succeeds without a value.
TEST_F(KmCertExtValues, ExtendedKeyUsageNames) {
    // The sequence length adds up the elements: two id-kp usages of 10 bytes give 0x14, one of 10
    // with the 6 bytes of anyExtendedKeyUsage gives 0x10, and 10 with the 12 of msSGC gives 0x16.
    // The explicit 34 keeps the text from ending at its embedded NUL.
    const TextCase cases[] = {
        {"serverAuth, clientAuth", 0, "3014" + kServerAuth + kClientAuth},
        {"serverAuth,", 0, "300a" + kServerAuth},
        {"serverAuth,serverAuth", 0, "3014" + kServerAuth + kServerAuth},
        {std::string(" server\tAuth\n,\0anyExtendedKeyUsage", 34), 0, "3010" + kServerAuth + kAnyEku},
        {"1.3.6.1.5.5.7.3.14,msSGC", 0, "3016" + kKp14 + kMsSgc},
        {"ServerAuth", -38, "none"},
        {"serverAuth,,clientAuth", -38, "none"},
        {",serverAuth", -38, "none"},
        {"1.3.6.1.5.5.7.3.11", -38, "none"},
        {"1.3.6.1.5.5.7.3.1x", -38, "none"},
        {"   ", -38, "none"},
        {"", 0, "none"},
    };
    expect_cases(km_build_ext_key_usage, KM_TAG_VORLANE_EXTENDED_KEY_USAGE, cases);
}

// One builder run and the lines it must and must not log. `values` holds the tag's entries:
// none leaves the tag out, two give it twice.
struct LogCase {
    const char* name;
    std::vector<std::string> values;
    int result;
    std::vector<std::pair<const char*, const char*>> logged;  // level, message
    std::vector<const char*> not_logged;                     // ERR messages
    // Off by default, so a row that lists lines doesn't also claim that nothing else was logged.
    bool silent = false;                                      // nothing logged at all
};

// Runs one builder over rows that state which lines have to appear. The order and number of the
// lines are not checked, so a row may name just the ones that tell its failure from others.
void expect_log_cases(builder make, uint32_t tag, std::initializer_list<LogCase> cases) {
    ParamSet attest;
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop and before the build, so each row sees its own lines and none of
        // the previous row's.
        platform::log::Capture capture;
        ParamSet key;
        if (!c.values.empty()) key.text(tag, c.values[0]);
        // From the second value on, the entry is pushed past the duplicate check, since the
        // ordinary way of adding would refuse it.
        for (size_t i = 1; i < c.values.size(); i++) add_again(key, tag, c.values[i]);
        Built b = build(make, key, attest);
        EXPECT_EQ(b.result, c.result);
        if (c.values.empty()) {
            EXPECT_EQ(b.hex, "none");
        }
        for (const auto& [level, message] : c.logged) EXPECT_TRUE(has_message(capture, level, message)) << message;
        for (const char* message : c.not_logged) EXPECT_FALSE(has_message(capture, "ERR", message)) << message;
        if (c.silent) {
            EXPECT_TRUE(capture.lines().empty());
        }
    }
}

// An absent tag is no error but leaves a warning. A tag given twice fails while it is read, before
// any building starts, so the line of the build step must be missing there.
TEST_F(KmCertExtValues, ExtendedKeyUsageLogLines) {
    expect_log_cases(km_build_ext_key_usage, KM_TAG_VORLANE_EXTENDED_KEY_USAGE,
                     {
                         {"absent", {}, 0, {{"WRN", "key extended usage won't be added"}}, {}},
                         {"blanks", {" \t "}, -38,
                          {{"WRN", "EXTKU is empty!"}, {"ERR", "Failed to build key extended usage"}}, {}},
                         {"unknown name", {"serverauth"}, -38, {{"ERR", "This key usage is not acceptable"}}, {}},
                         // A tag given twice cannot be read.
                         {"twice", {"serverAuth", "clientAuth"}, -38, {{"ERR", "Failed to get tag"}},
                          {"Failed to build key extended usage"}},
                     });
}

// Pins the "kind=value" list. The value starts after the first '=', so "dNSName=a=b" names "a=b".
// IPv6 groups are decimal, eight in number and at most 65535: 65535 becomes ffff, while fe80 and
// 65536 are refused. In the dotted form an empty leading part counts as 0, so ".100.0.1" gives 00
// 64 00 01, and a single trailing dot is tolerated.
TEST_F(KmCertExtValues, SubjectAltNames) {
    // Context tag 2 marks a dNSName and 0c its 12 characters. With the 6 bytes of an IPv4 entry
    // (87 04 and the address) the first row's sequence is 14 + 6 = 20 bytes, 0x14.
    const std::string host = "82" + std::string("0c") + hex_of("host.example");
    const TextCase cases[] = {
        {"dNSName = host.example , iPAddress=10.0.0.1", 0, "3014" + host + "87040a000001"},
        {"iPAddress=0:0:0:0:0:0:0:1", 0, "30128710"+std::string(30, '0')+"01"},
        {"iPAddress=65535:0:0:0:0:0:0:1", 0, "30128710ffff"+std::string(26, '0')+"01"},
        {"iPAddress=10.0.0.1.", 0, "300687040a000001"},
        {"iPAddress=.100.0.1", 0, "3006870400640001"},
        {"rfc822Name=a@b.c,uniformResourceIdentifier=http://x/", 0,
         "3012" + std::string("8105") + hex_of("a@b.c") + "8609" + hex_of("http://x/")},
        {"dNSName=a=b", 0, "3005" + std::string("8203") + hex_of("a=b")},
        {"iPAddress=fe80:0:0:0:0:0:0:1", -38, "none"},
        {"iPAddress=1.2.3.4", -38, "none"},
        {"iPAddress=256.0.0.1", -38, "none"},
        {"iPAddress=10.0.0.0.1", -38, "none"},
        {"iPAddress=65536:0:0:0:0:0:0:1", -38, "none"},
        {"iPAddress=0:0:0:0:0:0:0:0:1", -38, "none"},
        {"iPAddress=10000000", -38, "none"},
        {"iPAddress=1:2:3:4:5:6:7:8:9:10:11:12:13:14:15:16", -38, "none"},
        {"dNSName=", -38, "none"},
        {"DNSName=x", -38, "none"},
        {"dNSName", -38, "none"},
        {"=x", -38, "none"},
        {"dNSName=a,,dNSName=b", -38, "none"},
        {" \n ", -38, "none"},
        {"", 0, "none"},
    };
    expect_cases(km_build_subject_alt, KM_TAG_VORLANE_SUBJECT_ALT_NAME, cases);
}

// A bad address is reported by each layer it passes on the way out, from the scanner to the
// builder, which is why that row lists six lines. Unlike extended key usage, an absent tag is
// skipped without a warning. The overlong address has 43 characters.
TEST_F(KmCertExtValues, SubjectAltNameLogLines) {
    expect_log_cases(
        km_build_subject_alt, KM_TAG_VORLANE_SUBJECT_ALT_NAME,
        {
            {"absent", {}, 0, {}, {}, /*silent=*/true},
            {"bad address", {"iPAddress=1.2.3.4"}, -38,
             {{"ERR", "Malformed address"}, {"ERR", "Failed to scan IP address"},
              {"ERR", "Failed to setup general name"}, {"ERR", "Failed to convert str to name"},
              {"ERR", "Failed to get next general name"}, {"ERR", "Failed to add subject"}},
             {}},
            {"unknown kind", {"otherName=x"}, -38, {{"ERR", "Failed to get type of subject alt name"}}, {}},
            {"too long", {"iPAddress=" + std::string(38, '0') + "1.2.3"}, -38, {{"ERR", "Too long string"}}, {}},
            {"twice", {"dNSName=a", "dNSName=b"}, -38, {{"ERR", "Failed to get subject"}}, {"Failed to add subject"}},
        });
}

// Cross-check with an independent parser, so that a mistake shared by the builders and the
// expected hex above would still show. One pair of sets serves the three builders, each picking
// out its own tags.
TEST_F(KmCertExtValues, ValuesParseWithOpenssl) {
    ParamSet key;
    key.text(KM_TAG_VORLANE_EXTENDED_KEY_USAGE, "serverAuth,clientAuth,1.3.6.1.5.5.7.3.13")
        .text(KM_TAG_VORLANE_SUBJECT_ALT_NAME, "dNSName=watch.local,iPAddress=192.168.1.20,iPAddress=0:0:0:0:0:0:0:1")
        .text(KM_TAG_VORLANE_CREATOR, "u0_com.app")
        .text(KM_TAG_VORLANE_ADMINISTRATORS, "u0_admin,*");
    ParamSet attest;
    // The challenge belongs to the attestation parameters; the creator and administrators are read
    // from the key's.
    attest.text(KM_TAG_ATTESTATION_CHALLENGE, "challenge");
    struct Case {
        builder b;
        std::vector<std::string> lines;
    };
    // Context tags 2 and 7 are dNSName and iPAddress. In the record the creator appears as
    // "com.app", so its "u0_" prefix was split off, and the ENUMERATED 01 comes from the
    // administrators, since a creator carries 00.
    const Case cases[] = {
        {km_build_ext_key_usage, {":TLS Web Server Authentication", ":TLS Web Client Authentication", ":1.3.6.1.5.5.7.3.13"}},
        {km_build_subject_alt, {"cont [ 2 ]", "cont [ 7 ]"}},
        {km_build_tarq_properties, {"PRINTABLESTRING   :challenge", "PRINTABLESTRING   :com.app", "ENUMERATED        :01"}},
    };
    for (const Case& c : cases) {
        Built b = build(c.b, key, attest);
        // Stops here on failure, as there would be no bytes to hand to openssl.
        ASSERT_EQ(b.result, 0);
        kmtest::Asn1Parse parsed = kmtest::openssl_asn1parse(b.der);
        EXPECT_EQ(parsed.status, 0) << parsed.text;
        for (const std::string& line : c.lines) EXPECT_NE(parsed.text.find(line), std::string::npos) << parsed.text;
    }
}

// The TEE-properties record reads the integrity state of a configured device.
class KmTarqProperties : public kmtest::KmDevice {
protected:
    void TearDown() override {
        km_log_lines_free();
        KmDevice::TearDown();
    }

    // The caller frees the record with TARQ_TEE_PROPERTIES_free; bytes that don't decode show as
    // null, which the tests assert against first.
    static TARQ_TEE_PROPERTIES* decode(const Built& b) {
        return d2i_TARQ_TEE_PROPERTIES(b.der.data(), b.der.size());
    }
    // A missing field reads "(absent)", so it can't be mistaken for one that is present and empty.
    static std::string text(const km_asn1_string* s) {
        return s ? std::string(reinterpret_cast<const char*>(s->data), s->length) : "(absent)";
    }
};

// The key has a parameter, but none that the record uses. That counts as success without a value,
// with a warning, and not as a failure.
TEST_F(KmTarqProperties, NothingToStateGivesNoValue) {
    platform::log::Capture capture;
    ParamSet key, attest;
    key.u32(KM_TAG_PURPOSE, 2);
    Built b = build(km_build_tarq_properties, key, attest);
    EXPECT_EQ(b.result, 0);
    EXPECT_EQ(b.hex, "none");
    EXPECT_TRUE(has_message(capture, "WRN", "TARQ properties won't be added"));
}

// A lone star stands for both user and application, with rights 00. Traced: three fields of 5
// bytes make the inner sequence 0f, its wrapper a1 is 11 (17 bytes), and the outer sequence is 13
// (19 bytes).
TEST_F(KmTarqProperties, CreatorStarAlone) {
    ParamSet key, attest;
    key.text(KM_TAG_VORLANE_CREATOR, "*");
    EXPECT_EQ(build(km_build_tarq_properties, key, attest).hex, "3013a111300fa00313012aa10313012aa2030a0100");
}

// The accessor hex of (user, application, rights).
std::string acc(const std::string& user, const std::string& app, int rights) {
    return tlv("30", tlv("a0", tlv("13", hex_of(user))) + tlv("a1", tlv("13", hex_of(app))) +
                         tlv("a2", tlv("0a", rights == 0 ? "00" : rights == 1 ? "01" : "02")));
}

// An entry is split at its first underscore: "u0_a_b" gives user "u0" and application "a_b", and
// "wholeapp" has an empty user. The creator takes its first entry and drops the rest. Among
// accessors an empty entry in the middle counts as one with both texts empty, while a trailing
// comma adds nothing.
TEST_F(KmTarqProperties, AccessorTexts) {
    ParamSet key, attest;
    key.text(KM_TAG_VORLANE_CREATOR, "u10_com.vendor.app,ignored")
        .text(KM_TAG_VORLANE_ACCESSORS, "wholeapp,,x_y,")
        .text(KM_TAG_VORLANE_ADMINISTRATORS, "u0_a_b");
    attest.text(KM_TAG_ATTESTATION_CHALLENGE, "nonce 1");
    Built b = build(km_build_tarq_properties, key, attest);
    ASSERT_EQ(b.result, 0);
    // The set members in DER order, here the shorter encodings first.
    std::string expected = tlv("30", tlv("a0", tlv("13", hex_of("nonce 1"))) + tlv("a1", acc("u10", "com.vendor.app", 0)) +
                                         tlv("a2", tlv("31", acc("u0", "a_b", 1))) +
                                         tlv("a3", tlv("31", acc("", "", 2) + acc("x", "y", 2) + acc("", "wholeapp", 2))));
    // Comparing the whole value also shows that no integrity, hash or identifier field slipped in.
    EXPECT_EQ(b.hex, expected);
}

// The integrity flag by itself is enough to produce a record, which must then agree with what the
// device reports directly.
TEST_F(KmTarqProperties, IntegrityAloneReportsTheDeviceState) {
    kmtest::BootState state;
    state.warranty = 1;
    set_boot_state(state);
    ASSERT_EQ(configure(), 0);
    km_attestation_integrity record;
    tz_check_attestation_integrity_status(&record);
    // Makes sure the chosen boot state took effect; otherwise the warranty comparison further down
    // would say nothing about the builder.
    ASSERT_EQ(record.warranty, 1u);

    platform::log::Capture capture;
    ParamSet key, attest;
    attest.flag(KM_TAG_VORLANE_INTEGRITY_REQUIRED);
    Built b = build(km_build_tarq_properties, key, attest);
    ASSERT_EQ(b.result, 0);
    EXPECT_TRUE(has_message(capture, "WRN", "no KM_TAG_VORLANE_AUTHENTICATE_PACKAGE in attest_par"));
    TARQ_TEE_PROPERTIES* p = decode(b);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->challenge, nullptr);
    EXPECT_EQ(p->creator, nullptr);
    EXPECT_EQ(p->accessors, nullptr);
    ASSERT_NE(p->integrity, nullptr);
    // Compared with the record read above and not with a constant, so the test doesn't depend on
    // the trustboot value of the test device. A missing field gives ~0.
    EXPECT_EQ(enum_of(p->integrity->trustboot), record.trustboot);
    EXPECT_EQ(enum_of(p->integrity->warranty), 1u);
    EXPECT_EQ(enum_of(p->integrity->icd), record.compromised);
    ASSERT_NE(p->integrity->auth_result, nullptr);
    // Without a package to authenticate, both results read 2 and the package name stays out.
    EXPECT_EQ(enum_of(p->integrity->auth_result->caller_auth_result), 2u);
    EXPECT_EQ(p->integrity->auth_result->calling_package, nullptr);
    EXPECT_EQ(enum_of(p->integrity->auth_result->calling_package_auth_result), 2u);
    ASSERT_NE(p->attestation_record_hash, nullptr);
    EXPECT_EQ(Bytes(p->attestation_record_hash->data, p->attestation_record_hash->data + 32),
              Bytes(record.atn_blob_hash, record.atn_blob_hash + 32));
    TARQ_TEE_PROPERTIES_free(p);
}

// The identifier is wanted only if issuer, serial and IMEI all fit, and then it is mandatory: row
// two lacks it and fails. The last three rows lack it too and still succeed, which shows that the
// builder didn't look for it there.
TEST_F(KmTarqProperties, DeviceIdentifierOnlyForTheMakersIssuerWithSerialAndImei) {
    const Bytes id(20, '7');
    struct Case {
        const char* issuer;
        bool imei;
        size_t serial_len;
        bool device;
        int result;
        bool id_attest;
    };
    const Case cases[] = {
        {"vorlane-factory", true, 16, true, 0, true},
        {"vorlane-factory", true, 16, false, -38, false},
        {"other", true, 16, false, 0, false},
        {"vorlane-factory", false, 16, false, 0, false},
        {"vorlane-factory", true, 33, false, 0, false},  // a serial over 32 bytes counts as absent
    };
    for (const Case& c : cases) {
        platform::log::Capture capture;
        ParamSet key, attest;
        // The challenge gives the record something to state, so there is a value to decode even
        // where the identifier is left out.
        attest.text(KM_TAG_ATTESTATION_CHALLENGE, "c").text(KM_TAG_VENDOR_ISSUER, c.issuer);
        attest.bytes(KM_TAG_ATTESTATION_ID_SERIAL, Bytes(c.serial_len, 'S'));
        if (c.imei) attest.bytes(KM_TAG_ATTESTATION_ID_IMEI, Bytes(15, '3'));
        if (c.device) attest.bytes(KM_TAG_ATTESTATION_ID_DEVICE, id);
        Built b = build(km_build_tarq_properties, key, attest);
        ASSERT_EQ(b.result, c.result) << c.issuer << c.imei << c.serial_len << c.device;
        if (b.result != 0) {
            EXPECT_EQ(b.hex, "none");
            EXPECT_TRUE(has_message(capture, "ERR", "Failed to get tag"));
            continue;
        }
        TARQ_TEE_PROPERTIES* p = decode(b);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(text(p->id_attest), c.id_attest ? "77777777777777777777" : "(absent)");
        TARQ_TEE_PROPERTIES_free(p);
    }
}

// A tag that is present but can't be read must fail the build, unlike an absent one, which is
// simply left out of the record.
TEST_F(KmTarqProperties, UnreadableTagsFail) {
    for (uint32_t tag : {KM_TAG_ATTESTATION_CHALLENGE, KM_TAG_VORLANE_CREATOR, KM_TAG_VORLANE_ACCESSORS,
                         KM_TAG_VORLANE_ADMINISTRATORS}) {
        platform::log::Capture capture;
        ParamSet key, attest;
        // The duplicate has to go into the set that the builder reads this tag from, or it would
        // never be noticed.
        ParamSet& holder = tag == KM_TAG_ATTESTATION_CHALLENGE ? attest : key;
        holder.text(tag, "a_b");
        add_again(holder, tag, "c_d");
        Built b = build(km_build_tarq_properties, key, attest);
        EXPECT_EQ(b.result, -38) << std::hex << tag;
        EXPECT_EQ(b.hex, "none");
        EXPECT_TRUE(has_message(capture, "ERR", "Failed to get tag"));
    }
}

}  // namespace
