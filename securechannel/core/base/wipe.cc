// securechannel: the three-pass wipe (zeros, all ones, zeros).
#include "core/base/wipe.h"

#include <cstring>

namespace {

// The empty asm statement takes the buffer as an input and clobbers memory: the compiler must
// assume the bytes are read after each pass, so it can neither drop a pass as a dead store nor
// merge the three into one, even when the buffer is freed or goes out of scope right after.
inline void keep_stores(void* buffer) { __asm__ __volatile__("" : : "r"(buffer) : "memory"); }

}  // namespace

void* secure_wipe(void* buffer, size_t length) {
    if (buffer == nullptr || length == 0) return buffer;
    std::memset(buffer, 0x00, length);
    keep_stores(buffer);
    std::memset(buffer, 0xFF, length);
    keep_stores(buffer);
    std::memset(buffer, 0x00, length);
    keep_stores(buffer);
    return buffer;
}
