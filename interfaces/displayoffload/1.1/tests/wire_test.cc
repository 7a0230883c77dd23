// What travels: interface tokens and codes per version, refused tokens and images, the
// embedded-buffer lists of the types, scalar bytes kept bit for bit, and the result-callback rule.

#include <gtest/gtest.h>
#include <vendor/tiskra_brennimar/displayoffload/1.1/BpHwDisplayOffload.h>

#include <cstring>

#include "calls.h"
#include "in_process.h"
#include "request_tap.h"

namespace displayoffload_test {
namespace {

using ::android::sp;
using ::android::hardware::Parcel;

// The Case tables below keep references to these strings, which must therefore outlive them.
const std::string kToken10 = "vendor.tiskra_brennimar.displayoffload@1.0::IDisplayOffload";
const std::string kToken11 = "vendor.tiskra_brennimar.displayoffload@1.1::IDisplayOffload";

TEST(OffloadWire, InheritedMethodsCarryTheOneZeroTokenAndCode) {
    sp<RecordingOffload> impl = new RecordingOffload;
    // The observer appends here by reference, so this is declared before the proxy that holds it.
    std::vector<std::pair<uint32_t, std::string>> sent;
    sp<V1_1::IDisplayOffload> proxy = new V1_1::BpHwDisplayOffload(tappedBinder(
        stubOf(impl.get()), [&](uint32_t code, const platform::ipc::Message& m) { sent.emplace_back(code, tokenOf(m)); }));
    for (const Call& call : allCalls()) {
        sent.clear();
        EXPECT_EQ(call.invoke(*proxy), call.expected) << call.name;
        // Checks that one call makes one transaction, and stops the test before sent[0] is read
        // from an empty list.
        ASSERT_EQ(sent.size(), 1u) << call.name;
        EXPECT_EQ(sent[0].first, call.code) << call.name;
        // The token follows the version that declared the method, not the proxy's class: a 1.1
        // proxy still sends the 1.0 token for inherited codes, which is what lets a 1.0-only
        // object accept them.
        EXPECT_EQ(sent[0].second, call.code <= kLastInheritedCode ? kToken10 : kToken11) << call.name;
    }
}

// Sends a request as a client of either version writes it: token, then an optional image.
::android::status_t send(const sp<::android::hardware::IBinder>& stub, uint32_t code, const std::string& token,
                         size_t imageSize = 0) {
    // The image is all zeros and has no child buffers. imageSize must not exceed these 256 bytes;
    // 0 sends the token alone.
    static const uint8_t zeros[256] = {};
    Parcel p, reply;
    p.writeInterfaceToken(token.c_str());
    size_t handle;
    if (imageSize > 0) p.writeBuffer(zeros, imageSize, &handle);
    return stub->transact(code, p, &reply);
}

TEST(OffloadWire, MethodsWithoutResultsReplyWithTheStatusAlone) {
    sp<RecordingOffload> impl = new RecordingOffload;
    // Through the in-process carrier, which delivers the reply as the transport does.
    sp<::android::hardware::IBinder> stub =
        ::android::hardware::BpHwBinder::forRemote(platform::ipc::localRemote(stubOf(impl.get())->localBinder()));
    // Returns the reply's size for a request with a token and no arguments, so it suits only
    // methods that take none.
    auto replySize = [&](uint32_t code, const std::string& token) {
        Parcel p, reply;
        p.writeInterfaceToken(token.c_str());
        EXPECT_EQ(stub->transact(code, p, &reply), ::android::OK) << code;
        return reply.dataSize();
    };
    // Sizes are compared with this one instead of a fixed number: a reply without a result must be
    // exactly the four bytes of the uint32 shorter, however the status is written.
    size_t withStatus = replySize(1, kToken10);  // reset: status and a uint32
    EXPECT_EQ(replySize(6, kToken10), withStatus - 4);
    EXPECT_EQ(replySize(35, kToken11), withStatus - 4);
    EXPECT_EQ(replySize(34, kToken11), withStatus);
    // The four codes in the order they were sent show that each request reached its method once.
    EXPECT_EQ(impl->log.text(), "1 6 35 34 ");
}

TEST(OffloadWire, RequestsWithTheOtherVersionsTokenAreRefused) {
    struct Case { uint32_t code; const std::string& token; };
    // Codes 22 and 23 sit on either side of the version boundary: 22 is inherited and refuses the
    // 1.1 token, 23 is new and refuses the 1.0 token. The others lie further inside each range.
    const Case cases[] = {{1, kToken11}, {19, kToken11}, {22, kToken11}, {23, kToken10}, {34, kToken10}, {36, kToken10}};
    sp<RecordingOffload> impl = new RecordingOffload;
    sp<::android::hardware::IBinder> stub = stubOf(impl.get());
    for (const Case& c : cases) EXPECT_EQ(send(stub, c.code, c.token), ::android::BAD_TYPE) << c.code;
    // An error status alone would not show that the method was never run; the empty log does.
    EXPECT_EQ(impl->log.text(), "");
}

TEST(OffloadWire, ImagesOfTheWrongSizeAndUnknownCodesReachNoMethod) {
    struct Case { uint32_t code; const std::string& token; size_t size; };
    // Code 19 takes a 152-byte image, so 151 and 153 miss it by one in each direction, and 87 is
    // one byte short of the 88-byte LocaleConfig. The last two cases send codes that belong to no
    // method, without an image.
    const Case cases[] = {{19, kToken10, 151}, {19, kToken10, 153}, {33, kToken11, 87}, {25, kToken11, 144},
                          {37, kToken11, 0},   {0, kToken11, 0}};
    sp<RecordingOffload> impl = new RecordingOffload;
    sp<::android::hardware::IBinder> stub = stubOf(impl.get());
    for (const Case& c : cases) EXPECT_NE(send(stub, c.code, c.token, c.size), ::android::OK) << c.code;
    EXPECT_EQ(impl->log.text(), "");
}

// One buffer of a request's object table: index of the parent (-1 for a top-level buffer),
// offset inside the parent, size.
struct Placed {
    int parent;
    uint64_t offset;
    size_t size;
    // Comparing whole lists of buffers needs this.
    bool operator==(const Placed&) const = default;
};

// Lets gtest print a mismatch as {0, 8, 3} instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Placed& b) {
    return os << "{" << b.parent << ", " << b.offset << ", " << b.size << "}";
}

// The buffers an argument travels in, written as a proxy writes it.
template <class T>
std::vector<Placed> buffersOf(const T& value) {
    // The struct itself goes first as the top-level buffer, index 0, and the embedded writer then
    // adds the children that point back to it. The order of the result is the order of writing,
    // and parent numbers are indexes into this same list.
    Parcel p;
    size_t handle;
    EXPECT_EQ(p.writeBuffer(&value, sizeof(value), &handle), ::android::OK);
    EXPECT_EQ(writeEmbeddedToParcel(value, &p, handle, 0), ::android::OK);
    std::vector<Placed> out;
    // A buffer without a parent is given -1, and one with a null data pointer counts as size 0.
    for (const platform::ipc::Buffer& b : p.message().buffers)
        out.push_back({b.has_parent ? static_cast<int>(b.parent) : -1, b.parent_offset, b.data ? b.size : 0});
    return out;
}

// Counts from 1 as sampleNumber does, so n must lie between 1 and the number of samples; 0 would
// wrap around to a huge index.
template <class T>
const T& sample(size_t n) {
    return samplesOf<T>()[n - 1];
}

// A string takes its length plus one byte for the terminator, so an empty one has size 1, while an
// empty vector still has an entry, of size 0. Scalars and union members without buffers add
// nothing. Offsets give the position of the string or vector member inside its parent.
TEST(OffloadWire, EmbeddedBuffersOfEachShapeOfValue) {
    struct Case {
        const char* name;
        std::vector<Placed> got;
        std::vector<Placed> expected;
    };
    // Take the offload string: "date" is {0, 0, 5}, the two parts form a 32-byte array {0, 16, 32}
    // at index 2, and their texts are its children, {2, 0, 3} for "ab" and {2, 16, 1} for "". The
    // 16 is the size of one hidl_string. Then "%s %s" follows at offset 32 with 6 bytes, again
    // under the struct.
    const Case cases[] = {
        {"sprite sheet, fixed: image bytes and text only", buffersOf(sample<V1_0::SpriteSheetPngResource>(1)),
         {{-1, 0, 152}, {0, 8, 3}, {0, 112, 11}}},
        {"sprite sheet, proportional: widths and three kerning arrays between",
         buffersOf(sample<V1_0::SpriteSheetPngResource>(2)),
         {{-1, 0, 152}, {0, 8, 2}, {0, 40, 6}, {0, 64, 4}, {0, 80, 4}, {0, 96, 8}, {0, 112, 4}}},
        {"rect shape with values only", buffersOf(sample<V1_1::RectShapeResource>(1)), {{-1, 0, 96}}},
        {"rect shape with two bindings", buffersOf(sample<V1_1::RectShapeResource>(2)),
         {{-1, 0, 96}, {0, 40, 10}, {0, 72, 10}}},
        {"dynamic text with two strings", buffersOf(sample<V1_1::DynamicTextResource>(1)),
         {{-1, 0, 64}, {0, 8, 32}, {1, 0, 3}, {1, 16, 1}}},
        {"dynamic text without strings, color bound", buffersOf(sample<V1_1::DynamicTextResource>(2)),
         {{-1, 0, 64}, {0, 8, 0}, {0, 40, 2}}},
        {"locale with empty members", buffersOf(sample<V1_1::LocaleConfig>(2)),
         {{-1, 0, 88}, {0, 0, 1}, {0, 16, 1}, {0, 32, 1}, {0, 48, 1}, {0, 72, 0}}},
        {"locale", buffersOf(sample<V1_1::LocaleConfig>(1)),
         {{-1, 0, 88}, {0, 0, 6}, {0, 16, 14}, {0, 32, 10}, {0, 48, 5}, {0, 72, 8}}},
        {"offload constant holding an int", buffersOf(sample<V1_0::OffloadConstant>(1)), {{-1, 0, 40}, {0, 0, 5}}},
        {"offload constant holding a string", buffersOf(sample<V1_0::OffloadConstant>(3)),
         {{-1, 0, 40}, {0, 0, 5}, {0, 24, 3}}},
        {"offload string with two parts", buffersOf(sample<V1_0::OffloadString>(1)),
         {{-1, 0, 48}, {0, 0, 5}, {0, 16, 32}, {2, 0, 3}, {2, 16, 1}, {0, 32, 6}}},
        {"png resource with a value", buffersOf(sample<V1_0::PngResource>(1)), {{-1, 0, 56}, {0, 8, 8}}},
        {"png resource with a binding", buffersOf(sample<V1_0::PngResource>(2)),
         {{-1, 0, 56}, {0, 8, 0}, {0, 40, 14}}},
        {"string resource with glyph bindings", buffersOf(sample<V1_0::StringResource>(3)),
         {{-1, 0, 104}, {0, 16, 48}, {1, 0, 8}, {1, 16, 1}, {1, 32, 8}, {0, 72, 0}, {0, 88, 0}}},
        {"custom resource with three pairs", buffersOf(sample<V1_0::CustomResource>(1)),
         {{-1, 0, 24}, {0, 8, 96}, {1, 0, 9}, {1, 16, 4}, {1, 32, 1}, {1, 48, 0}, {1, 64, 2}, {1, 80, 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

TEST(OffloadWire, ScalarBytesReachTheImplementationBitForBit) {
    sp<RecordingOffload> impl = new RecordingOffload;
    sp<V1_1::IDisplayOffload> proxy = inProcessProxy<V1_1::BpHwDisplayOffload>(stubOf(impl.get()));
    // A copy, because the sample is shared by the whole process and must not be changed.
    V1_1::LocaleConfig config = sample<V1_1::LocaleConfig>(1);
    auto* bytes = reinterpret_cast<uint8_t*>(&config);
    // Four strings of 16 bytes fill bytes 0 to 63, the scalars end at 69, and the vector starts at
    // 72, which leaves 70 and 71 as padding.
    bytes[70] = 0xA5;  // the padding after the last scalar member
    bytes[71] = 0x5A;
    // The answer is still the one for sample 1, although the padding was altered.
    EXPECT_EQ(static_cast<Status>(proxy->setLocaleConfig(config)), verdict(33, 1));
    std::vector<uint8_t> image = impl->log.lastImage();
    ASSERT_EQ(image.size(), sizeof(config));
    // Compares bytes 64 to 71, the scalars with their padding. The strings before and the vector
    // after them hold pointers, which need not match on the receiving side.
    EXPECT_EQ(std::memcmp(image.data() + 64, bytes + 64, 8), 0);
}

TEST(OffloadWire, ResultCallbackMustBeCalledExactlyOnce) {
    // The child process then runs the test binary afresh instead of continuing from a fork, which
    // matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The count is how often the implementation calls the callback. One call is the valid case, so
    // the table has 0 and 2 for both methods that return results this way.
    struct Case { int calls; bool snapshot; const char* message; };
    const Case cases[] = {
        {0, false, "readFramebuffer: _hidl_cb not called, but must be called once\\."},
        {2, false, "readFramebuffer: _hidl_cb called a second time, but must be called once\\."},
        {0, true, "fetchDataSnapshot: _hidl_cb not called, but must be called once\\."},
        {2, true, "fetchDataSnapshot: _hidl_cb called a second time, but must be called once\\."},
    };
    for (const Case& c : cases) {
        // The statement runs in the child, so object and proxy are built inside it and the
        // parent's state stays untouched. The message is matched as a regular expression, hence
        // the escaped dots.
        EXPECT_DEATH(
            {
                sp<RecordingOffload> impl = new RecordingOffload;
                impl->log.callbackCalls = c.calls;
                sp<V1_1::IDisplayOffload> proxy = inProcessProxy<V1_1::BpHwDisplayOffload>(stubOf(impl.get()));
                if (c.snapshot) {
                    // Checking the Return matters: HIDL aborts on a failed one that nobody looked
                    // at, which would be a different death from the one expected here.
                    proxy->fetchDataSnapshot([](const auto&) {}).isOk();
                } else {
                    proxy->readFramebuffer([](auto, const auto&) {}).isOk();
                }
            },
            c.message);
    }
}

}  // namespace
}  // namespace displayoffload_test
