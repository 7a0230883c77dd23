// The DER writer, its builders and the small readers: known encodings as tables, good and bad
// input side by side.

#include "common/rk_errors.h"
#include "crypto/x509/asn1_builders.h"
#include "crypto/x509/asn1_encoder.h"
#include "crypto/x509/asn1_keys.h"
#include "crypto/x509/asn1_reader.h"
#include "rk_test_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using rktest::Bytes;
using rktest::hex;

// asn1_value_size sizes the buffer and the whole buffer is returned, so a size that is too large
// shows up as trailing zero bytes and one that is too small as a failed write. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value.
Bytes encode(const Asn1Value& value) {
    Bytes out(asn1_value_size(&value));
    EXPECT_EQ(asn1_gen_field(out.data(), out.size(), &value), RK_OK);
    return out;
}

// The first two arcs share one octet: 1*40+2 = 42 = 2a. Larger arcs are split into groups of seven
// bits with the top bit set on all but the last octet: 840 = 6*128+72 becomes 86 48, and 113549
// becomes 86 f7 0d.
const uint32_t kArcsSha256Rsa[] = {1, 2, 840, 113549, 1, 1, 11};
const Asn1OidRef kSha256Rsa = {7, kArcsSha256Rsa};
const uint32_t kArcsCn[] = {2, 5, 4, 3};
const Asn1OidRef kOidCn = {4, kArcsCn};

TEST(Asn1EncoderTest, KnownEncodings) {
    // With the top bit set the number would read as negative, so a 00 is expected in front of it.
    const Asn1Bytes topBit = {2, (const uint8_t*)"\x80\x01", 0};
    // A 00 that is already there is neither dropped nor doubled.
    const Asn1Bytes leadingZero = {2, (const uint8_t*)"\x00\x7f", 0};
    // The third member is the number of unused bits, which becomes the first contents octet: 04,
    // then the data 04 f0.
    const Asn1Bytes bits = {2, (const uint8_t*)"\x04\xf0", 4};
    const Asn1Bytes octets = {3, (const uint8_t*)"abc", 0};
    // These bytes are a finished element and come out as they are, with no header added.
    const Asn1Bytes raw = {3, (const uint8_t*)"\x05\x01\x00", 0};
    const uint32_t oneArc[] = {1};
    // One arc is too few to form the first octet, which combines two. The expected result is an
    // OID with empty contents, not an error.
    const Asn1OidRef shortOid = {1, oneArc};
    // 2*40+999 = 1079 = 8*128+55 gives 88 37. The largest 32-bit arc needs five octets, the first
    // holding its top four bits: 8f ff ff ff 7f.
    const uint32_t bigArcs[] = {2, 999, 0xFFFFFFFFu};
    const Asn1OidRef bigOid = {3, bigArcs};
    // Lists of values carry no count and end at asn1_end(), so each list has to close with it.
    // These two children take five octets, 02 01 05 05 00, which is the length seen in the
    // container rows below.
    Asn1Value children[] = {asn1_int_value(5), asn1_value(ASN1_VAL_NULL, nullptr), asn1_end()};
    Asn1Value empty[] = {asn1_end()};
    // For a boolean the pointer decides, not what it points to: marker is 0 and still encodes as
    // true, while a null pointer encodes as false.
    int marker = 0;
    struct Case {
        const char* what;
        Asn1Value value;
        const char* der;
    };
    // Numbers take the fewest octets that keep them positive: 127 fits in one, 128 needs 00 80.
    // The container rows share the same children, so they differ in the tag octet alone, such as
    // a0 for [0] constructed and 80 for [0] primitive.
    const Case cases[] = {
        {"integer 0", asn1_int_value(0), "020100"},
        {"integer 127", asn1_int_value(127), "02017f"},
        {"integer 128", asn1_int_value(128), "02020080"},
        {"integer 0xFF00", asn1_int_value(0xFF00), "020300ff00"},
        {"integer 0xFFFFFFFF", asn1_int_value(0xFFFFFFFFu), "020500ffffffff"},
        {"integer bytes, top bit", asn1_value(ASN1_VAL_INTEGER_BYTES, &topBit), "0203008001"},
        {"integer bytes, leading zero kept", asn1_value(ASN1_VAL_INTEGER_BYTES, &leadingZero), "0202007f"},
        {"boolean true", asn1_value(ASN1_VAL_BOOLEAN, &marker), "0101ff"},
        {"boolean null", asn1_value(ASN1_VAL_BOOLEAN, nullptr), "010100"},
        {"null", asn1_value(ASN1_VAL_NULL, nullptr), "0500"},
        {"bit string", asn1_value(ASN1_VAL_BIT_STRING, &bits), "030304" "04f0"},
        {"octet string", asn1_value(ASN1_VAL_OCTET_STRING, &octets), "0403616263"},
        {"sha256WithRSAEncryption", asn1_value(ASN1_VAL_OID, &kSha256Rsa), "06092a864886f70d01010b"},
        {"oid of one arc", asn1_value(ASN1_VAL_OID, &shortOid), "0600"},
        {"oid with large arcs", asn1_value(ASN1_VAL_OID, &bigOid), "0607" "8837" "8fffffff7f"},
        {"utf8", asn1_value(ASN1_VAL_UTF8_STRING, "hi"), "0c026869"},
        {"ia5", asn1_value(ASN1_VAL_IA5_STRING, "hi"), "16026869"},
        {"printable", asn1_value(ASN1_VAL_PRINTABLE_STRING, "KR"), "13024b52"},
        {"utc time", asn1_value(ASN1_VAL_UTC_TIME, "190131120000Z"), "170d3139303133313132303030305a"},
        {"generalized time", asn1_value(ASN1_VAL_GENERALIZED_TIME, "20500131120000Z"),
         "180f32303530303133313132303030305a"},
        {"sequence", asn1_value(ASN1_VAL_SEQUENCE, children), "30050201050500"},
        {"set", asn1_value(ASN1_VAL_SET, children), "31050201050500"},
        {"[0] constructed", asn1_value(ASN1_VAL_CONTEXT_0, children), "a0050201050500"},
        {"[0] primitive", asn1_value(ASN1_VAL_CONTEXT_0_PRIMITIVE, children), "80050201050500"},
        {"[1]", asn1_value(ASN1_VAL_CONTEXT_1, children), "a1050201050500"},
        {"[3]", asn1_value(ASN1_VAL_CONTEXT_3, children), "a3050201050500"},
        {"empty sequence", asn1_value(ASN1_VAL_SEQUENCE, empty), "3000"},
        {"raw element", asn1_value(ASN1_VAL_RAW, &raw), "050100"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rktest::to_hex(encode(c.value)), c.der) << c.what;
        // The size covers the tag and length octets as well as the contents.
        EXPECT_EQ(asn1_value_size(&c.value), hex(c.der).size()) << c.what;
    }
}

