// Library cipher contexts set up with a key and nothing else (for AES the key schedule and, for
// GCM, the multiplication tables), kept for the next operations with the same key bytes, cipher
// and direction. Setting a key up costs several times what copying a set-up context and giving
// the copy its nonce does, and a copy runs exactly as a context set up anew.
#pragma once

#include <openssl/types.h>

#include <cstddef>

#include "operations/km_key_cache.h"

// How many set-up contexts are kept; the one used longest ago makes room for a new one.
constexpr size_t KM_CIPHER_CACHE_SIZE = 16;

// Makes `ctx` a copy of the context kept for the key `id`, `cipher` and direction `enc` (1
// encrypts); false, with `ctx` reset, when none is kept or the copy fails.
bool km_cipher_cache_copy(const km_key_id* id, const EVP_CIPHER* cipher, int enc, EVP_CIPHER_CTX* ctx);
// Keeps a copy of `ctx`, which must have been set up for `cipher` and `enc` with the key `id` and
// have seen nothing since: no nonce, no data.
void km_cipher_cache_add(const km_key_id* id, const EVP_CIPHER* cipher, int enc, const EVP_CIPHER_CTX* ctx);
// Drops every kept context; the library wipes a context's key schedule when it frees it.
void km_cipher_cache_clear();
