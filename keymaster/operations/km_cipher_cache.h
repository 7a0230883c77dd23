// Library cipher contexts set up with a key and nothing else (for AES the key schedule and, for
// GCM, the multiplication tables), kept for the next operations with the same key bytes, cipher
// and direction. Setting a key up costs more than copying a set-up context and giving the copy
// its nonce, and a copy runs exactly as a context set up anew.
//
// A kept context holds the key schedule, from which the key follows; so the key bytes are kept
// beside it to name it, and both are wiped when the context goes.
#pragma once

#include <openssl/types.h>

#include <cstddef>

// How many set-up contexts are kept; the one used longest ago makes room for a new one.
constexpr size_t KM_CIPHER_CACHE_SIZE = 16;
// Longer keys are set up for every operation.
constexpr size_t KM_CIPHER_CACHE_MAX_KEY = 32;

// Makes `ctx` a copy of the context kept for the key bytes, `cipher` and direction `enc` (1
// encrypts); false, with `ctx` reset, when none is kept or the copy fails.
bool km_cipher_cache_copy(const uint8_t* key, size_t key_len, const EVP_CIPHER* cipher, int enc, EVP_CIPHER_CTX* ctx);
// Keeps a copy of `ctx`, which must have been set up for `cipher` and `enc` with the key bytes and
// have seen nothing since: no nonce, no data.
void km_cipher_cache_add(const uint8_t* key, size_t key_len, const EVP_CIPHER* cipher, int enc,
                         const EVP_CIPHER_CTX* ctx);
// Drops every kept context, wiping the kept key bytes; the library wipes a context's key
// schedule when it frees it.
void km_cipher_cache_clear();