TEST(Asn1EncoderTest, LengthOctetsByContentsSize) {
    struct Case {
        size_t contents;
        const char* header;
    };
    // The sizes sit on both sides of each change in form. Up to 127 the length is a single octet;
    // from 128 on, the first octet is 80 plus the number of length octets. So 300 = 0x012c becomes
    // 82 01 2c, and 65536 is the first size to need three.
    const Case cases[] = {{127, "047f"}, {128, "048180"}, {200, "0481c8"}, {255, "0481ff"},
                          {256, "04820100"}, {300, "0482012c"}, {65536, "0483010000"}};
    for (const Case& c : cases) {
        Bytes contents(c.contents, 0x11);
        Asn1Bytes octets = {static_cast<uint32_t>(contents.size()), contents.data(), 0};
        Bytes der = encode(asn1_value(ASN1_VAL_OCTET_STRING, &octets));
        Bytes header = hex(c.header);
        // This has to stop the test, since the next line builds a range of header.size() bytes
        // that a shorter result would not hold.
        ASSERT_EQ(der.size(), header.size() + c.contents);
        EXPECT_EQ(Bytes(der.begin(), der.begin() + static_cast<long>(header.size())), header) << c.contents;
    }
}

TEST(Asn1EncoderTest, RefusalsLeaveNothingBehind) {
    platform::log::Capture capture;
    Asn1Value values[] = {asn1_int_value(1), asn1_int_value(2), asn1_end()};
    // The 0xEE fill makes even a partly written element visible after the refusal.
    Bytes out(8, 0xEE);
    size_t length = 7;  // 30 06 02 01 01 02 01 02 needs 8
    EXPECT_EQ(asn1_gen_sequence(out.data(), &length, values), RK_ERR_SHORT_BUFFER);
    // A failed call sets the length to 0, so it must be set again before the next attempt.
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(out, Bytes(8, 0xEE));
    EXPECT_TRUE(rktest::logged(capture, "asn1_gen_field: not enough space to write ASN.1"));
    length = 8;
    EXPECT_EQ(asn1_gen_sequence(out.data(), &length, values), RK_OK);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(asn1_gen_sequence(nullptr, &length, values), RK_ERR_BAD_ARG);
    EXPECT_TRUE(rktest::logged(capture, "asn1_gen_sequence: Bad input data!"));

    // A type the encoder does not know has size 0, which looks no different from an empty result.
    // The error code of asn1_gen_field is what tells them apart.
    Asn1Value unknown = {42, nullptr};
    EXPECT_EQ(asn1_gen_field(out.data(), out.size(), &unknown), RK_ERR_BAD_ARG);
    EXPECT_EQ(asn1_get_val_bytes(&unknown), 0u);
    EXPECT_TRUE(rktest::logged(capture, "asn1_get_val_bytes: unknown type: 42"));
    // The failure of a child has to reach the caller through its container, or a sequence would be
    // written with an element silently left out.
    Asn1Value nestedUnknown[] = {unknown, asn1_end()};
    Asn1Value holder = asn1_value(ASN1_VAL_SEQUENCE, nestedUnknown);
    EXPECT_EQ(asn1_gen_field(out.data(), out.size(), &holder), RK_ERR_BAD_ARG);
}

