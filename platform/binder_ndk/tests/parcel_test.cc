// NDK parcels: every array and string kind refuses bad counts before anything is allocated,
// the sizing callbacks refuse what they cannot hold, and failed reads consume nothing.

#include <android/binder_parcel_utils.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Allocator calls made by the readers below.
int gAllocations = 0;

template <typename T>
bool countingAllocator(void* data, int32_t length, T** out) {
    // Counted before delegating, so a call that the real allocator then refuses still shows up.
    ++gAllocations;
    return ::ndk::AParcel_stdVectorAllocator<T>(data, length, out);
}

// Sizer for the kinds whose elements are set one by one. It leaves the vector as it is and turns
// down only negative lengths, which covers the -1 of a null array.
bool countingSizer(void* data, int32_t length) {
    ++gAllocations;
    return length >= 0 && static_cast<std::vector<std::string>*>(data) != nullptr;
}

::ndk::ScopedAParcel parcelOf(const std::vector<int32_t>& words) {
    ::ndk::ScopedAParcel p(AParcel_create());
    for (int32_t w : words) AParcel_writeInt32(p.get(), w);
    // Back to the start, so that a reader takes the first word as its count.
    AParcel_setDataPosition(p.get(), 0);
    return p;
}

// Wraps each typed read function in one signature, so a single loop can run the same bad input
// through all of them.
struct Kind {
    const char* name;
    std::function<binder_status_t(const AParcel*)> read;
};

const Kind kKinds[] = {
    {"int32", [](const AParcel* p) { std::vector<int32_t> v; return AParcel_readInt32Array(p, &v, countingAllocator<int32_t>); }},
    {"uint32", [](const AParcel* p) { std::vector<uint32_t> v; return AParcel_readUint32Array(p, &v, countingAllocator<uint32_t>); }},
    {"int64", [](const AParcel* p) { std::vector<int64_t> v; return AParcel_readInt64Array(p, &v, countingAllocator<int64_t>); }},
    {"uint64", [](const AParcel* p) { std::vector<uint64_t> v; return AParcel_readUint64Array(p, &v, countingAllocator<uint64_t>); }},
    {"float", [](const AParcel* p) { std::vector<float> v; return AParcel_readFloatArray(p, &v, countingAllocator<float>); }},
    {"double", [](const AParcel* p) { std::vector<double> v; return AParcel_readDoubleArray(p, &v, countingAllocator<double>); }},
    {"char", [](const AParcel* p) { std::vector<char16_t> v; return AParcel_readCharArray(p, &v, countingAllocator<char16_t>); }},
    {"byte", [](const AParcel* p) { std::vector<int8_t> v; return AParcel_readByteArray(p, &v, countingAllocator<int8_t>); }},
    {"bool",
     [](const AParcel* p) {
         std::vector<bool> v;
         // std::vector<bool> has no bool buffer to hand out, so this reader takes a sizer without
         // an out pointer and a setter per element. The comma expression counts the call, then
         // accepts any length that is not negative.
         return AParcel_readBoolArray(
             p, &v, [](void*, int32_t n) { return ++gAllocations, n >= 0; }, [](void*, size_t, bool) {});
     }},
    {"string",
     [](const AParcel* p) {
         std::vector<std::string> v;
         return AParcel_readStringArray(p, &v, countingSizer, [](void*, size_t, int32_t, char**) { return false; });
     }},
    {"parcelable",
     [](const AParcel* p) {
         std::vector<std::string> v;
         return AParcel_readParcelableArray(p, &v, countingSizer,
                                            [](const AParcel*, void*, size_t) -> binder_status_t { return STATUS_OK; });
     }},
    {"string (utility layer)", [](const AParcel* p) { std::string s; return ::ndk::AParcel_readData(p, &s); }},
    {"bool vector (utility layer)", [](const AParcel* p) { std::vector<bool> v; return ::ndk::AParcel_readData(p, &v); }},
};

