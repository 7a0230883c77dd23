// memfd-backed shared memory.

#include <hidl/HidlAshmem.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace android::hardware {

hidl_memory allocateAshmem(size_t size) {
    int fd = ::memfd_create("ashmem", MFD_CLOEXEC);
    if (fd < 0) return hidl_memory();
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        ::close(fd);
        return hidl_memory();
    }
    native_handle_t* h = native_handle_create(1, 0);
    h->data[0] = fd;
    hidl_handle handle;
    handle.setTo(h, true);
    return hidl_memory("ashmem", std::move(handle), size);
}

MappedMemory::MappedMemory(const hidl_memory& memory) {
    const native_handle_t* h = memory.handle();
    if (!h || h->numFds < 1 || memory.size() == 0) return;
    // The size comes from the sender: a mapping past the end of the region would fault on use.
    struct stat st;
    if (::fstat(h->data[0], &st) != 0 || static_cast<uint64_t>(st.st_size) < memory.size()) return;
    void* p = ::mmap(nullptr, memory.size(), PROT_READ | PROT_WRITE, MAP_SHARED, h->data[0], 0);
    if (p == MAP_FAILED) return;
    mData = p;
    mSize = memory.size();
}

MappedMemory::~MappedMemory() {
    if (mData) ::munmap(mData, mSize);
}

}  // namespace android::hardware
