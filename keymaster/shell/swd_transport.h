// The shared buffers of one invocation: an 8-byte little-endian record length, then the DER
// record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "der/km_records.h"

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
//
// Output written into the room swd_response_output_room hands out and then given to `out` as
// its bin0 (a borrowed value over those bytes) is carried without a copy when it lies where
// the record puts bin0's contents; elsewhere it is copied out of the way first. Either way the
// record's bytes are those of the same output held anywhere else.
int swd_set_outdata(KM_OUTDATA* out, const km_shared_buf* buf, int32_t error, bool empty = false);
// Room for the output of the request being served, whose response is `out`: the bytes of its
// response buffer from where the last response carried such output (never within the empty
// response it holds meanwhile) to the end of the record room. Only between the empty
// response and the full one of `out`; nullptr otherwise or when there is no room. Bytes written
// there and not carried by the response are the writer's to wipe.
uint8_t* swd_response_output_room(const KM_OUTDATA* out, size_t* len);
