// The private copy a request is decoded from.
//
// The client can change shared memory while the request is read, so the record is copied first.
// The request's long byte strings stay views of this copy until the request ends; the copy is
// then wiped (requests carry key material) and, under the address sanitizer, poisoned until the
// next request, so a value kept past its request is reported where it is read.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies `len` bytes of the record into the copy, which lives until km_request_copy_release;
// none when memory runs out. One request at a time holds it.
uint8_t* km_request_copy_take(const uint8_t* record, size_t len);
// Wipes what the last km_request_copy_take put in the copy and closes it for use.
void km_request_copy_release();
