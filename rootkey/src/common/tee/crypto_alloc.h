// The allocator of the common library: every buffer, record and value tree of the library
// comes from here (the TEE heap). OpenSSL's own big numbers and keys stay OpenSSL's.
#pragma once

#include <cstddef>

// Zero-filled memory, or null.
void* cryptoMalloc(size_t size);
void cryptoFree(void* pointer);
void* cryptoRealloc(void* pointer, size_t size);
