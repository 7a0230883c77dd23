// CHPP's memory: every block carries its usable size in the 32-bit word before it, so that
// a block can be resized and freed from its address alone. Totals are not kept. The word
// ends a 16-byte prefix, so that the block keeps malloc's alignment: CHPP lays structures
// with 64-bit members into these blocks.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <chpp/memory.h>

namespace {

constexpr size_t kSizeWord = sizeof(uint32_t);
constexpr size_t kPrefix = alignof(max_align_t);  // the size word is its last four bytes

void* user_block(void* raw, size_t size) {
    const uint32_t stored = static_cast<uint32_t>(size);
    memcpy(static_cast<uint8_t*>(raw) + kPrefix - kSizeWord, &stored, kSizeWord);
    return static_cast<uint8_t*>(raw) + kPrefix;
}

void* raw_block(void* block) { return static_cast<uint8_t*>(block) - kPrefix; }

}  // namespace

extern "C" {

void* chppMalloc(size_t size) {
    if (size == 0 || size > UINT32_MAX - kPrefix) return nullptr;
    void* raw = malloc(size + kPrefix);
    return raw ? user_block(raw, size) : nullptr;
}

void chppFree(void* block) {
    if (block) free(raw_block(block));
}

void* chppRealloc(void* block, size_t newSize, size_t) {
    if (newSize > UINT32_MAX - kPrefix) return nullptr;
    void* raw = realloc(block ? raw_block(block) : nullptr, newSize + kPrefix);
    return raw ? user_block(raw, newSize) : nullptr;  // on failure the old block stays valid
}

void chppClearTotalAllocBytes(void) {}

size_t chppGetTotalAllocBytes(void) { return 0; }

}  // extern "C"
