// Client shared memory: allocated blocks are memfd mappings the TEE maps too; registered blocks
// are the caller's buffer, copied through a memfd per invocation.

#include "memfd.h"

#include <tee_client_api.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace muraven::teec {

int make_shared_file(size_t size) {
    int fd = memfd_create("teec-shm", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return -1;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0 ||
        fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace muraven::teec

extern "C" {

TEEC_Result TEEC_RegisterSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem) {
    if (context == nullptr || sharedMem == nullptr || (sharedMem->buffer == nullptr && sharedMem->size != 0) ||
        (sharedMem->flags & ~(TEEC_MEM_INPUT | TEEC_MEM_OUTPUT)) != 0 ||
        sharedMem->size > TEEC_CONFIG_SHAREDMEM_MAX_SIZE)
        return TEEC_ERROR_BAD_PARAMETERS;
    sharedMem->fd = -1;
    sharedMem->mapped_size = 0;
    return TEEC_SUCCESS;
}

TEEC_Result TEEC_AllocateSharedMemory(TEEC_Context* context, TEEC_SharedMemory* sharedMem) {
    if (context == nullptr || sharedMem == nullptr || (sharedMem->flags & ~(TEEC_MEM_INPUT | TEEC_MEM_OUTPUT)) != 0 ||
        sharedMem->size > TEEC_CONFIG_SHAREDMEM_MAX_SIZE)
        return TEEC_ERROR_BAD_PARAMETERS;
    // An empty block still gets one byte, so it has an address and a file to share.
    size_t length = sharedMem->size == 0 ? 1 : sharedMem->size;
    int fd = muraven::teec::make_shared_file(length);
    if (fd < 0) return TEEC_ERROR_OUT_OF_MEMORY;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        close(fd);
        return TEEC_ERROR_OUT_OF_MEMORY;
    }
    sharedMem->buffer = p;
    sharedMem->fd = fd;
    sharedMem->mapped_size = length;
    return TEEC_SUCCESS;
}

void TEEC_ReleaseSharedMemory(TEEC_SharedMemory* sharedMem) {
    if (sharedMem == nullptr) return;
    if (sharedMem->fd >= 0) {
        munmap(sharedMem->buffer, sharedMem->mapped_size);
        close(sharedMem->fd);
        sharedMem->buffer = nullptr;
    }
    sharedMem->fd = -1;
    sharedMem->mapped_size = 0;
}

}  // extern "C"
