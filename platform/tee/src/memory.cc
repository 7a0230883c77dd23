// Memory of trusted applications: the heap of the host process, zero-filled unless asked not to.

#include <tee_internal_api.h>

#include <cstdlib>
#include <cstring>

extern "C" {

void* TEE_Malloc(size_t size, uint32_t hint) {
    // A zero-size request still gives a unique pointer, so callers that take NULL for "out of
    // memory" do not fail on an empty buffer.
    size_t n = size == 0 ? 1 : size;
    return (hint & TEE_MALLOC_NO_FILL) ? std::malloc(n) : std::calloc(1, n);
}

void* TEE_Realloc(void* buffer, size_t newSize) {
    return std::realloc(buffer, newSize == 0 ? 1 : newSize);
}

void TEE_Free(void* buffer) { std::free(buffer); }

void TEE_MemMove(void* dest, const void* src, size_t size) {
    if (size != 0) std::memmove(dest, src, size);
}

void TEE_MemFill(void* buffer, uint32_t x, size_t size) {
    if (size != 0) std::memset(buffer, static_cast<int>(x & 0xFF), size);
}

int32_t TEE_MemCompare(const void* buffer1, const void* buffer2, size_t size) {
    if (size == 0) return 0;
    int r = std::memcmp(buffer1, buffer2, size);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // extern "C"
