// The hardware parcel and the types units as a receiver meets them: images placed by parent
// and offset, pointer slots patched on receipt, and every kind of bad input refused.

#include <gtest/gtest.h>
#include <hidl/HidlBinderSupport.h>
#include <vendor/tiskra_brennimar/displayoffload/1.0/types.h>
#include <vendor/host/hidltest/1.0/types.h>

#include <cstring>

namespace {

using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Parcel;
using ::vendor::tiskra_brennimar::displayoffload::V1_0::KeyValuePair;
namespace T = ::vendor::host::hidltest::V1_0;

KeyValuePair pair(const char* key, std::vector<uint8_t> value) {
    KeyValuePair p;
    p.key = key;
    p.value = value;
    return p;
}

// Writes a top-level vector of pairs as a proxy or stub does.
::android::status_t writePairs(const hidl_vec<KeyValuePair>& v, Parcel* parcel) {
    // A handle is the index of a written buffer, which its children name as their parent. With a
    // fresh parcel the vector image is 0 and the element array 1.
    size_t handle, child;
    ::android::status_t err = parcel->writeBuffer(&v, sizeof(v), &handle);
    // Offset 0 is where the vector image keeps its data pointer, the slot that the receiver
    // patches.
    if (err == ::android::OK) err = parcel->writeEmbeddedBuffer(v.data(), v.size() * sizeof(KeyValuePair), &child, handle, 0);
    // Element i starts i * 32 bytes into the array, so the key of pair 2 has its pointer at offset
    // 64. An error ends the loop at once.
    for (size_t i = 0; err == ::android::OK && i < v.size(); ++i)
        err = writeEmbeddedToParcel(v[i], parcel, child, i * sizeof(KeyValuePair));
    return err;
}

::android::status_t readPairs(const Parcel& parcel, const hidl_vec<KeyValuePair>** out) {
    size_t handle, child;
    const void* image;
    const void* data;
    ::android::status_t err = parcel.readBuffer(sizeof(hidl_vec<KeyValuePair>), &handle, &image);
    if (err != ::android::OK) return err;
    const auto* v = static_cast<const hidl_vec<KeyValuePair>*>(image);
    // An empty vector has no element array, so a null buffer must be accepted here. The expected
    // size comes from the count in the received image, so an array of another size is refused.
    err = parcel.readNullableEmbeddedBuffer(v->size() * sizeof(KeyValuePair), &child, handle, 0, &data);
    // Visits the pairs in the order writePairs wrote them, patching the pointers inside each one.
    for (size_t i = 0; err == ::android::OK && i < v->size(); ++i)
        err = readEmbeddedFromParcel((*v)[i], parcel, child, i * sizeof(KeyValuePair));
    *out = v;
    // `*out` is set even when an embedded read failed, so callers check the status before using
    // it. A failed top-level read returns earlier and leaves it unset.
    return err;
}

// These offsets are part of the wire format, since the parent offsets of embedded buffers are
// computed from them. String and vector take 16 bytes each, which gives the 32.
TEST(KeyValuePair, ImageIs32BytesWithStringThenVector) {
    EXPECT_EQ(sizeof(KeyValuePair), 32u);
    EXPECT_EQ(alignof(KeyValuePair), 8u);
    EXPECT_EQ(offsetof(KeyValuePair, key), 0u);
    EXPECT_EQ(offsetof(KeyValuePair, value), 16u);
}

TEST(KeyValuePair, VectorOfThreeTravelsInBufferOrderWithOffsets) {
    hidl_vec<KeyValuePair> pairs = {pair("uint32:5", {0, 0, 1, 2}), pair("", {}), pair("k", {9})};
    Parcel sent;
    ASSERT_EQ(writePairs(pairs, &sent), ::android::OK);
    const auto& buffers = sent.message().buffers;
    // vector image, element array, then key and value of each pair in index order
    struct Expect { bool has_parent; uint32_t parent; uint64_t offset; size_t size; };
    // The array is 3 * 32 = 96 bytes. Pair 1 starts at 32, so its key pointer is at 32 and its
    // value pointer at 48. Key sizes include the NUL: "uint32:5" takes 9 bytes.
    const Expect expect[] = {{false, 0, 0, 16}, {true, 0, 0, 96}, {true, 1, 0, 9}, {true, 1, 16, 4},
                             {true, 1, 32, 1}, {true, 1, 48, 0}, {true, 1, 64, 2}, {true, 1, 80, 1}};
    ASSERT_EQ(buffers.size(), std::size(expect));
    for (size_t i = 0; i < buffers.size(); ++i) {
        EXPECT_EQ(buffers[i].has_parent, expect[i].has_parent) << i;
        EXPECT_EQ(buffers[i].parent, expect[i].parent) << i;
        EXPECT_EQ(buffers[i].parent_offset, expect[i].offset) << i;
        // A null buffer counts as size 0 whatever its size field says.
        EXPECT_EQ(buffers[i].data ? buffers[i].size : 0, expect[i].size) << i;
    }
    EXPECT_EQ(std::memcmp(buffers[4].data, "", 1), 0);  // empty key: only its NUL

    // Reads from a transferred copy, as a receiver would, rather than from the parcel that was
    // written.
    Parcel received(platform::ipc::transfer(sent.message()));
    const hidl_vec<KeyValuePair>* got = nullptr;
    ASSERT_EQ(readPairs(received, &got), ::android::OK);
    ASSERT_EQ(got->size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*got)[i].key, pairs[i].key);
        EXPECT_EQ(hidl_vec<uint8_t>((*got)[i].value), pairs[i].value);
    }
    // The received image points into the parcel's own buffers, not at the sender's memory.
    EXPECT_NE(static_cast<const void*>((*got)[0].key.c_str()), static_cast<const void*>(pairs[0].key.c_str()));
}