TEST(ParcelArrays, BadCountsAreRefusedBeforeAnythingIsAllocated) {
    // The first word is the count and the rest is what lies behind it. {9, 0} claims nine elements
    // with 4 bytes left, too few even for bytes. 2^30 elements of 4 bytes make 2^32, which wraps
    // to 0 in 32-bit arithmetic and would then seem to fit. -1 is not listed because it stands for
    // a null array, tested below.
    const struct {
        const char* what;
        std::vector<int32_t> words;
    } counts[] = {
        {"negative", {-2, 0, 0}},
        {"most negative", {INT32_MIN, 0}},
        {"more than the bytes left", {9, 0}},
        {"2^30", {1 << 30, 0, 0, 0}},
        {"largest", {INT32_MAX}},
    };
    for (const Kind& k : kKinds) {
        for (const auto& c : counts) {
            ::ndk::ScopedAParcel p = parcelOf(c.words);
            // The counter is global and the null array read below does reach the sizing callbacks,
            // so without this reset one kind's count would leak into the next.
            gAllocations = 0;
            EXPECT_EQ(k.read(p.get()), STATUS_BAD_VALUE) << k.name << ", " << c.what;
            EXPECT_EQ(gAllocations, 0) << k.name << ", " << c.what;
            // Position 0 rather than 4: the count word itself is given back too.
            EXPECT_EQ(AParcel_getDataPosition(p.get()), 0) << k.name << ", " << c.what;  // nothing consumed
        }
        // A null array where one is required: the sizing callback refuses it.
        ::ndk::ScopedAParcel null = parcelOf({-1});
        EXPECT_NE(k.read(null.get()), STATUS_OK) << k.name;
        EXPECT_EQ(AParcel_getDataPosition(null.get()), 0) << k.name;
        // An empty stream.
        ::ndk::ScopedAParcel empty = parcelOf({});
        EXPECT_NE(k.read(empty.get()), STATUS_OK) << k.name;
    }
}

TEST(ParcelArrays, VectorSizingRefusesNegativeAndHugeCounts) {
    std::vector<int32_t> v;
    int32_t* buffer = nullptr;
    EXPECT_FALSE(::ndk::AParcel_stdVectorAllocator<int32_t>(&v, -1, &buffer));
    // There is no stream to measure the count against here, so the helper has to bound it by
    // itself; 2^30 int32_t elements would take 4 GiB.
    EXPECT_FALSE(::ndk::AParcel_stdVectorAllocator<int32_t>(&v, 1 << 30, &buffer));
    EXPECT_TRUE(::ndk::AParcel_stdVectorAllocator<int32_t>(&v, 3, &buffer));
    EXPECT_EQ(v.size(), 3u);
    // The out pointer is the vector's own storage, so elements written through it land in the
    // vector without a further copy.
    EXPECT_EQ(buffer, v.data());
    std::optional<std::vector<int32_t>> maybe = std::vector<int32_t>{1};
    // The nullable variant takes -1 as null and empties the optional, which starts out filled so
    // that the change shows. Other negative counts, such as -2, are still refused.
    EXPECT_TRUE(::ndk::AParcel_nullableStdVectorAllocator<int32_t>(&maybe, -1, &buffer));
    EXPECT_FALSE(maybe);
    EXPECT_FALSE(::ndk::AParcel_nullableStdVectorAllocator<int32_t>(&maybe, -2, &buffer));
}

