// securechannel: a bounded byte cursor. Reads, writes and fills work at the position and leave
// it there; only skip, seek and rewind move it. The status byte reports the outcome of the most
// recent guarded call and is not sticky: a caller that cares reads it after each call.
#pragma once

#include <cstdint>

enum bcur_status : uint8_t {
    BCUR_OK = 0,
    BCUR_READ_PAST_END = 2,
    BCUR_BIND_REFUSED = 5,
    BCUR_SKIP_PAST_END = 6,
    BCUR_WRITE_PAST_END = 7,
    BCUR_FILL_PAST_END = 8,
    BCUR_SEEK_PAST_END = 10,
    BCUR_CORRUPT = 11,
};

struct bcur {
    uint8_t* base;      // null while unbound
    uint32_t size;
    uint8_t* position;  // base + offset
    uint8_t status;
};

void bcur_init(bcur* c, uint8_t* buffer, int32_t size);
void bcur_zero(bcur* c);
void bcur_rewind(bcur* c);
void bcur_skip(bcur* c, uint32_t n);
void bcur_seek(bcur* c, uint32_t offset);
void bcur_write(bcur* c, const void* source, uint32_t n);
void bcur_fill(bcur* c, uint8_t byte, uint32_t n);
void bcur_put_u8(bcur* c, uint8_t byte);
void bcur_read(bcur* c, void* destination, uint32_t n);
uint32_t bcur_remaining(bcur* c);
uint32_t bcur_tell(bcur* c);
uint8_t bcur_peek_u8(bcur* c);
