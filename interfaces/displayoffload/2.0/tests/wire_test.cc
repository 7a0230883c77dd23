// What the 2.0 values look like on the wire and what a stub refuses: buffer order and
// offsets, shared memory as a descriptor, bad discriminators and sizes, safe-union copies.

#include <gtest/gtest.h>
#include <hidl/HidlAshmem.h>
#include <hidl/testing/placed_buffers.h>

#include <cstring>

#include "carriers.h"

namespace displayoffload_test {
namespace {

using ::android::hardware::hidl_string;
using V2_0::Status;

KeyValuePair pair(const char* key, std::vector<uint8_t> value) {
    KeyValuePair p;
    p.key = key;
    p.value = value;
    return p;
}

using ::platform::hidl::testing::expectBuffers;
using ::platform::hidl::testing::Placed;

// Sends each value through a proxy and compares the buffer list of the captured request with the
// table. The sizes follow from the values: a string counts its terminator, so "category" takes 9
// bytes and an empty string 1, while an empty vector still sends a buffer of size 0.
TEST(Wire, EmbeddedBuffersFollowTheImageInOrderAtTheirOffsets) {
    const struct {
        const char* name;
        std::function<Return<Status>(const Proxies&)> send;
        bool navigation;
        // An entry reads: embedded or not, index of the parent in this same list, offset of the
        // pointer inside that parent, size in bytes. In the first case {true, 1, 16, 3} is the
        // three-byte value of pair 0, whose pointer lies at 16 in buffer 1, the array of 3 x 32 =
        // 96 bytes.
        std::vector<Placed> buffers;  // image first, then each embedded buffer in the order sent
        size_t fds;
    } cases[] = {
        // the pairs' array at +8, then key and value of pair i at 32 x i and 32 x i + 16
        {"CustomResource with three pairs",
         [](const Proxies& p) {
             return p.offload->addCustomResource(
                 {7, {pair("category", {1, 2, 3}), pair("", {}), pair("text.align", {9})}});
         },
         false,
         {{false, 0, 0, 24}, {true, 0, 8, 96}, {true, 1, 0, 9}, {true, 1, 16, 3}, {true, 1, 32, 1}, {true, 1, 48, 0},
          {true, 1, 64, 11}, {true, 1, 80, 1}},
         0},
        {"StaticText: the string, then both vectors",
         [](const Proxies& p) {
             // Three bytes for "ab" with its terminator, 4 for one code point and 8 for two
             // floats.
             V2_0::StaticText t{};
             t.text = "ab";
             t.codePoints = {1};
             t.advances = {1.0f, 2.0f};
             return p.offload->addStaticText(t);
         },
         false, {{false, 0, 0, 96}, {true, 0, 32, 3}, {true, 0, 48, 4}, {true, 0, 64, 8}}, 0},
        {"GlyphSpritesResource: the codes, then the bitmap's memory (handle and name) at 32 + 16",
         [](const Proxies& p) {
             // The memory object starts at 48 with its handle; its name lies 24 bytes further on,
             // at 72. The handle's 16 bytes are three ints of header and one descriptor, which is
             // also why one fd is expected.
             V2_0::GlyphSpritesResource g{};
             g.glyphCodes = {1, 2};
             g.bitmap.data = ::android::hardware::allocateAshmem(64);
             return p.offload->addGlyphSpritesResource(g);
         },
         false, {{false, 0, 0, 88}, {true, 0, 16, 8}, {true, 0, 48, 16}, {true, 0, 72, 7}}, 1},
        {"BitmapDrawable: the memory at 24 + 16",
         [](const Proxies& p) {
             // The same layout from 40 on, which puts the name at 64. The 4096 bytes of the region
             // appear in no buffer size, because only the descriptor travels.
             V2_0::BitmapDrawable d{};
             d.bitmap.data = ::android::hardware::allocateAshmem(4096);
             return p.offload->addBitmapDrawable(d);
         },
         false, {{false, 0, 0, 80}, {true, 0, 40, 16}, {true, 0, 64, 7}}, 1},
        {"LocaleConfig: four texts, then the vector at 72",
         [](const Proxies& p) { return p.offload->setLocaleConfig(V1_1::LocaleConfig{}); }, false,
         {{false, 0, 0, 88}, {true, 0, 0, 1}, {true, 0, 16, 1}, {true, 0, 32, 1}, {true, 0, 48, 1}, {true, 0, 72, 0}},
         0},
        {"build: each carousel's elements under the carousel array, then the element array",
         [](const Proxies& p) {
             // Each vector argument brings a top-level header of 16 bytes. The second header is
             // entry 3 here, after the carousel array and its three 4-byte elements, so the
             // element array names 3 as its parent. With two empty vectors nothing lies under the
             // carousel array and the second header moves up to entry 2.
             return p.navigation->build(V2_0::PrimaryDirection::HORIZONTAL, {V2_0::Carousel{1, 0, {5, 6, 7}, 0, 0}},
                                        {{5, 1, 1, 0}, {6, 1, 1, 0}});
         },
         true, {{false, 0, 0, 16}, {true, 0, 0, 32}, {true, 1, 8, 12}, {false, 0, 0, 16}, {true, 3, 0, 32}}, 0},
        {"build with two empty vectors",
         [](const Proxies& p) { return p.navigation->build(V2_0::PrimaryDirection::VERTICAL, {}, {}); }, true,
         {{false, 0, 0, 16}, {true, 0, 0, 0}, {false, 0, 0, 16}, {true, 2, 0, 0}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair of proxies per case keeps the capture at exactly one request, which the size
        // check below relies on.
        InProcess local(std::vector<Case>{});
        // isOk covers the transport alone; the Status the server answers with is not compared
        // here.
        ASSERT_TRUE(c.send(local.proxies).isOk());
        const Capture& wire = c.navigation ? *local.navigationWire : *local.offloadWire;
        ASSERT_EQ(wire.requests.size(), 1u);
        expectBuffers(wire.requests[0], c.buffers);
        EXPECT_EQ(wire.requests[0].fds.size(), c.fds);
    }
}

// Captures a good request, overwrites one byte of its image and sends it straight to the stub. The
// stub has to answer BAD_VALUE and the script's log has to stay empty, since an entry there would
// mean the implementation had been called.
TEST(Refusal, BytesThatNameNoValueNeverReachTheImplementation) {
    V2_0::Primitive flag;
    flag.value.boolVal(true);
    const struct {
        const char* name;
        std::function<Return<Status>(const Proxies&)> send;
        uint32_t code;
        // The union starts at 8 in the Primitive image, with the discriminator first and the value
        // 8 bytes later, so offset 8 hits the discriminator and 16 the bool. A bool may only be 0
        // or 1, which makes 2, 0x80 and 0xFF bad; 6 is the first discriminator past the known
        // members.
        size_t offset;  // of the byte in the image
        std::vector<uint8_t> bad;
    } cases[] = {
        {"Primitive discriminator", [&](const Proxies& p) { return p.offload->addPrimitive(flag); }, 21, 8, {6, 0xFF}},
        {"Primitive boolVal", [&](const Proxies& p) { return p.offload->addPrimitive(flag); }, 21, 16, {2, 0x80}},
        {"HighBrightnessModeConfig hbmEnabled",
         [](const Proxies& p) { return p.offload->setHBMConfiguration({true, 1, 2, 3, 0.5f}); }, 12, 0, {2, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InProcess local(std::vector<Case>{});
        ASSERT_TRUE(c.send(local.proxies).isOk());
        // The call that produced the request was logged as well; without the rewind the count of 0
        // below could not hold.
        local.script.rewind();
        platform::ipc::Message request = platform::ipc::transfer(local.offloadWire->requests[0]);
        const uint8_t good = request.buffers[0].data[c.offset];
        platform::ipc::Message reply;
        for (uint8_t bad : c.bad) {
            request.buffers[0].mutable_data()[c.offset] = bad;
            EXPECT_EQ(local.send(local.offload, c.code, request, &reply), ::android::BAD_VALUE) << int(bad);
        }
        EXPECT_EQ(local.script.report().size(), 0u);
        request.buffers[0].mutable_data()[c.offset] = good;  // the request as the proxy made it is served
        // Shows that the refusals came from the changed byte alone: with it restored, the same
        // message passes and leaves one log entry.
        EXPECT_EQ(local.send(local.offload, c.code, request, &reply), ::android::OK);
        EXPECT_EQ(local.script.report().size(), 1u);
    }
}

// Each variant starts from its own transfer of the captured request, so one kind of damage does
// not carry over into the next. The first three checks ask only for some error, while the wrong
// interface token must give BAD_TYPE.
TEST(Refusal, BadSizesAndTokensAreRefusedBeforeTheImplementation) {
    InProcess local(std::vector<Case>{});
    V2_0::TranslationGroup g{1, {}, {1, 2, 3}, {}, {}};
    ASSERT_TRUE(local.proxies.offload->addTranslationGroup(g).isOk());
    local.script.rewind();
    platform::ipc::Message reply;

    platform::ipc::Message longer = platform::ipc::transfer(local.offloadWire->requests[0]);
    const uint32_t count = 1000;  // the contents' count claims more than its buffer holds
    // The contents vector lies at 16 in the image and its count 8 bytes further, behind the
    // pointer. The count goes from 3 to 1000 while the buffer keeps its three elements.
    std::memcpy(longer.buffers[0].mutable_data() + 16 + 8, &count, 4);
    EXPECT_NE(local.send(local.offload, 16, longer, &reply), ::android::OK);

    platform::ipc::Message shorter = platform::ipc::transfer(local.offloadWire->requests[0]);
    shorter.buffers.resize(1);  // the contents' buffer is missing
    EXPECT_NE(local.send(local.offload, 16, shorter, &reply), ::android::OK);

    platform::ipc::Message truncated = platform::ipc::transfer(local.offloadWire->requests[0]);
    truncated.buffers[0].size = 47;  // the image is one byte short of a TranslationGroup
    EXPECT_NE(local.send(local.offload, 16, truncated, &reply), ::android::OK);

    platform::ipc::Message other = platform::ipc::transfer(local.offloadWire->requests[0]);
    // Code 1 is a valid method of the navigation stub, so the refusal rests on the token, which
    // still names IDisplayOffload.
    EXPECT_EQ(local.send(local.navigation, 1, other, &reply), ::android::BAD_TYPE);
    EXPECT_EQ(local.script.report().size(), 0u);
}

// Tries the codes on either side of the valid range: 0, and the first one after the last method,
// 39 for IDisplayOffload and 3 for IDisplayOffloadNavigation.
TEST(Refusal, CodesOutsideTheMethodsGoToTheBaseStub) {
    InProcess local(std::vector<Case>{});
    const struct {
        sp<::android::hidl::base::V1_0::IBase> impl;
        const char* descriptor;
        uint32_t beyond;
    } interfaces[] = {{local.offload, IDisplayOffload::descriptor, 39},
                      {local.navigation, IDisplayOffloadNavigation::descriptor, 3}};
    for (const auto& i : interfaces) {
        for (uint32_t code : {0u, i.beyond}) {
            ::android::hardware::Parcel data;
            // The token is the right one for the stub, so the code is the only thing left to
            // refuse.
            data.writeInterfaceToken(i.descriptor);
            platform::ipc::Message reply;
            EXPECT_EQ(local.send(i.impl, code, data.message(), &reply), ::android::UNKNOWN_TRANSACTION) << code;
        }
    }
    EXPECT_EQ(local.script.report().size(), 0u);
}

// The 16 bytes of a union's image.
std::vector<uint8_t> image(const V2_0::Primitive::PrimitiveSafeUnion& u) {
    // Reads the raw storage, unused bytes included; the getters would not show stale bytes left
    // beside a narrower member.
    const auto* p = reinterpret_cast<const uint8_t*>(&u);
    return {p, p + sizeof(u)};
}

TEST(PrimitiveSafeUnion, CopiesKeepTheMemberAndZeroTheRest) {
    V2_0::Primitive::PrimitiveSafeUnion wide;
    wide.uint64Val(0x89ABCDEF01234567ull);
    V2_0::Primitive::PrimitiveSafeUnion copy(wide);
    EXPECT_EQ(copy.getDiscriminator(), V2_0::Primitive::PrimitiveSafeUnion::hidl_discriminator::uint64Val);
    EXPECT_EQ(copy.uint64Val(), 0x89ABCDEF01234567ull);

    // A new union is all zeros and already reads as floatVal, so discriminator 0 stands for that
    // member.
    V2_0::Primitive::PrimitiveSafeUnion fresh;
    EXPECT_EQ(image(fresh), std::vector<uint8_t>(16, 0));
    EXPECT_EQ(fresh.floatVal(), 0.0f);
    V2_0::Primitive::PrimitiveSafeUnion f;
    f.floatVal(1.5f);
    V2_0::Primitive::PrimitiveSafeUnion fcopy(f);
    const std::vector<uint8_t> fimage = image(fcopy);
    // A float fills bytes 8 to 11 of the image, which leaves 12 to 15 to be zero.
    EXPECT_EQ(std::vector<uint8_t>(fimage.begin() + 12, fimage.end()), std::vector<uint8_t>(4, 0));

    wide.int32Val(-1);  // narrower member after a 64-bit one: the upper four bytes are zero
    // Byte 0 is the discriminator of int32Val and -1 fills bytes 8 to 11. The 64-bit value stored
    // earlier had 0x89ABCDEF in the last four bytes, which would show here if the setter did not
    // clear them.
    const std::vector<uint8_t> expect = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    EXPECT_EQ(image(wide), expect);
}

TEST(PrimitiveSafeUnionDeathTest, WrongMemberAccessEndsTheProcess) {
    V2_0::Primitive::PrimitiveSafeUnion u;
    u.uint64Val(1);
    // EXPECT_DEATH runs the statement in a child process and matches its error output against the
    // text as a regular expression. In the message 3 is uint64Val, the member set, and 5 is
    // boolVal, the one asked for.
    EXPECT_DEATH((void)u.boolVal(), "Bad safe_union access: safe_union has discriminator 3 but discriminator 5 was accessed.");
}

TEST(PrimitiveSafeUnionDeathTest, CopyOfAnUnknownDiscriminatorEndsTheProcess) {
    // The byte is copied in directly to give the union a discriminator that belongs to none of its
    // members; the copy must then end the process and not yield a half-filled union.
    EXPECT_DEATH(
        {
            V2_0::Primitive::PrimitiveSafeUnion u;
            const uint8_t bad = 6;  // as a peer's image could hold it, were the reader not to refuse it
            std::memcpy(static_cast<void*>(&u), &bad, 1);
            V2_0::Primitive::PrimitiveSafeUnion copy(u);
        },
        "Unknown union discriminator \\(value: 6\\)\\.");
}

// Breaks the callback rule in the three callback methods: never calls, or calls twice.
struct RuleBreaker : public RecordingDisplayOffload {
    RuleBreaker(Script* s, int calls) : RecordingDisplayOffload(s), calls(calls) {}
    // The loop runs the callback as often as calls says: with 0 the method returns without
    // results, with 2 it hands them over twice.
    Return<void> fetchDataSnapshot(fetchDataSnapshot_cb cb) override {
        for (int i = 0; i < calls; ++i) cb({});
        return ::android::hardware::Void();
    }
    Return<void> readFramebuffer(readFramebuffer_cb cb) override {
        for (int i = 0; i < calls; ++i) cb(Status::SUCCESS, {});
        return ::android::hardware::Void();
    }
    Return<void> evaluateBinding(uint32_t, evaluateBinding_cb cb) override {
        for (int i = 0; i < calls; ++i) cb(Status::SUCCESS, {});
        return ::android::hardware::Void();
    }
    // Shared by the three overrides; the test uses 0 and 2, and 1 would keep the rule.
    int calls;
};

TEST(CallbackRuleDeathTest, ServerEndsWhenACallbackIsNotCalledOnceExactly) {
    const struct {
        const char* method;
        std::function<void(IDisplayOffload&)> call;
    } methods[] = {
        {"fetchDataSnapshot", [](IDisplayOffload& p) { (void)p.fetchDataSnapshot([](const auto&) {}); }},
        {"readFramebuffer", [](IDisplayOffload& p) { (void)p.readFramebuffer([](auto, const auto&) {}); }},
        {"evaluateBinding", [](IDisplayOffload& p) { (void)p.evaluateBinding(1, [](auto, const auto&) {}); }},
    };
    for (const auto& m : methods) {
        for (int calls : {0, 2}) {
            const std::string message =
                std::string(m.method) +
                (calls == 0 ? ": _hidl_cb not called, but must be called once."
                            : ": _hidl_cb called a second time, but must be called once.");
            // Script, server and proxy are all built inside the statement, so they live in the
            // child that dies and each of the six combinations starts afresh.
            EXPECT_DEATH(
                {
                    Script script{std::vector<Case>{}};
                    m.call(*inProcessProxy(sp<IDisplayOffload>(new RuleBreaker(&script, calls))));
                },
                message);
        }
    }
}

}  // namespace
}  // namespace displayoffload_test