TEST(ParcelValues, RoundTripThroughTheUtilityLayer) {
    ::ndk::ScopedAParcel p(AParcel_create());
    const std::vector<bool> flags{true, false, true};
    // An absent element next to an empty string: the two must stay distinct after the trip.
    const std::optional<std::vector<std::optional<std::string>>> texts =
        std::vector<std::optional<std::string>>{"a\xc3\xa9", std::nullopt, ""};
    const std::vector<char16_t> chars{u'x', u'\u20ac'};
    const std::optional<std::vector<uint8_t>> none;
    ASSERT_EQ(::ndk::AParcel_writeData(p.get(), flags), STATUS_OK);
    ASSERT_EQ(::ndk::AParcel_writeNullableData(p.get(), texts), STATUS_OK);
    ASSERT_EQ(::ndk::AParcel_writeData(p.get(), chars), STATUS_OK);
    ASSERT_EQ(::ndk::AParcel_writeNullableData(p.get(), none), STATUS_OK);
    // A parcel carries no tags for these values, so the reads below must follow the order and the
    // nullability of the writes exactly.
    AParcel_setDataPosition(p.get(), 0);
    std::vector<bool> flagsBack;
    std::optional<std::vector<std::optional<std::string>>> textsBack;
    std::vector<char16_t> charsBack;
    // Starts filled, so that an empty result can only come from the read.
    std::optional<std::vector<uint8_t>> noneBack = std::vector<uint8_t>{1};
    ASSERT_EQ(::ndk::AParcel_readData(p.get(), &flagsBack), STATUS_OK);
    ASSERT_EQ(::ndk::AParcel_readNullableData(p.get(), &textsBack), STATUS_OK);
    ASSERT_EQ(::ndk::AParcel_readData(p.get(), &charsBack), STATUS_OK);
    ASSERT_EQ(::ndk::AParcel_readNullableData(p.get(), &noneBack), STATUS_OK);
    EXPECT_EQ(flagsBack, flags);
    EXPECT_EQ(textsBack, texts);
    EXPECT_EQ(charsBack, chars);
    EXPECT_FALSE(noneBack);
    // Reading ended on the last byte written, so no value was read short or long.
    EXPECT_EQ(AParcel_getDataPosition(p.get()), AParcel_getDataSize(p.get()));
}

TEST(ParcelValues, MalformedTextIsRefused) {
    ::ndk::ScopedAParcel p(AParcel_create());
    EXPECT_EQ(AParcel_writeString(p.get(), "\xc3", 1), STATUS_BAD_VALUE);  // cut UTF-8 sequence
    // A null pointer goes with length -1, the null string; any other length promises bytes that
    // are not there.
    EXPECT_EQ(AParcel_writeString(p.get(), nullptr, 2), STATUS_BAD_VALUE);
    // An unpaired surrogate arriving from a peer.
    AParcel_writeInt32(p.get(), 1);
    // Builds a string by hand: a count of one unit, then a word whose low half is the lone
    // surrogate and whose high half serves as the terminator. This relies on the two refused
    // writes above leaving the parcel empty, since the read starts at 0.
    AParcel_writeInt32(p.get(), 0xD800);
    AParcel_setDataPosition(p.get(), 0);
    std::string s;
    EXPECT_EQ(::ndk::AParcel_readData(p.get(), &s), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_getDataPosition(p.get()), 0);
}

// Text is converted straight into and out of the stream: ASCII runs on either side of a
// machine word, multi-byte sequences between them, and both alignments of the units.
TEST(ParcelValues, TextRoundTripsAtAnyPosition) {
    // 17 ASCII bytes are two 8-byte words and one more; in the second text the two-byte sequence
    // sits at bytes 7 and 8, across a word boundary. Some literals are split because a hex escape
    // would otherwise swallow the digits or the letters a to f that follow it.
    const std::string texts[] = {"0123456789abcdefg", "0123456\xc3\xa9", "\xe2\x82\xac" "0123456789abcdef",
                                 "abc\xf0\x9f\x99\x82" "defghijkl\xc3\xa9", ""};
    for (const std::string& text : texts) {
        for (int32_t at : {0, 1}) {
            SCOPED_TRACE(testing::Message() << '"' << text << "\" at " << at);
            ::ndk::ScopedAParcel p(AParcel_create());
            // A placeholder, so that position 1 lies inside the data; the text then overwrites it.
            // The count starts at byte 0 or 1 and the units at byte 4 or 5, an even or an odd
            // offset.
            AParcel_writeInt32(p.get(), 0);
            AParcel_setDataPosition(p.get(), at);
            ASSERT_EQ(::ndk::AParcel_writeData(p.get(), text), STATUS_OK);
            AParcel_setDataPosition(p.get(), at);
            std::string back;
            ASSERT_EQ(::ndk::AParcel_readData(p.get(), &back), STATUS_OK);
            EXPECT_EQ(back, text);
            // Holds for the empty text as well: its count and padded terminator take 8 bytes, more
            // than the 4-byte placeholder.
            EXPECT_EQ(AParcel_getDataPosition(p.get()), AParcel_getDataSize(p.get()));
        }
    }
}

