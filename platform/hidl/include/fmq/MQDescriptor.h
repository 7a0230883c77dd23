// The fast-message-queue descriptor: the queue's grantors (regions of its shared memory) and
// the handle holding that memory's descriptors. Its 32-byte image travels as any HIDL value:
// the grantor vector's elements as a child at offset 0, the handle as an embedded handle at 16.
#pragma once

#include <cstdint>
#include <vector>

#include <hidl/HidlSupport.h>

namespace android::hardware {

struct GrantorDescriptor {
    uint32_t flags;
    uint32_t fdIndex;
    uint32_t offset;
    uint64_t extent;
};
static_assert(sizeof(GrantorDescriptor) == 24);

enum MQFlavor : uint32_t { kSynchronizedReadWrite = 0x01, kUnsynchronizedWrite = 0x02 };

template <typename T, MQFlavor flavor>
struct MQDescriptor {
    MQDescriptor() : mHandle(nullptr), mQuantum(sizeof(T)), mFlags(flavor) {}
    // Takes ownership of `handle`.
    MQDescriptor(const std::vector<GrantorDescriptor>& grantors, native_handle_t* handle, size_t size)
        : mGrantors(grantors), mHandle(handle), mQuantum(static_cast<uint32_t>(size)), mFlags(flavor) {}
    MQDescriptor(const MQDescriptor& o) : MQDescriptor() { *this = o; }
    MQDescriptor& operator=(const MQDescriptor& o) {
        if (this == &o) return *this;
        freeHandle();
        mGrantors = o.mGrantors;
        mHandle = native_handle_clone(o.mHandle);
        mQuantum = o.mQuantum;
        mFlags = o.mFlags;
        return *this;
    }
    ~MQDescriptor() { freeHandle(); }

    const hidl_vec<GrantorDescriptor>& grantors() const { return mGrantors; }
    const native_handle_t* handle() const { return mHandle; }
    size_t getQuantum() const { return mQuantum; }
    int32_t getFlags() const { return static_cast<int32_t>(mFlags); }

    static constexpr size_t kOffsetOfGrantors = 0;
    static constexpr size_t kOffsetOfHandle = 16;

private:
    void freeHandle() {
        if (mHandle.get()) {
            native_handle_close(mHandle);
            native_handle_delete(mHandle);
            mHandle = nullptr;
        }
    }
    hidl_vec<GrantorDescriptor> mGrantors;
    details::hidl_pointer<native_handle_t> mHandle;
    uint32_t mQuantum;
    uint32_t mFlags;
};

template <typename T>
using MQDescriptorSync = MQDescriptor<T, kSynchronizedReadWrite>;
template <typename T>
using MQDescriptorUnsync = MQDescriptor<T, kUnsynchronizedWrite>;

static_assert(sizeof(MQDescriptorSync<uint8_t>) == 32);

}  // namespace android::hardware