// asn1_check_values is stricter than the encoder: a null boolean encodes as false, yet counts as
// incomplete here. An integer 0 and a NULL without data are complete.
TEST(Asn1EncoderTest, CheckValuesFindsIncompleteEntries) {
    int marker = 0;
    Asn1Value complete[] = {asn1_int_value(0), asn1_value(ASN1_VAL_NULL, nullptr),
                            asn1_value(ASN1_VAL_BOOLEAN, &marker), asn1_end()};
    EXPECT_EQ(asn1_check_values(complete), RK_OK);
    Asn1Value falseBoolean[] = {asn1_value(ASN1_VAL_BOOLEAN, nullptr), asn1_end()};
    EXPECT_EQ(asn1_check_values(falseBoolean), RK_ERR_BAD_ARG);
    Asn1Value missingText[] = {asn1_value(ASN1_VAL_UTF8_STRING, nullptr), asn1_end()};
    // The first child is complete and the fault lies in the second, so the check must go on past a
    // good sibling as well as descend into containers.
    Asn1Value nested[] = {asn1_value(ASN1_VAL_SEQUENCE, complete), asn1_value(ASN1_VAL_SET, missingText), asn1_end()};
    EXPECT_EQ(asn1_check_values(nested), RK_ERR_BAD_ARG);
}

// Each attribute becomes a SET holding one SEQUENCE of OID and text, in the order of the array.
// The text's tag depends on the attribute: 13 (printable) for C and DNQ, 16 (IA5) for DC, 0c
// (UTF-8) for CN and UID. The five sets take 13+20+15+20+12 = 80 octets, hence 30 50.
TEST(Asn1BuilderTest, NameKeepsOrderAndStringTypes) {
    X509Name name{};
    name.attributes[0] = {X509_ATTR_C, (const uint8_t*)"KR", 2};
    name.attributes[1] = {X509_ATTR_DC, (const uint8_t*)"dc", 2};
    name.attributes[2] = {X509_ATTR_CN, (const uint8_t*)"Root", 4};
    name.attributes[3] = {X509_ATTR_UID, (const uint8_t*)"u1", 2};
    name.attributes[4] = {X509_ATTR_DNQ, (const uint8_t*)"q", 1};
    name.count = 5;
    // The returned list belongs to the caller and goes back through asn1_free_values, after
    // encoding, because the encoder still reads from it.
    Asn1Value* sets = asn1_build_name(&name);
    ASSERT_NE(sets, nullptr);
    Bytes der = encode(asn1_value(ASN1_VAL_SEQUENCE, sets));
    asn1_free_values(sets);
    EXPECT_EQ(rktest::to_hex(der),
              "3050"
              "310b300906035504061302" "4b52"
              "31123010060a0992268993f22c6401191602" "6463"
              "310d300b06035504030c04" "526f6f74"
              "31123010060a0992268993f22c6401010c02" "7531"
              "310a3008060355042e1301" "71");

    // A name without attributes yields a list that is empty but not null, since null means
    // failure. This list has to be released too.
    X509Name emptyName{};
    Asn1Value* none = asn1_build_name(&emptyName);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(rktest::to_hex(encode(asn1_value(ASN1_VAL_SEQUENCE, none))), "3000");
    asn1_free_values(none);

    platform::log::Capture capture;
    // The names of attribute types go further than what the builder can write: X509_ATTR_ST is
    // refused. One bad entry fails the whole name, although the entries before it are good.
    name.attributes[2].type = X509_ATTR_ST;
    EXPECT_EQ(asn1_build_name(&name), nullptr);
    EXPECT_TRUE(rktest::logged(capture, "Error while generation of attribute with id 5"));
    name.attributes[2].type = 77;
    EXPECT_EQ(asn1_build_name(&name), nullptr);
    name.count = 21;
    EXPECT_EQ(asn1_build_name(&name), nullptr);
}

