// The native parcel: wire layout of each value kind, refusal of malformed input without
// consuming it, objects that stay in step with the data position, and call statuses.

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <binder/Status.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ::android::Parcel;
using ::android::sp;
using ::android::status_t;
using ::android::String16;
using ::android::binder::Status;

// Copies the whole buffer from byte 0 to dataSize(), wherever the data position stands, so a
// comparison also catches stray bytes after a value.
std::vector<uint8_t> bytes(const Parcel& p) { return {p.data(), p.data() + p.dataSize()}; }

// Spells out each word low byte first, independent of the host's byte order: 0x00620061 becomes 61
// 00 62 00, the UTF-16 units of "ab".
std::vector<uint8_t> words(std::initializer_list<uint32_t> ws) {
    std::vector<uint8_t> out;
    for (uint32_t w : ws)
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

// Puts raw bytes straight into the message and adds no objects, so a binder or descriptor word in
// `data` carries an index with nothing behind it. That is how the tests build references a real
// writer would not produce.
Parcel& load(Parcel& p, const std::vector<uint8_t>& data) {
    p.freeData();
    p.message().data = data;
    return p;
}

// First word of a binder on the wire; the second is an index, where 0xffffffff stands for a null
// binder.
constexpr uint32_t kBinderWord = 0x62696e64;
// First word of a descriptor, again followed by an index. Here 0xffffffff is not a null but a
// refused value.
constexpr uint32_t kFdWord = 0x66642020;

// One write into an empty parcel and the exact bytes it must leave. `what` names the case when a
// check fails.
struct Layout {
    const char* what;
    std::function<status_t(Parcel&)> write;
    std::vector<uint8_t> expected;
};

TEST(ParcelLayout, EachValueKindTakesWholeWords) {
    // Strings and vectors begin with a count, and 0xffffffff as the count means null, which
    // differs from an empty value's 0. String units are packed two to a word with no terminator:
    // "ab" takes 2 plus one word, while "abc" takes 3 plus two words, the last half filled with
    // zero. Byte vectors pack four to a word in the same way.
    const Layout cases[] = {
        {"int32", [](Parcel& p) { return p.writeInt32(-2); }, words({0xfffffffe})},
        {"bool", [](Parcel& p) { return p.writeBool(true); }, words({1})},
        {"byte widens to a word", [](Parcel& p) { return p.writeByte(-1); }, words({0xffffffff})},
        {"char widens to a word", [](Parcel& p) { return p.writeChar(u'\u00e9'); }, words({0xe9})},
        {"int64", [](Parcel& p) { return p.writeInt64(0x1122334455667788); }, words({0x55667788, 0x11223344})},
        {"string16 even", [](Parcel& p) { return p.writeString16(String16(u"ab")); }, words({2, 0x00620061})},
        {"string16 padded", [](Parcel& p) { return p.writeString16(String16(u"abc")); },
         words({3, 0x00620061, 0x00000063})},
        {"null string16", [](Parcel& p) { return p.writeString16(std::optional<String16>()); }, words({0xffffffff})},
        {"utf8 as utf16", [](Parcel& p) { return p.writeUtf8AsUtf16(std::string("\xc3\xa9")); }, words({1, 0xe9})},
        {"byte vector packed", [](Parcel& p) { return p.writeByteVector(std::vector<uint8_t>{1, 2, 3}); },
         words({3, 0x00030201})},
        {"empty int32 vector", [](Parcel& p) { return p.writeInt32Vector(std::vector<int32_t>{}); }, words({0})},
        {"null int64 vector", [](Parcel& p) { return p.writeInt64Vector(std::optional<std::vector<int64_t>>()); },
         words({0xffffffff})},
        {"no exception", [](Parcel& p) { return p.writeNoException(); }, words({0})},
        {"null binder", [](Parcel& p) { return p.writeStrongBinder(nullptr); }, words({kBinderWord, 0xffffffff})},
    };
    for (const Layout& c : cases) {
        Parcel p;
        // A refused write ends the test, since its bytes would mean nothing; a wrong layout only
        // marks the case and lets the rest run.
        ASSERT_EQ(c.write(p), 0) << c.what;
        EXPECT_EQ(bytes(p), c.expected) << c.what;
    }
}

// One malformed buffer, the read tried on it and the status it must give. The value read is
// dropped inside the lambda, so only the status and the position count.
struct BadInput {
    const char* what;
    std::vector<uint8_t> data;
    std::function<status_t(const Parcel&)> read;
    status_t expected;
};

TEST(ParcelReading, MalformedInputIsRefusedAndNothingIsConsumed) {
    using ::android::BAD_TYPE;
    using ::android::BAD_VALUE;
    using ::android::NOT_ENOUGH_DATA;
    using ::android::UNEXPECTED_NULL;
    auto str = [](const Parcel& p) { String16 s; return p.readString16(&s); };
    auto utf8 = [](const Parcel& p) { std::string s; return p.readUtf8FromUtf16(&s); };
    // Counts are checked against what is left: {5, 0} asks for five bytes with four remaining.
    auto bytesVec = [](const Parcel& p) { std::vector<uint8_t> v; return p.readByteVector(&v); };
    // The count is of elements, not bytes: {1, 0} asks for one eight-byte element with four bytes
    // left.
    auto longs = [](const Parcel& p) { std::vector<int64_t> v; return p.readInt64Vector(&v); };
    // In {2, 1, 0x61} the count of 2 is accepted and the first string "a" reads well; the second
    // finds no length word, hence NOT_ENOUGH_DATA rather than BAD_VALUE. This is the case where a
    // read fails after real progress.
    auto strings = [](const Parcel& p) { std::vector<String16> v; return p.readString16Vector(&v); };
    // The kind word and the index fail differently: a descriptor's word gives BAD_TYPE, index 0
    // without an object gives BAD_VALUE, and a well-formed null gives UNEXPECTED_NULL.
    auto binder = [](const Parcel& p) { sp<::android::IBinder> b; return p.readStrongBinder(&b); };
    auto fd = [](const Parcel& p) { int f; return p.readFileDescriptor(&f); };
    const BadInput cases[] = {
        {"short int32", {1, 2, 3}, [](const Parcel& p) { int32_t v; return p.readInt32(&v); }, NOT_ENOUGH_DATA},
        {"short int64", words({1}), [](const Parcel& p) { int64_t v; return p.readInt64(&v); }, NOT_ENOUGH_DATA},
        {"string longer than the data", words({0x7fffffff, 0}), str, BAD_VALUE},
        {"string length below -1", words({0xfffffffe}), str, BAD_VALUE},
        {"null string where one is required", words({0xffffffff}), str, UNEXPECTED_NULL},
        {"lone surrogate as utf8", words({1, 0xd800}), utf8, BAD_VALUE},
        {"byte vector count past the data", words({5, 0}), bytesVec, BAD_VALUE},
        {"int64 vector count past the data", words({1, 0}), longs, BAD_VALUE},
        {"null vector where one is required", words({0xffffffff}), bytesVec, UNEXPECTED_NULL},
        {"string vector count past the data", words({0x40000000, 0}), strings, BAD_VALUE},
        {"string vector element past the data", words({2, 1, 0x61}), strings, NOT_ENOUGH_DATA},
        {"binder index naming nothing", words({kBinderWord, 0}), binder, BAD_VALUE},
        {"descriptor where a binder is expected", words({kFdWord, 0}), binder, BAD_TYPE},
        {"null binder where one is required", words({kBinderWord, 0xffffffff}), binder, UNEXPECTED_NULL},
        {"descriptor index naming nothing", words({kFdWord, 0}), fd, BAD_VALUE},
        {"descriptor index -1", words({kFdWord, 0xffffffff}), fd, BAD_VALUE},
        {"binder where a descriptor is expected", words({kBinderWord, 0xffffffff}), fd, BAD_TYPE},
    };
    for (const BadInput& c : cases) {
        Parcel p;
        load(p, c.data);
        EXPECT_EQ(c.read(p), c.expected) << c.what;
        // The position must return to the start even when leading words were read successfully, so
        // a caller can try another read at the same place.
        EXPECT_EQ(p.dataPosition(), 0u) << c.what;
    }
}

TEST(ParcelReading, PositionPastTheEndFailsReadsAndRefusesWrites) {
    Parcel p;
    p.writeInt32(7);
    // Moving beyond the four bytes held is accepted; the reads and writes that follow are what
    // must fail.
    p.setDataPosition(64);
    int32_t v;
    EXPECT_EQ(p.readInt32(&v), ::android::NOT_ENOUGH_DATA);
    // Stays at zero instead of wrapping around as the unsigned difference 4 - 64 would.
    EXPECT_EQ(p.dataAvail(), 0u);
    EXPECT_EQ(p.writeInt32(1), ::android::BAD_VALUE);
    // The refused write has not grown the buffer to fill the gap between 4 and 64.
    EXPECT_EQ(p.dataSize(), 4u);
}

TEST(ParcelWriting, MalformedUtf8IsRefused) {
    Parcel p;
    EXPECT_EQ(p.writeUtf8AsUtf16(std::string("\xc0\x80")), ::android::BAD_VALUE);  // overlong NUL
    EXPECT_EQ(p.writeUtf8AsUtf16(std::string("\xed\xa0\x80")), ::android::BAD_VALUE);  // surrogate
    std::string text = "gr\xc3\xbc\xc3\x9f \xf0\x9f\x99\x82";
    ASSERT_EQ(p.writeUtf8AsUtf16(text), 0);
    // Reading from 0 finds the good text only if the two refused writes before it left nothing in
    // the parcel.
    p.setDataPosition(0);
    std::string back;
    ASSERT_EQ(p.readUtf8FromUtf16(&back), 0);
    EXPECT_EQ(back, text);
}

// Texts whose ASCII runs start, end and break off on either side of a machine word, with two-,
// three- and four-byte sequences (a surrogate pair in UTF-16) between them.
const std::vector<std::string> kWordEdgeTexts = {
    "",
    "0123456",
    "01234567",
    "0123456789abcdefg",
    "0123456\xc3\xa9",
    "01234567\xc3\xa9xyz",
    "\xe2\x82\xac" "0123456789abcdef",
    "abc\xf0\x9f\x99\x82" "defghijkl\xc3\xa9",
};

// The UTF-8 conversions write the units the lenient String16 constructor decodes, at 2-aligned
// positions (converted in place) and odd ones (through a copy), and read back the same text.
TEST(ParcelWriting, Utf8TravelsAsItsUtf16UnitsAtAnyPosition) {
    for (const std::string& text : kWordEdgeTexts) {
        for (size_t at : {size_t{0}, size_t{1}}) {
            SCOPED_TRACE(testing::Message() << '"' << text << "\" at " << at);
            Parcel converted, expected;
            for (Parcel* p : {&converted, &expected}) {
                // Gives the parcel four bytes first, because a write at position 1 of an empty
                // parcel would lie past the end and be refused. Both parcels start from the same
                // zeros, so the bytes before `at` compare equal.
                p->writeInt32(0);
                p->setDataPosition(at);
            }
            ASSERT_EQ(converted.writeUtf8AsUtf16(text), 0);
            ASSERT_EQ(expected.writeString16(String16(std::string_view(text))), 0);
            EXPECT_EQ(bytes(converted), bytes(expected));
            converted.setDataPosition(at);
            std::string back;
            ASSERT_EQ(converted.readUtf8FromUtf16(&back), 0);
            EXPECT_EQ(back, text);
            // The read must end exactly where the write did, padding included.
            EXPECT_EQ(converted.dataPosition(), converted.dataSize());
        }
    }
}

TEST(ParcelObjects, BinderAndDescriptorStayInStepWithThePosition) {
    sp<::android::BBinder> first = new ::android::BBinder, second = new ::android::BBinder;
    Parcel p;
    ASSERT_EQ(p.writeStrongBinder(first), 0);
    // Positions are noted as the objects are written, so the test does not depend on how many
    // bytes each one takes.
    const size_t fdAt = p.dataPosition();
    ASSERT_EQ(p.writeDupFileDescriptor(STDERR_FILENO), 0);
    const size_t secondAt = p.dataPosition();
    ASSERT_EQ(p.writeStrongBinder(second), 0);

    // Read out of order, and one object twice.
    sp<::android::IBinder> b;
    p.setDataPosition(secondAt);
    ASSERT_EQ(p.readStrongBinder(&b), 0);
    EXPECT_EQ(b.get(), second.get());
    p.setDataPosition(0);
    ASSERT_EQ(p.readStrongBinder(&b), 0);
    EXPECT_EQ(b.get(), first.get());
    // Reading an object does not use it up: going back to its position yields the same binder
    // again.
    p.setDataPosition(0);
    ASSERT_EQ(p.readStrongBinder(&b), 0);
    EXPECT_EQ(b.get(), first.get());
    p.setDataPosition(fdAt);
    int fd = p.readFileDescriptor();
    ASSERT_GE(fd, 0);
    struct stat a, e;
    ASSERT_EQ(::fstat(fd, &a), 0);
    ASSERT_EQ(::fstat(STDERR_FILENO, &e), 0);
    // The parcel holds a duplicate with a number of its own, so the inode shows that both refer to
    // the same file.
    EXPECT_EQ(a.st_ino, e.st_ino);
}

TEST(CallStatus, ExceptionTravelsWithMessageAndCode) {
    Parcel p;
    const Status sent = Status::fromServiceSpecificError(42, "busy");
    ASSERT_EQ(sent.writeToParcel(&p), 0);
    p.setDataPosition(0);
    Status got;
    ASSERT_EQ(got.readFromParcel(p), 0);
    EXPECT_EQ(got.exceptionCode(), Status::EX_SERVICE_SPECIFIC);
    EXPECT_EQ(got.serviceSpecificErrorCode(), 42);
    EXPECT_EQ(got.exceptionMessage(), ::android::String8("busy"));
    // Nothing may remain: a reader that left part of the status behind would take those bytes for
    // the start of the reply's values.
    EXPECT_EQ(p.dataAvail(), 0u);
}

TEST(CallStatus, FailedTransactionIsReturnedNotWritten) {
    Parcel p;
    EXPECT_TRUE(Status::fromStatusT(0).isOk());
    // A transport failure has no form on the wire. The status hands its code back to the caller
    // and leaves the parcel empty, unlike an exception, which is written and returns 0.
    EXPECT_EQ(Status::fromStatusT(::android::DEAD_OBJECT).writeToParcel(&p), ::android::DEAD_OBJECT);
    EXPECT_EQ(p.dataSize(), 0u);
}

TEST(CallStatus, WriteOverParcelReplacesWhatItHeld) {
    Parcel p;
    p.writeInt32(1);
    p.writeInt32(2);
    // Were the two integers still in front, the reader would take the 1 for the exception code.
    ASSERT_EQ(Status::fromExceptionCode(Status::EX_NULL_POINTER).writeOverParcel(&p), 0);
    p.setDataPosition(0);
    Status got;
    ASSERT_EQ(got.readFromParcel(p), 0);
    EXPECT_EQ(got.exceptionCode(), Status::EX_NULL_POINTER);
    EXPECT_EQ(p.dataAvail(), 0u);
}

TEST(CallStatus, UnreadDataIsABadParcelable) {
    Parcel p;
    p.writeInt32(1);
    p.writeInt32(2);
    p.setDataPosition(0);
    int32_t v;
    p.readInt32(&v);
    // One of the two integers is still unread, so four bytes remain and the check fails; after the
    // second read it passes.
    Status s = p.enforceNoDataAvail();
    EXPECT_EQ(s.exceptionCode(), Status::EX_BAD_PARCELABLE);
    p.readInt32(&v);
    EXPECT_TRUE(p.enforceNoDataAvail().isOk());
}

}  // namespace
