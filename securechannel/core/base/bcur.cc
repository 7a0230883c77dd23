// securechannel: the bounded byte cursor. Every guarded call first checks that the position
// lies inside the bound buffer, then that the bytes it touches do; a failing call changes no
// byte of the buffer.
#include "core/base/bcur.h"

#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"

namespace {

// The offset of the position, or -1 when the cursor is corrupt (position before its base or
// more than size bytes after it). Computed on integers: the pointers may not be related.
int64_t checked_offset(const bcur* c) {
    int64_t offset = static_cast<int64_t>(reinterpret_cast<uintptr_t>(c->position)) -
                     static_cast<int64_t>(reinterpret_cast<uintptr_t>(c->base));
    if (offset < 0 || static_cast<uint64_t>(offset) > c->size) return ST_NO_MEMORY;
    return offset;
}

// Starts a guarded call: the status becomes the corruption check's outcome. Returns the offset,
// or -1 (logged) for a null or corrupt cursor.
int64_t guard(bcur* c) {
    if (c == nullptr) {
        TVK_ERROR(ST_CURSOR_ERROR);
        return ST_NO_MEMORY;
    }
    int64_t offset = checked_offset(c);
    c->status = offset < 0 ? BCUR_CORRUPT : BCUR_OK;
    if (offset < 0) TVK_ERROR(ST_CURSOR_ERROR);
    return offset;
}

// Whether n bytes from the offset stay inside the buffer. 64-bit, so no n wraps around.
bool fits(const bcur* c, int64_t offset, uint32_t n) { return static_cast<uint64_t>(offset) + n <= c->size; }

void fail(bcur* c, uint8_t status) {
    c->status = status;
    TVK_ERROR(ST_CURSOR_ERROR);
}

}  // namespace

void bcur_init(bcur* c, uint8_t* buffer, int32_t size) {
    if (c == nullptr) {
        TVK_ERROR(ST_CURSOR_ERROR);
        return;
    }
    c->status = BCUR_BIND_REFUSED;
    if (c->base != nullptr || buffer == nullptr || size <= 0) {
        TVK_ERROR(ST_CURSOR_ERROR);
        return;
    }
    c->base = buffer;
    c->position = buffer;
    c->size = static_cast<uint32_t>(size);
    c->status = BCUR_OK;
}

void bcur_zero(bcur* c) {
    if (c == nullptr) {
        TVK_ERROR(ST_CURSOR_ERROR);
        return;
    }
    std::memset(c, 0, sizeof *c);
}

void bcur_rewind(bcur* c) {
    if (c == nullptr) {
        TVK_ERROR(ST_CURSOR_ERROR);
        return;
    }
    c->position = c->base;
}

void bcur_skip(bcur* c, uint32_t n) {
    int64_t offset = guard(c);
    if (offset < 0) return;
    if (!fits(c, offset, n)) return fail(c, BCUR_SKIP_PAST_END);
    c->position = c->base + offset + n;
}

void bcur_seek(bcur* c, uint32_t offset) {
    if (c == nullptr) {
        TVK_ERROR(ST_CURSOR_ERROR);
        return;
    }
    if (offset > c->size) return fail(c, BCUR_SEEK_PAST_END);
    c->position = c->base + offset;
}

void bcur_write(bcur* c, const void* source, uint32_t n) {
    int64_t offset = guard(c);
    if (offset < 0) return;
    if (source == nullptr || !fits(c, offset, n)) return fail(c, BCUR_WRITE_PAST_END);
    if (n != 0) std::memcpy(c->base + offset, source, n);
}

void bcur_fill(bcur* c, uint8_t byte, uint32_t n) {
    int64_t offset = guard(c);
    if (offset < 0) return;
    if (!fits(c, offset, n)) return fail(c, BCUR_FILL_PAST_END);
    if (n != 0) std::memset(c->base + offset, byte, n);
}

void bcur_put_u8(bcur* c, uint8_t byte) {
    int64_t offset = guard(c);
    if (offset < 0) return;
    if (!fits(c, offset, 1)) return fail(c, BCUR_WRITE_PAST_END);
    c->base[offset] = byte;
}

void bcur_read(bcur* c, void* destination, uint32_t n) {
    int64_t offset = guard(c);
    if (offset < 0) return;
    if (c->position == nullptr) {
        TVK_ERROR(ST_CURSOR_ERROR);
        return;
    }
    if (destination == nullptr || !fits(c, offset, n)) return fail(c, BCUR_READ_PAST_END);
    if (n != 0) std::memcpy(destination, c->base + offset, n);
}

uint32_t bcur_remaining(bcur* c) {
    int64_t offset = guard(c);
    if (offset < 0) return 0;
    return c->size - static_cast<uint32_t>(offset);
}

uint32_t bcur_tell(bcur* c) {
    int64_t offset = guard(c);
    if (offset < 0) return 0;
    return static_cast<uint32_t>(offset);
}

uint8_t bcur_peek_u8(bcur* c) {
    int64_t offset = guard(c);
    if (offset < 0) return 0;
    if (!fits(c, offset, 1)) {
        fail(c, BCUR_READ_PAST_END);
        return 0;
    }
    return c->base[offset];
}
