// Shared memory of kind "ashmem" on the host: a memfd region in a one-descriptor handle.
#pragma once

#include <cstddef>

#include <hidl/HidlSupport.h>

namespace android::hardware {

// A new zero-filled region of `size` bytes; an invalid hidl_memory on failure.
hidl_memory allocateAshmem(size_t size);

// A shared read-write mapping of a received or allocated region; unmapped on destruction.
// data() is null when the region cannot be mapped or is smaller than the size it claims.
class MappedMemory {
public:
    explicit MappedMemory(const hidl_memory& memory);
    ~MappedMemory();
    MappedMemory(const MappedMemory&) = delete;
    MappedMemory& operator=(const MappedMemory&) = delete;
    void* data() const { return mData; }
    size_t size() const { return mSize; }

private:
    void* mData = nullptr;
    size_t mSize = 0;
};

}  // namespace android::hardware