// Covers the null element array: the read must succeed with no elements instead of reporting
// missing data.
TEST(KeyValuePair, EmptyVectorReadsBackEmpty) {
    hidl_vec<KeyValuePair> none;
    Parcel sent;
    ASSERT_EQ(writePairs(none, &sent), ::android::OK);
    Parcel received(platform::ipc::transfer(sent.message()));
    const hidl_vec<KeyValuePair>* got = nullptr;
    ASSERT_EQ(readPairs(received, &got), ::android::OK);
    EXPECT_EQ(got->size(), 0u);
}

// Corrupts one buffer of a sent vector of pairs; the reader must refuse it without touching
// memory outside what arrived.
struct Corruption {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)(platform::ipc::Message&);
    ::android::status_t expected;
};

TEST(ParcelBadInput, EmbeddedBuffersThatDoNotMatchAreRefused) {
    // Each case starts from one pair, {"a", {1}}, sent as four buffers: 0 the vector image (16
    // bytes), 1 the element array (32), 2 the key with its NUL (2), 3 the value (1). So size 31 is
    // one byte short, byte 1 of buffer 2 is the NUL, and resize(3) drops the value.
    const Corruption cases[] = {
        {"child names wrong parent", [](platform::ipc::Message& m) { m.buffers[2].parent = 0; }, ::android::BAD_VALUE},
        {"child at wrong offset", [](platform::ipc::Message& m) { m.buffers[3].parent_offset = 8; }, ::android::BAD_VALUE},
        {"short element array", [](platform::ipc::Message& m) { m.buffers[1].size = 31; }, ::android::BAD_VALUE},
        {"string without NUL", [](platform::ipc::Message& m) { const_cast<uint8_t*>(m.buffers[2].data)[1] = 'x'; }, ::android::BAD_VALUE},
        {"missing buffers", [](platform::ipc::Message& m) { m.buffers.resize(3); }, ::android::NOT_ENOUGH_DATA},
        {"null key text", [](platform::ipc::Message& m) { m.buffers[2].data = nullptr; m.buffers[2].size = 0; }, ::android::UNEXPECTED_NULL},
        {"top-level image too short", [](platform::ipc::Message& m) { m.buffers[0].size = 8; }, ::android::BAD_VALUE},
    };
    for (const auto& c : cases) {
        hidl_vec<KeyValuePair> pairs = {pair("a", {1})};
        Parcel sent;
        ASSERT_EQ(writePairs(pairs, &sent), ::android::OK);
        // The corruption is applied to this copy, so writing through its const data does not
        // change the sender's pair.
        platform::ipc::Message m = platform::ipc::transfer(sent.message());
        c.apply(m);
        Parcel received(std::move(m));
        const hidl_vec<KeyValuePair>* got = nullptr;
        EXPECT_EQ(readPairs(received, &got), c.expected) << c.name;
    }
}

