// CHPP's memory: every block carries its usable size in the 32-bit word before it, so that
// a block can be resized and freed from its address alone. Totals are not kept.
#include <stdlib.h>
#include <string.h>

#include <chpp/memory.h>

namespace {

constexpr size_t kSizeWord = sizeof(uint32_t);

void* user_block(void* raw, size_t size) {
    const uint32_t stored = static_cast<uint32_t>(size);
    memcpy(raw, &stored, kSizeWord);
    return static_cast<uint8_t*>(raw) + kSizeWord;
}

void* raw_block(void* block) { return static_cast<uint8_t*>(block) - kSizeWord; }

}  // namespace

extern "C" {

void* chppMalloc(size_t size) {
    if (size == 0 || size > UINT32_MAX - kSizeWord) return nullptr;
    void* raw = malloc(size + kSizeWord);
    return raw ? user_block(raw, size) : nullptr;
}

void chppFree(void* block) {
    if (block) free(raw_block(block));
}

void* chppRealloc(void* block, size_t newSize, size_t) {
    if (newSize > UINT32_MAX - kSizeWord) return nullptr;
    void* raw = realloc(block ? raw_block(block) : nullptr, newSize + kSizeWord);
    return raw ? user_block(raw, newSize) : nullptr;  // on failure the old block stays valid
}

void chppClearTotalAllocBytes(void) {}

size_t chppGetTotalAllocBytes(void) { return 0; }

}  // extern "C"
