// The shared buffers of one invocation: an 8-byte little-endian record length, then the DER
// record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "km_records.h"

constexpr uint64_t KM_SHARED_MEM_MAX_RECORD = 102400;
constexpr size_t KM_SHARED_MEM_HEADER = 8;

// One memory reference as the client passed it.
struct km_shared_buf {
    void* buffer;
    size_t size;
};

int shared_mem_get_buf_ptr(const km_shared_buf* buf, uint8_t** record, uint64_t* len);
int shared_mem_set_len(const km_shared_buf* buf, uint64_t len);
// Encodes `out` with `error` into the buffer. `empty` tells that `out` holds nothing else yet,
// whose encoding is then reused from the previous empty response with the same error.
int swd_set_outdata(KM_OUTDATA* out, const km_shared_buf* buf, int32_t error, bool empty = false);