// An extension is an OID, an optional critical flag and an OCTET STRING that wraps the encoded
// value. With the flag the parts take 5+3+6 = 14 octets, hence 30 0e.
TEST(Asn1BuilderTest, ExtensionsWithAndWithoutCriticalFlag) {
    const uint32_t kArcsKeyUsage[] = {2, 5, 29, 15};
    const Asn1OidRef keyUsage = {4, kArcsKeyUsage};
    const Asn1Bytes bits = {1, (const uint8_t*)"\xf0", 4};
    Asn1Value value = asn1_value(ASN1_VAL_BIT_STRING, &bits);
    // asn1_build_ext encodes the value itself: the bit string 03 02 04 f0 ends up inside 04 04.
    // What it returns is released with asn1_free_ext, not asn1_free_values.
    Asn1Value* critical = asn1_build_ext(&keyUsage, &value, 1);
    ASSERT_NE(critical, nullptr);
    EXPECT_EQ(rktest::to_hex(encode(asn1_value(ASN1_VAL_SEQUENCE, critical))), "300e0603551d0f0101ff0404030204f0");
    asn1_free_ext(critical);

    const Bytes basic = hex("3003010100");
    // The raw form takes a value that is already DER and only wraps it. A flag of 0 leaves the
    // BOOLEAN out instead of writing false, as DER requires for a default value.
    Asn1Value* plain = asn1_build_ext_raw(&keyUsage, basic.data(), basic.size(), 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(rktest::to_hex(encode(asn1_value(ASN1_VAL_SEQUENCE, plain))), "300c0603551d0f04053003010100");
    asn1_free_ext(plain);

    platform::log::Capture capture;
    // A value without data is refused before anything is built, so there is nothing to release.
    Asn1Value incomplete = asn1_value(ASN1_VAL_OCTET_STRING, nullptr);
    EXPECT_EQ(asn1_build_ext(&keyUsage, &incomplete, 0), nullptr);
    EXPECT_TRUE(rktest::logged(capture, "asn1_build_ext: incomplete value"));
}

TEST(Asn1BuilderTest, AttributeCopiesItsText) {
    char source[] = "abc";
    Asn1Value* attr = asn1_build_attr(&kOidCn, ASN1_VAL_UTF8_STRING, (const uint8_t*)source, 3);
    ASSERT_NE(attr, nullptr);
    // Changing the source after the build shows that the attribute holds its own copy; the
    // encoding must still read 61 62 63.
    source[0] = 'X';
    EXPECT_EQ(rktest::to_hex(encode(attr[0])), "300a06035504030c03616263");
    asn1_free_values(attr);
}

TEST(Asn1BuilderTest, ValidityTexts) {
    ParsedCert cert{};
    cert.notBefore = {2019, 1, 31, 12, 0, 0, nullptr, nullptr};
    cert.notAfter = {2031, 1, 28, 23, 59, 59, nullptr, nullptr};
    // Thirteen characters, YYMMDDHHMMSSZ, and the terminator.
    char before[14];
    char after[14];
    ASSERT_EQ(asn1_build_validity(before, sizeof before, after, sizeof after, &cert), RK_OK);
    EXPECT_STREQ(before, "190131120000Z");
    EXPECT_STREQ(after, "310128235959Z");

    struct Bad {
        const char* what;
        X509Time time;
    };
    // Each row breaks one field just outside its range and keeps the others valid, so that a
    // missing check cannot hide behind another one.
    const Bad bad[] = {
        {"day 0", {2019, 1, 0, 0, 0, 0, nullptr, nullptr}},
        {"minute 60", {2019, 1, 1, 0, 60, 0, nullptr, nullptr}},
        {"month 13", {2019, 13, 1, 0, 0, 0, nullptr, nullptr}},
        {"hour 24", {2019, 1, 1, 24, 0, 0, nullptr, nullptr}},
        {"second 60", {2019, 1, 1, 0, 0, 60, nullptr, nullptr}},
    };
    for (const Bad& b : bad) {
        ParsedCert wrong = cert;
        wrong.notAfter = b.time;
        // Only the notAfter buffer must stay as it was. notBefore is valid in these rows, and
        // nothing is claimed about its buffer after the failure.
        char untouched[14] = "unchanged";
        EXPECT_EQ(asn1_build_validity(before, sizeof before, untouched, sizeof untouched, &wrong), RK_ERR_BAD_ARG)
            << b.what;
        EXPECT_STREQ(untouched, "unchanged") << b.what;
    }
    // 13 bytes would hold the characters but not the terminator, which counts as too small.
    EXPECT_EQ(asn1_build_validity(before, 13, after, sizeof after, &cert), RK_ERR_BAD_ARG);
}

// Years outside UTCTime's 1950-2049 are written with four digits, so that none reads as a year a
// century away; those texts need 16 bytes.
TEST(Asn1BuilderTest, ValidityYearsOutsideUtcTimeAreGeneralized) {
    struct Case {
        uint16_t year;
        const char* text;
        uint32_t type;
    };
    // The rows lie on both sides of each limit. Written with two digits, 1949 would be 49 and read
    // as 2049, and 2050 would be 50 and read as 1950.
    const Case cases[] = {
        {1950, "500131120000Z", ASN1_VAL_UTC_TIME},
        {2049, "490131120000Z", ASN1_VAL_UTC_TIME},
        {2050, "20500131120000Z", ASN1_VAL_GENERALIZED_TIME},
        {1949, "19490131120000Z", ASN1_VAL_GENERALIZED_TIME},
        {9999, "99990131120000Z", ASN1_VAL_GENERALIZED_TIME},
    };
    for (const Case& c : cases) {
        ParsedCert cert{};
        cert.notBefore = {2019, 1, 31, 12, 0, 0, nullptr, nullptr};
        cert.notAfter = {c.year, 1, 31, 12, 0, 0, nullptr, nullptr};
        char before[ASN1_GENERALIZED_TIME_TEXT];
        char after[ASN1_GENERALIZED_TIME_TEXT];
        ASSERT_EQ(asn1_build_validity(before, sizeof before, after, sizeof after, &cert), RK_OK) << c.year;
        EXPECT_STREQ(after, c.text);
        // The tag is chosen by a separate call from the one that writes the text, so the two must
        // switch forms at the same years.
        EXPECT_EQ(asn1_time_value_type(c.year), c.type) << c.year;
        if (c.type == ASN1_VAL_GENERALIZED_TIME) {
            // The buffer itself is large enough; only the size passed in is that of the short
            // form. The four-digit text has to be refused, not cut.
            EXPECT_EQ(asn1_build_validity(before, sizeof before, after, ASN1_UTC_TIME_TEXT, &cert),
                      RK_ERR_BAD_ARG);
        }
    }
    ParsedCert tooLate{};
    tooLate.notBefore = {2019, 1, 31, 12, 0, 0, nullptr, nullptr};
    // The year 10000 does not fit the four digits of the longer form either, so it is refused even
    // with room to spare.
    tooLate.notAfter = {10000, 1, 31, 12, 0, 0, nullptr, nullptr};
    char before[ASN1_GENERALIZED_TIME_TEXT];
    char after[ASN1_GENERALIZED_TIME_TEXT];
    EXPECT_EQ(asn1_build_validity(before, sizeof before, after, sizeof after, &tooLate), RK_ERR_BAD_ARG);
}

TEST(Asn1ReaderTest, Headers) {
    struct Case {
        const char* what;
        const char* bytes;
        int result;
        uint8_t cls;
        uint8_t constructed;
        uint32_t tag;
        uint32_t length;
        size_t offset;  // of the contents
    };
    // The class is the top two bits of the first octet, the constructed flag is 0x20 and the tag
    // number the low five bits: a3 gives 2, 1 and 3. Low bits of 1f announce a long tag, so 9f 81
    // 22 is 1*128+34 = 162. Five length octets cannot fit the 32-bit length. Four octets of ff do
    // fit, but must fail against the input size without the sum wrapping round.
    const Case cases[] = {
        {"sequence", "3003020100", 0, 0, 1, 16, 3, 2},
        {"indefinite reads as empty", "3080", 0, 0, 1, 16, 0, 2},
        {"five length octets", "3085010000000000", -1, 0, 0, 0, 0, 0},
        {"reserved length FF", "30ff00", -1, 0, 0, 0, 0, 0},
        {"one length octet", "04810100", 0, 0, 0, 4, 1, 3},
        {"four length octets", "048400000001aa", 0, 0, 0, 4, 1, 6},
        {"contents past the end", "040500", -1, 0, 0, 0, 0, 0},
        {"length octets past the end", "048201", -1, 0, 0, 0, 0, 0},
        {"long form huge length", "0484ffffffff00", -1, 0, 0, 0, 0, 0},
        {"context constructed", "a30100", 0, 2, 1, 3, 1, 2},
        {"private primitive", "c100", 0, 3, 0, 1, 0, 2},
        {"long tag number", "9f812200", 0, 2, 0, 162, 0, 4},
        {"long tag past the end", "9f8181", -1, 0, 0, 0, 0, 0},
        {"long tag too large", "9f8f8f8f8f8f0000", -1, 0, 0, 0, 0, 0},
        {"single byte", "30", -1, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Bytes bytes = hex(c.bytes);
        Asn1Header header{};
        ASSERT_EQ(asn1ParseHeader(bytes.data(), bytes.size(), &header), c.result) << c.what;
        // After a refusal the header's fields are not to be relied on, so they are not compared.
        if (c.result != 0) continue;
        EXPECT_EQ(header.cls, c.cls) << c.what;
        EXPECT_EQ(header.constructed, c.constructed) << c.what;
        EXPECT_EQ(header.tag, c.tag) << c.what;
        EXPECT_EQ(header.length, c.length) << c.what;
        // The contents pointer leads into the caller's bytes, so the input must outlive the
        // header.
        EXPECT_EQ(header.contents, bytes.data() + c.offset) << c.what;
        EXPECT_EQ(header.identifier, bytes[0]) << c.what;
    }
    Asn1Header header;
    EXPECT_EQ(asn1ParseHeader(nullptr, 4, &header), -1);
}

TEST(Asn1ReaderTest, ObjectIdentifiers) {
    struct Case {
        const char* what;
        const char* element;
        int result;
        const char* dotted;
    };
    // The first subidentifier holds two arcs. From 80 up the first arc is 2 and the rest is the
    // second: 88 37 is 1079, giving 2.999, and 4294967295-80 gives 4294967215. In the last row the
    // tag number is 6 but the class is context, so the class has to be checked as well.
    const Case cases[] = {
        {"sha256WithRSAEncryption", "06092a864886f70d01010b", 0, "1.2.840.113549.1.1.11"},
        {"domainComponent", "060a0992268993f22c640119", 0, "0.9.2342.19200300.100.1.25"},
        {"first arc 2 beyond 39", "0603883703", 0, "2.999.3"},
        {"largest first subidentifier", "06058fffffff7f", 0, "2.4294967215"},
        {"arc beyond 32 bits", "060690808080807f", -1, ""},
        {"subidentifier past the end", "06022a86", -1, ""},
        {"twenty arcs", "06122a0102030405060708090a0b0c0d0e0f1011", 0,
         "1.2.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17"},
        {"twenty-one arcs", "06142a0102030405060708090a0b0c0d0e0f10111213", -1, ""},
        {"empty", "0600", -1, ""},
        {"not an oid", "04012a", -1, ""},
        {"context tag 6", "86012a", -1, ""},
    };
    for (const Case& c : cases) {
        Bytes bytes = hex(c.element);
        Asn1Oid oid{};
        const uint8_t* next = nullptr;
        ASSERT_EQ(asn1ParseOidElement(bytes.data(), bytes.size(), &oid, &next), c.result) << c.what;
        if (c.result != 0) continue;
        // next must point just past the element, where a caller would go on reading.
        EXPECT_EQ(next, bytes.data() + bytes.size()) << c.what;
        char text[128];
        asn1OidToString(&oid, text, sizeof text);
        EXPECT_STREQ(text, c.dotted) << c.what;
    }
}

TEST(Asn1ReaderTest, OidTextIsCutAndTerminated) {
    Asn1Oid oid{{1, 2, 840, 113549}, 4};
    // Seven characters and the terminator fit, so the text ends before ".113549". With a single
    // byte, below, there is room for the terminator alone.
    char text[8];
    asn1OidToString(&oid, text, sizeof text);
    EXPECT_STREQ(text, "1.2.840");
    char one[1] = {'x'};
    asn1OidToString(&oid, one, sizeof one);
    EXPECT_EQ(one[0], '\0');
}

// The first octet is the count of unused bits and is skipped. X.509 numbers bits from the top of
// each data octet, so each one is mirrored: f0 becomes 0f, and 01 becomes 80. Later octets land
// higher, so 01 02 04 08 gives 0x10204080.
TEST(Asn1ReaderTest, BitStringBitsInX509Order) {
    struct Case {
        const char* contents;
        uint32_t value;
    };
    const Case cases[] = {
        {"04f0", 0x0F},            // digitalSignature..dataEncipherment
        {"0780", 0x01},            // bit 0 alone
        {"0001", 0x80},            // bit 7
        {"0000ff", 0xFF00},
        {"0001020408", 0x10204080},
        {"000102040810", 0x10204080},  // only the first four data bytes
        {"00", 0},
        {"", 0},
    };
    for (const Case& c : cases) {
        // For the last row the vector is empty and data() may be null, so the reader must look at
        // the size first.
        Bytes bytes = hex(c.contents);
        EXPECT_EQ(asn1BitStringToInt(bytes.data(), bytes.size()), c.value) << c.contents;
    }
}

TEST(Asn1KeyParserTest, EcPointHalves) {
    // An uncompressed point: the prefix 04, then x and y of 32 bytes each. x starts at 1 and y at
    // 1+32 = 33.
    Bytes point(65, 0x11);
    point[0] = 0x04;
    point[33] = 0x22;
    const uint8_t* x = nullptr;
    const uint8_t* y = nullptr;
    size_t xLength = 0;
    size_t yLength = 0;
    ASSERT_EQ(ec_public_key_parse(point.data(), point.size(), &x, &xLength, &y, &yLength), RK_OK);
    EXPECT_EQ(x, point.data() + 1);
    EXPECT_EQ(xLength, 32u);
    EXPECT_EQ(y, point.data() + 33);
    EXPECT_EQ(yLength, 32u);

    platform::log::Capture capture;
    // Without the prefix 63 bytes remain, which cannot be split into equal halves.
    EXPECT_EQ(ec_public_key_parse(point.data(), 64, &x, &xLength, &y, &yLength), RK_ERR_BAD_ARG);
    EXPECT_TRUE(rktest::logged(capture, "ec_public_key_parse: bad size of key: 63 is not even"));
    // The prefix alone leaves 0 bytes, which is even, so the check for an odd size would not catch
    // it.
    EXPECT_EQ(ec_public_key_parse(point.data(), 1, &x, &xLength, &y, &yLength), RK_ERR_BAD_ARG);
    // The size is right again, so the prefix is all that is wrong: 02 marks a compressed point,
    // which has no y to return.
    point[0] = 0x02;
    EXPECT_EQ(ec_public_key_parse(point.data(), 65, &x, &xLength, &y, &yLength), RK_ERR_BAD_ARG);
    EXPECT_TRUE(rktest::logged(capture, "ec_public_key_parse: it is not an uncompressed point"));
    EXPECT_EQ(ec_public_key_parse(point.data(), 65, nullptr, &xLength, &y, &yLength), RK_ERR_BAD_ARG);
}

TEST(Asn1KeyParserTest, RsaKeysAndTheirDefects) {
    // RSAPublicKey { n = 00 C1 02, e = 01 00 01 }
    Bytes pub = hex("300a020300c102020301 0001");
    const uint8_t* n = nullptr;
    const uint8_t* e = nullptr;
    size_t nLength = 0;
    size_t eLength = 0;
    ASSERT_EQ(rsa_public_key_parse(pub.data(), pub.size(), &n, &nLength, &e, &eLength), RK_OK);
    // The 00 that keeps the INTEGER positive is left out, so the caller gets the bare number: 00
    // c1 02 comes back as c1 02.
    EXPECT_EQ(Bytes(n, n + nLength), hex("c102"));
    EXPECT_EQ(Bytes(e, e + eLength), hex("010001"));

    // RSAPrivateKey { 0, n = 00 C1, e = 03, d = 00 81 }
    Bytes priv = hex("300e 020100 020200c1 020103 02020081");
    const uint8_t* d = nullptr;
    size_t dLength = 0;
    // Cleared so that pointers left over from the public key cannot pass for results of this call.
    n = e = nullptr;
    ASSERT_EQ(rsa_private_key_parse(priv.data(), priv.size(), &d, &dLength, &n, &nLength, &e, &eLength), RK_OK);
    EXPECT_EQ(Bytes(d, d + dLength), hex("81"));
    EXPECT_EQ(Bytes(n, n + nLength), hex("c1"));
    EXPECT_EQ(Bytes(e, e + eLength), hex("03"));
    // n and e only when both of their outputs are given.
    n = e = nullptr;
    ASSERT_EQ(rsa_private_key_parse(priv.data(), priv.size(), &d, &dLength, &n, &nLength, nullptr, nullptr), RK_OK);
    EXPECT_EQ(n, nullptr);
    // The private exponent is the one result that cannot be left out.
    EXPECT_EQ(rsa_private_key_parse(priv.data(), priv.size(), nullptr, &dLength, nullptr, nullptr, nullptr, nullptr),
              RK_ERR_BAD_ARG);

    struct Bad {
        const char* what;
        const char* der;
    };
    // Malformed DER gives RK_ERR_COMPONENT, unlike a null output, which gives RK_ERR_BAD_ARG. An
    // element has to fit the sequence around it: with 30 07, n takes five octets and leaves two,
    // too few for e.
    const Bad badPublic[] = {
        {"not a sequence", "310a020300c1020203010001"},
        {"e missing", "3005020300c102"},
        {"e past the sequence", "3007020300c10202030100"},
        {"n empty", "30070200020301 0001"},
        {"n not an integer", "300a040300c102020301 0001"},
        {"truncated", "300a0203"},
    };
    for (const Bad& b : badPublic) {
        Bytes der = hex(b.der);
        EXPECT_EQ(rsa_public_key_parse(der.data(), der.size(), &n, &nLength, &e, &eLength), RK_ERR_COMPONENT) << b.what;
    }
    // In the first row the lengths add up, 3+4+3 = 10, so the fault is found only on looking for
    // d. The last one claims 15 octets where 14 follow.
    const Bad badPrivate[] = {
        {"d missing", "300a 020100 020200c1 020103"},
        {"version not integer", "300e 040100 020200c1 020103 02020081"},
        {"length past the input", "300f 020100 020200c1 020103 02020081"},
    };
    for (const Bad& b : badPrivate) {
        Bytes der = hex(b.der);
        // n and e are not asked for, yet the parser still has to step over them to reach d.
        EXPECT_EQ(rsa_private_key_parse(der.data(), der.size(), &d, &dLength, nullptr, nullptr, nullptr, nullptr),
                  RK_ERR_COMPONENT)
            << b.what;
    }
}

TEST(Asn1KeyParserTest, EcPrivateKeyScalar) {
    Bytes der = hex("3009 020101 0404 01020304");
    const uint8_t* scalar = nullptr;
    size_t length = 0;
    ASSERT_EQ(ec_private_key_parse(der.data(), der.size(), &scalar, &length), RK_OK);
    EXPECT_EQ(Bytes(scalar, scalar + length), hex("01020304"));
    // In turn: the scalar under the BIT STRING tag, a NULL in its place, a tag without a length,
    // and a sequence that ends after the version. Unlike the RSA parsers, this one reports
    // malformed input as RK_ERR_BAD_ARG.
    const char* bad[] = {"3009 020101 0304 01020304", "3005 020101 0500", "3004 020101 04", "3003 020101"};
    for (const char* b : bad) {
        Bytes wrong = hex(b);
        EXPECT_EQ(ec_private_key_parse(wrong.data(), wrong.size(), &scalar, &length), RK_ERR_BAD_ARG) << b;
    }
    EXPECT_EQ(ec_private_key_parse(der.data(), der.size(), nullptr, &length), RK_ERR_BAD_ARG);
}

}  // namespace
