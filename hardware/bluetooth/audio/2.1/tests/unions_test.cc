// The safe unions' memory images after each operation: defaults, member switches that clear
// the storage, in-place setting, self-assignment, copies and moves of vectors, and the access
// check that ends the process.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fatal_pattern.h"
#include "samples.h"

namespace bt_audio_test {
namespace {

using Bytes = std::vector<uint8_t>;

// The raw bytes of the object, padding included. Comparing them therefore checks that gaps and
// unused storage are zero, and comparing with a fixed length also checks sizeof. For a type with a
// vector the bytes hold the array's address, not its elements.
template <typename T>
Bytes image(const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    return Bytes(p, p + sizeof(T));
}

// Takes the half-open range from `from` up to but not including `to`; both must lie within the
// image.
Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + from, b.begin() + to); }
Bytes zeros(size_t n) { return Bytes(n, 0); }

TEST(Unions2_0, DefaultIsZeroBytesHoldingTheFirstMember) {
    V2_0::QevAudioConfiguration c;
    EXPECT_EQ(image(c), zeros(32));
    EXPECT_EQ(c.getDiscriminator(), V2_0::QevAudioConfiguration::hidl_discriminator::pcmConfig);
    EXPECT_EQ(image(c.pcmConfig()), zeros(12));
    EXPECT_EQ(image(V2_0::QevCodecCapabilities::Capabilities()), zeros(16));
    EXPECT_EQ(image(V2_0::QevAudioCapabilities()), zeros(28));
    V2_0::QevCodecConfiguration record{};
    EXPECT_EQ(image(record), zeros(28));
}

TEST(Unions2_0, CodecConfigLayoutAndSwitchingBackClearsIt) {
    const V2_0::QevCodecConfiguration record = configuration20(1).codecConfig();
    const Bytes r = image(record);
    V2_0::QevAudioConfiguration c;
    c.codecConfig(record);
    const Bytes b = image(c);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(slice(b, 1, 4), zeros(3));
    // The union's storage starts at byte 4, after the discriminator and three bytes of padding, so
    // record byte n is found at n + 4.
    EXPECT_EQ(slice(b, 4, 15), slice(r, 0, 11));  // the head
    // Record byte 11 is the gap between the head and the inner union, which starts at record byte
    // 12.
    EXPECT_EQ(b[15], 0);
    EXPECT_EQ(slice(b, 16, 32), slice(r, 12, 28));  // the inner union
    EXPECT_EQ(b[16], 4);                            // kivConfig

    c.pcmConfig(configuration20(0).pcmConfig());
    const Bytes after = image(c);
    EXPECT_EQ(after[0], 0);
    EXPECT_EQ(slice(after, 4, 16), image(configuration20(0).pcmConfig()));
    // PCM ends at byte 16. Without clearing on the switch, the codec's inner union would still be
    // readable here.
    EXPECT_EQ(slice(after, 16, 32), zeros(16));
}

TEST(Unions2_0, SettingMembers) {
    V2_0::QevCodecCapabilities::Capabilities caps;
    const V2_0::QevSbcParameters sbc{44100, 2, 16, 8, 1, 16, 2, 53, 9};  // data up to byte 15
    caps.sbcCapabilities(sbc);
    // Makes sure there is something to clear; otherwise the zero check after the switch to the
    // narrower member would prove nothing.
    ASSERT_NE(slice(image(caps), 12, 16), zeros(4));

    // The active member again: only its bytes change, the discriminator stays.
    const V2_0::QevSbcParameters other{48000, 1, 4, 4, 0, 24, 10, 20, 1};
    caps.sbcCapabilities(other);
    EXPECT_EQ(image(caps)[0], 0);
    EXPECT_EQ(slice(image(caps), 4, 16), image(other));

    // Set from its own storage: nothing changes.
    const Bytes before = image(caps);
    // The argument refers to the storage being written. A setter that cleared first would then
    // copy zeros over its own source.
    caps.sbcCapabilities(caps.sbcCapabilities());
    const auto& self = caps;
    caps = self;
    EXPECT_EQ(image(caps), before);

    // A narrower member: the storage is cleared first, so 12-15 are zero.
    const V2_0::QevLdacParameters ldac{96000, 4, 1, 32, 2};
    caps.ldacCapabilities(ldac);
    EXPECT_EQ(image(caps)[0], 2);
    // This member takes 8 bytes at 4 to 11, while the SBC one took 12 and reached byte 15.
    EXPECT_EQ(slice(image(caps), 4, 12), image(ldac));
    EXPECT_EQ(slice(image(caps), 12, 16), zeros(4));

    // Assigning a codec capability over an LE-audio one: discriminator 1, storage 24-27 zero.
    V2_0::QevAudioCapabilities target = capability20(2);
    ASSERT_NE(slice(image(target), 24, 28), zeros(4));
    const V2_0::QevAudioCapabilities source = capability20(1);
    target = source;
    EXPECT_EQ(image(target)[0], 1);
    EXPECT_EQ(slice(image(target), 4, 24), slice(image(source), 4, 24));
    EXPECT_EQ(slice(image(target), 24, 28), zeros(4));

    // Plain data: a moved-from value keeps its contents.
    V2_0::QevAudioCapabilities moved = source;
    V2_0::QevAudioCapabilities to(std::move(moved));
    EXPECT_EQ(image(moved), image(source));
    EXPECT_EQ(image(to), image(source));
}