TEST(ParcelValues, AppendFromStaysInsideTheSource) {
    ::ndk::ScopedAParcel from = parcelOf({1, 2, 3});
    ::ndk::ScopedAParcel to(AParcel_create());
    // The source holds 12 bytes, and 4 + 9 is 13, one past its end.
    EXPECT_EQ(AParcel_appendFrom(from.get(), to.get(), 4, 9), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_appendFrom(from.get(), to.get(), -4, 4), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_appendFrom(from.get(), to.get(), 0, -1), STATUS_BAD_VALUE);
    // The sum of start and size overflows int32_t; a wrapped, negative end would slip past a plain
    // comparison with the source's size.
    EXPECT_EQ(AParcel_appendFrom(from.get(), to.get(), INT32_MAX, 4), STATUS_BAD_VALUE);
    EXPECT_EQ(AParcel_getDataSize(to.get()), 0);
    EXPECT_EQ(AParcel_appendFrom(from.get(), to.get(), 4, 8), STATUS_OK);
    AParcel_setDataPosition(to.get(), 0);
    int32_t a = 0, b = 0;
    AParcel_readInt32(to.get(), &a);
    AParcel_readInt32(to.get(), &b);
    // Bytes 4 to 12 are the words 2 and 3, so 2 * 10 + 3 checks both values and their order at
    // once.
    EXPECT_EQ(a * 10 + b, 23);
}

TEST(ParcelValues, StatusHeaders) {
    const struct {
        const char* what;
        // An owning raw pointer: the loop below hands each one to a ScopedAStatus, which deletes
        // it.
        AStatus* status;
        binder_status_t written;
        binder_exception_t exception;
    } cases[] = {
        {"ok", AStatus_newOk(), STATUS_OK, EX_NONE},
        {"exception", AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_STATE, "why"), STATUS_OK, EX_ILLEGAL_STATE},
        {"service-specific", AStatus_fromServiceSpecificError(-5), STATUS_OK, EX_SERVICE_SPECIFIC},
        // A failed transaction is not written: its status is the transaction's result.
        {"failed transaction", AStatus_fromStatus(STATUS_UNKNOWN_TRANSACTION), STATUS_UNKNOWN_TRANSACTION,
         EX_TRANSACTION_FAILED},
    };
    for (const auto& c : cases) {
        ::ndk::ScopedAStatus status(c.status);
        EXPECT_EQ(status.getExceptionCode(), c.exception) << c.what;
        ::ndk::ScopedAParcel p(AParcel_create());
        EXPECT_EQ(AParcel_writeStatusHeader(p.get(), status.get()), c.written) << c.what;
        if (c.written != STATUS_OK) continue;
        AParcel_setDataPosition(p.get(), 0);
        ::ndk::ScopedAStatus back;
        // getR() exposes the pointer inside back, so the status created by the read is owned, and
        // later deleted, by back.
        ASSERT_EQ(AParcel_readStatusHeader(p.get(), back.getR()), STATUS_OK) << c.what;
        EXPECT_EQ(back.getExceptionCode(), c.exception) << c.what;
        EXPECT_EQ(back.getServiceSpecificError(), status.getServiceSpecificError()) << c.what;
        EXPECT_STREQ(back.getMessage(), status.getMessage()) << c.what;
    }
    ::ndk::ScopedAParcel truncated = parcelOf({EX_ILLEGAL_STATE});
    AStatus* none = nullptr;
    // The stream ends after the exception code, where the message should follow. The failed read
    // must leave the out pointer null, as the caller would otherwise have a status to delete.
    EXPECT_NE(AParcel_readStatusHeader(truncated.get(), &none), STATUS_OK);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
