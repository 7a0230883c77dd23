// CBOR items: the RFC 8949 Appendix A vectors of the kinds this layer speaks, the kinds it
// refuses, bounded parsing of hostile input, and the canonical map order.
#include <vcbor/item.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using vcbor::Bytes;

Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    // The high nibble comes first and letters are lower case, so results compare directly with the
    // vectors' text.
    for (uint8_t b : bytes) out += {kDigits[b >> 4], kDigits[b & 15]};
    return out;
}

TEST(CborItem, AppendixVectorsDecodeAndEncodeAlike) {
    // Each vector must come back byte for byte, which needs lengths and integers already in their
    // shortest form and map entries kept in input order. The 64-bit extremes belong here too: an
    // item can hold them even though IntValue refuses them.
    const char* vectors[] = {
        // integers
        "00", "01", "0a", "17", "1818", "1819", "1864", "1903e8", "1a000f4240", "1b000000e8d4a51000",
        "1bffffffffffffffff", "c249010000000000000000", "3bffffffffffffffff", "c349010000000000000000", "20", "29",
        "3863", "3903e7",
        // simple values this layer speaks
        "f4", "f5", "f6",
        // tags
        "c074323031332d30332d32315432303a30343a30305a", "c11a514b67b0", "d74401020304", "d818456449455446",
        "d82076687474703a2f2f7777772e6578616d706c652e636f6d",
        // byte and text strings
        "40", "4401020304", "60", "6161", "6449455446", "62225c", "62c3bc", "63e6b0b4", "64f0908591",
        // arrays and maps
        "80", "83010203", "8301820203820405",
        "98190102030405060708090a0b0c0d0e0f101112131415161718181819", "a0", "a201020304",
        "a26161016162820203", "826161a161626163", "a56161614161626142616361436164614461656145"};
    for (const char* vector : vectors) {
        SCOPED_TRACE(vector);
        Bytes bytes = hex(vector);
        vcbor::ParseResult parsed = vcbor::Parse(bytes);
        ASSERT_TRUE(parsed.item) << parsed.error;
        // The whole vector must be consumed, or a parser that stopped early could pass unnoticed.
        EXPECT_EQ(parsed.used, bytes.size());
        EXPECT_EQ(to_hex(vcbor::Encode(parsed.item)), vector);
    }
}

TEST(CborItem, UnsupportedAndMalformedInputGivesTheParseError) {
    // Several counts are chosen against overflow: bbffffffffffffffff claims 2^64 - 1 pairs, which
    // doubled would wrap, so the checker compares the count with the bytes left before doubling.
    // In c1fb... the tag is accepted and the float inside it is refused.
    const char* refused[] = {
        // floats, undefined and other simple values
        "f90000", "f93c00", "fa47c35000", "fb3ff199999999999a", "f7", "f0", "f8ff", "c1fb41d452d9ec200000",
        // indefinite lengths
        "5f42010243030405ff", "7f657374726561646d696e67ff", "9fff", "bf61610161629f0203ffff",
        // truncated heads and bodies, reserved heads, counts beyond the input
        "", "18", "1a0001", "44010203", "62c3", "830102", "a20102", "c1", "1c", "5c", "9b7fffffffffffffff00",
        "bbffffffffffffffff", "5bffffffffffffffff01"};
    for (const char* vector : refused) {
        SCOPED_TRACE(vector);
        vcbor::ParseResult parsed = vcbor::Parse(hex(vector));
        EXPECT_FALSE(parsed.item);
        EXPECT_FALSE(parsed.error.empty());
    }
}

TEST(CborItem, NestingIsBoundedForContainersAndTags) {
    // Each head adds one level: an array of one item, a map whose key 0 is complete so that its
    // value comes next, and a tag. The closing 00 is a plain integer and adds none, so kMaxDepth
    // heads pass and one more fails.
    for (const char* head : {"81", "a100", "c1"}) {
        SCOPED_TRACE(head);
        std::string ok_text, deep_text;
        for (size_t i = 0; i < vcbor::kMaxDepth; i++) ok_text += head;
        deep_text = ok_text + head;
        EXPECT_TRUE(vcbor::Parse(hex(ok_text + "00")).item);
        vcbor::ParseResult deep = vcbor::Parse(hex(deep_text + "00"));
        EXPECT_FALSE(deep.item);
        EXPECT_EQ(deep.error, "CBOR nesting is too deep");
    }
}

