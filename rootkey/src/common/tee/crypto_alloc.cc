/*
 * Forwards to the TEE heap, passing the zero-fill hint for fresh blocks.
 */
#include "common/tee/crypto_alloc.h"

#include <tee_internal_api.h>

void* cryptoMalloc(size_t size) { return TEE_Malloc(size, TEE_MALLOC_FILL_ZERO); }

void cryptoFree(void* pointer) { TEE_Free(pointer); }

void* cryptoRealloc(void* pointer, size_t size) { return TEE_Realloc(pointer, size); }