TEST(Unions2_1, DefaultsAndTheUnusedStorage) {
    EXPECT_EQ(image(V2_1::QevAudioConfiguration()), zeros(64));
    EXPECT_EQ(image(V2_1::QevAudioCapabilities()), zeros(88));
    V2_1::QevLeAudioConfiguration::CodecConfig config;
    EXPECT_EQ(config.getDiscriminator(), V2_1::QevLeAudioConfiguration::CodecConfig::hidl_discriminator::unicastConfig);
    EXPECT_EQ(config.unicastConfig().entries.size(), 0u);

    V2_1::QevAudioConfiguration c = configuration21(2, false, 3);
    c.pcmConfig(configuration21(0).pcmConfig());  // frees the three entries
    // In 2.1 the storage starts at byte 8, so PCM ends at 20. The vector's pointer and size sat
    // from byte 24 on, and a stale pointer left there would show up as non-zero bytes.
    EXPECT_EQ(slice(image(c), 20, 64), zeros(44));
}

TEST(Unions2_1, UnicastToBroadcastFreesTheArrayAndClearsTheRest) {
    V2_1::QevLeAudioConfiguration::CodecConfig config = configuration21(2, false, 3).leAudioConfig().config;
    // These bytes hold the scalar fields of the unicast member, behind its vector at 8 to 23. The
    // broadcast member ends at 24, so after the switch they belong to nothing and have to be zero.
    ASSERT_NE(slice(image(config), 24, 48), zeros(24));
    V2_1::QevBroadcastConfig broadcast;
    broadcast.entries.resize(2);
    config.broadcastConfig(broadcast);
    EXPECT_EQ(image(config)[0], 1);
    EXPECT_EQ(slice(image(config), 24, 48), zeros(24));
    EXPECT_EQ(config.broadcastConfig().entries.size(), 2u);
}

TEST(Unions2_1, CopiesAreDeepAndMovesTakeTheArrays) {
    const V2_1::QevAudioCapabilities source = capability21(2, 3);
    V2_1::QevAudioCapabilities copy(source);
    EXPECT_EQ(copy, source);
    // Equal contents at different addresses: a shared array would be freed twice.
    EXPECT_NE(copy.leAudioCapabilities().entries.data(), source.leAudioCapabilities().entries.data());

    // Remembers the address before the move, to show that the array changes owner without being
    // copied.
    const void* array = copy.leAudioCapabilities().entries.data();
    V2_1::QevAudioCapabilities moved(std::move(copy));
    EXPECT_EQ(moved.leAudioCapabilities().entries.data(), array);
    // The entries vector lies at byte 72 of the capability, and its owns flag at byte 12 of the
    // vector, after an 8-byte pointer and a 4-byte size. Looking at `copy` after the move is
    // intended.
    EXPECT_EQ(image(copy)[72 + 12], 0);  // the source no longer owns the array
    EXPECT_EQ(image(moved)[72 + 12], 1);

    V2_1::QevAudioConfiguration a = configuration21(2, true, 2), b = configuration21(1);
    b = a;  // switching members copies the vector
    EXPECT_EQ(b, a);
    // Switching `a` to PCM frees its array, so `b` keeps its two entries only if the assignment
    // gave it an array of its own.
    a = configuration21(0);
    EXPECT_EQ(variantOf(b), "broadcast/2");
}

TEST(UnionsDeathTest, WrongMemberAccessEndsTheProcess) {
    // Fits the first two cases, where a default union holds member 0 and member 1 is asked for.
    // The third holds member 2 and needs its own text. gtest runs the statements in a child
    // process, so the abort does not end the test run.
    const std::string text = "Bad safe_union access: safe_union has discriminator 0 but discriminator 1 was accessed.";
    EXPECT_DEATH((void)V2_0::QevCodecCapabilities::Capabilities().aacCapabilities(),
                 fatal("vendor.vorlane.hardware.bluetooth.audio@2.0::types", text));
    EXPECT_DEATH((void)V2_1::QevLeAudioConfiguration::CodecConfig().broadcastConfig(),
                 fatal("vendor.vorlane.hardware.bluetooth.audio@2.1::types", text));
    EXPECT_DEATH((void)configuration20(2).codecConfig(),
                 fatal("vendor.vorlane.hardware.bluetooth.audio@2.0::types",
                       "Bad safe_union access: safe_union has discriminator 2 but discriminator 1 was accessed."));
}

}  // namespace
}  // namespace bt_audio_test