TEST(CborItem, OneItemIsTakenAndTagsAreLookedThrough) {
    // d1 is tag 17 and d818 tag 24, around the array [1, 2, h'01']. These take 8 bytes, and the
    // trailing ffff is left to the caller instead of being an error.
    vcbor::ParseResult parsed = vcbor::Parse(hex("d1d8188301024101ffff"));
    ASSERT_TRUE(parsed.item);
    EXPECT_EQ(parsed.used, 8u);
    EXPECT_TRUE(vcbor::IsArray(parsed.item.get()));
    EXPECT_EQ(vcbor::ArraySize(parsed.item.get()), 3u);
    EXPECT_TRUE(vcbor::IsBstr(vcbor::ArrayAt(parsed.item.get(), 2)));
    // Index 3 equals the size, the first one out of range.
    EXPECT_EQ(vcbor::ArrayAt(parsed.item.get(), 3), nullptr);
    EXPECT_FALSE(vcbor::IsMap(parsed.item.get()));
}

TEST(CborItem, IntegersTakeTheirShortestForm) {
    // The rows sit on width boundaries: 23 fits in the head byte and 24 needs one more, -24 and
    // -25 do the same for negatives, and 2^32 is the first value to need eight bytes. For -70000
    // the encoded number is 69999, or 0001116f.
    struct {
        int64_t value;
        const char* encoding;
    } cases[] = {{0, "00"},      {23, "17"},         {24, "1818"},           {-1, "20"},
                 {-24, "37"},    {-25, "3818"},      {-7, "26"},             {-70000, "3a0001116f"},
                 {-4670552, "3a00474457"}, {-4670553, "3a00474458"}, {INT64_MIN, "3b7fffffffffffffff"},
                 {4294967296, "1b0000000100000000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(to_hex(vcbor::Encode(vcbor::Int(c.value))), c.encoding);
        int64_t back = 0;
        // The parsed temporary lives until the end of the full expression, so the borrowed pointer
        // is valid during the call and must not be stored.
        ASSERT_TRUE(vcbor::IntValue(vcbor::Parse(hex(c.encoding)).item.get(), &back));
        EXPECT_EQ(back, c.value);
    }
    int64_t unused = 0;
    // Both items parse, but 2^64 - 1 and -2^64 lie outside int64_t, so IntValue must refuse them.
    EXPECT_FALSE(vcbor::IntValue(vcbor::Parse(hex("1bffffffffffffffff")).item.get(), &unused));
    EXPECT_FALSE(vcbor::IntValue(vcbor::Parse(hex("3bffffffffffffffff")).item.get(), &unused));
}

TEST(CborItem, CanonicalOrderIsLengthFirst) {
    // Entries go in unsorted. The one-byte keys 01 and 20 must precede 1864, and the five-byte
    // 3a0001116f comes last; plain byte order would put 1864 before 20.
    vcbor::Item map = vcbor::MapBuilder()
                          .add(-70000, vcbor::Null())
                          .add("a", vcbor::Int(1))
                          .add(100, vcbor::Int(2))
                          .add(-1, vcbor::Int(3))
                          .add(1, vcbor::Bool(true))
                          .add("", vcbor::Bool(false))
                          .finish_canonical();
    EXPECT_EQ(to_hex(vcbor::Encode(map)), "a601f5200360f4186402616101" "3a0001116ff6");
    // finish() keeps the insertion order, which is already canonical here, so Canonicalize has
    // nothing to move and still reports success.
    vcbor::Item other = vcbor::MapBuilder().add(1, vcbor::Bool(true)).add(-1, vcbor::Int(3)).finish();
    EXPECT_EQ(to_hex(vcbor::Encode(other)), "a201f52003");
    ASSERT_TRUE(vcbor::Canonicalize(other));
    EXPECT_FALSE(vcbor::Canonicalize(vcbor::Int(1)));
}

TEST(CborItem, AFailedPartSpoilsTheWhole) {
    EXPECT_FALSE(vcbor::Array({vcbor::Int(1), vcbor::Item()}));
    // The good second entry must not rescue the map, as the builder remembers the earlier failure.
    EXPECT_FALSE(vcbor::MapBuilder().add(1, vcbor::Item()).add(2, vcbor::Int(2)).finish());
    EXPECT_FALSE(vcbor::Tag(17, vcbor::Item()));
    EXPECT_TRUE(vcbor::Encode(vcbor::Item()).empty());
}

}  // namespace
