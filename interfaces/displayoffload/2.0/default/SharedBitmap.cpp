/*
 * Maps a client's shared picture memory for reading and unmaps it when the object goes. The
 * constructor runs a chain of checks on the handle, memory type, sizes and real file length, and
 * maps only when all of them pass. A refusal is logged and leaves the address null and the length
 * zero, so callers must test the pointer before they read.
 */
#include "SharedBitmap.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <limits>

#include "ServiceLog.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

SharedBitmap::SharedBitmap(const V2_0::Bitmap& bitmap) { initialize(bitmap); }

SharedBitmap::~SharedBitmap() { finalize(); }

void SharedBitmap::initialize(const V2_0::Bitmap& bitmap) {
    const native_handle_t* handle = bitmap.data.handle();
    if (handle == nullptr) {
        DO_LOGE("invalid HIDL memory handle for mBitmap");
        return;
    }
    if (bitmap.data.name() != "ashmem") {
        DO_LOGE("invalid HIDL memory type for mBitmap");
        return;
    }
    if (handle->numFds < 1) {
        DO_LOGE("invalid FD count for ashmem-backed HIDL memory");
        return;
    }
    const uint64_t size = bitmap.data.size();
    if (size > std::numeric_limits<uint32_t>::max()) {
        DO_LOGE("invalid size for ashmem-backed HIDL memory");
        return;
    }
    // A negative height or row length would make the product below pass for any size.
    if (bitmap.width < 0 || bitmap.height < 0 || bitmap.rowBytes < 0) {
        DO_LOGE("invalid bitmap %d x %d, rowBytes(%d)", bitmap.width, bitmap.height, bitmap.rowBytes);
        return;
    }
    // Multiplied in 64 bits: 65536 bytes by 65536 rows would wrap to 0 in 32 bits and pass for any
    // size.
    if (size < static_cast<uint64_t>(bitmap.rowBytes) * static_cast<uint64_t>(bitmap.height)) {
        DO_LOGE("insufficient size for ashmem-backed HIDL memory");
        return;
    }
    // Reading a mapping past the end of its file faults, so the region must really hold the
    // size the client claims.
    const int fd = handle->data[0];
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) < size) {
        DO_LOGE("ashmem region smaller than its size %llu", static_cast<unsigned long long>(size));
        return;
    }
    // A size of zero passes the checks above but fails here, since mmap rejects an empty length.
    // The descriptor still belongs to the bitmap's handle and is not closed.
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        DO_LOGE("failed to mmap ashmem-backed HIDL memory");
        return;
    }
    mAddress = address;
    mLength = size;
}

void SharedBitmap::finalize() {
    // Null means nothing was mapped, so a refused bitmap has nothing to release.
    if (mAddress == nullptr) return;
    if (::munmap(mAddress, mLength) != 0) DO_LOGE("failed to mummap");
    mAddress = nullptr;
    mLength = 0;
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