TEST(ParcelBadInput, SafeUnionDiscriminatorOutsideMembersIsRefused) {
    T::Choice c;
    c.text("x");
    Parcel sent;
    size_t handle;
    ASSERT_EQ(sent.writeBuffer(&c, sizeof(c), &handle), ::android::OK);
    ASSERT_EQ(writeEmbeddedToParcel(c, &sent, handle, 0), ::android::OK);
    platform::ipc::Message m = platform::ipc::transfer(sent.message());
    // The discriminator is the first byte of the union's image.
    const_cast<uint8_t*>(m.buffers[0].data)[0] = 9;  // no member 9
    Parcel received(std::move(m));
    const void* image;
    // The image still has the right size, so this read succeeds; the bad discriminator is found
    // only by the embedded read that follows.
    ASSERT_EQ(received.readBuffer(sizeof(T::Choice), &handle, &image), ::android::OK);
    EXPECT_EQ(readEmbeddedFromParcel(*static_cast<const T::Choice*>(image), received, handle, 0), ::android::BAD_VALUE);
}

TEST(ParcelBadInput, NativeHandleWithMissingDescriptorsIsRefused) {
    native_handle_t* h = native_handle_create(1, 0);
    // Borrows descriptor 0 of the test process, which is enough for a handle that declares one
    // descriptor.
    h->data[0] = 0;
    Parcel sent;
    ASSERT_EQ(sent.writeNativeHandleNoDup(h), ::android::OK);
    platform::ipc::Message m = platform::ipc::transfer(sent.message());
    // The handle's image still declares one descriptor while the message now carries none.
    m.fds.clear();
    Parcel received(std::move(m));
    const native_handle_t* got;
    EXPECT_EQ(received.readNullableNativeHandleNoDup(&got), ::android::BAD_VALUE);
    // Frees the memory only: native_handle_close would close the borrowed descriptor 0 for the
    // rest of the test run.
    native_handle_delete(h);
}

TEST(ParcelBadInput, ScalarsAndTokensPastTheEndAreRefused) {
    Parcel sent;
    sent.writeUint8(1);
    Parcel received(platform::ipc::transfer(sent.message()));
    uint64_t wide;
    // The single byte was padded to four, too few for 64 bits. The failed read consumes nothing,
    // so the 32-bit read after it still succeeds and uses up the data, leaving no token to find.
    EXPECT_EQ(received.readUint64(&wide), ::android::NOT_ENOUGH_DATA);
    uint32_t narrow;
    EXPECT_EQ(received.readUint32(&narrow), ::android::OK);
    EXPECT_FALSE(received.enforceInterface("x"));
}

TEST(SafeUnion, SetterClearsStorageAndAccessChecksDiscriminator) {
    T::Choice c;
    // A new union already holds its first member, so there is no empty state.
    EXPECT_EQ(c.getDiscriminator(), T::Choice::hidl_discriminator::number);
    // Sets all eight storage bytes to 0xFF, so that any byte the next setter fails to clear shows
    // up.
    c.wide(-1);
    c.number(5);  // narrower member after a 64-bit one: upper storage bytes zero
    uint8_t storage[8];
    // Storage begins at offset 8, because the 64-bit member needs that alignment after the
    // discriminator.
    std::memcpy(storage, reinterpret_cast<const uint8_t*>(&c) + 8, 8);
    // The lowest byte comes first on a little-endian machine, so the value 5 is seen in byte 0.
    EXPECT_EQ(storage[0], 5);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(storage[i], 0) << i;
    // The bad access aborts, so GoogleTest runs it in a child process and matches the message
    // there.
    EXPECT_DEATH(c.text(), "Bad safe_union access: safe_union has discriminator 0 but discriminator 1 was accessed.");
}

}  // namespace
