// Private keys that were decoded from key bytes and passed their key check, kept for the next
// operations on the same key bytes. Decoding a key and checking it cost more than the signature
// it is used for; a key that passed its check once passes it again, so a kept key gives the same
// results as decoding and checking it anew.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

// How many keys are kept; the key used longest ago makes room for a new one.
constexpr size_t KM_KEY_CACHE_SIZE = 8;

// Names a key: its library type and the SHA-256 of its bytes. The same bytes decoded as another
// type are another key.
struct km_key_id {
    int type;
    uint8_t digest[32];
};

// Fills `id` for the key bytes; false when they cannot be hashed.
bool km_key_id_of(int type, const uint8_t* bytes, size_t len, km_key_id* id);
// The kept key for `id` with a new reference the caller frees, or nullptr.
EVP_PKEY* km_key_cache_find(const km_key_id* id);
// Keeps `pkey` (which must have passed its check) under `id`, taking a reference of its own.
void km_key_cache_add(const km_key_id* id, EVP_PKEY* pkey);
// Drops every kept key; the library wipes a key's secret parts when its last reference goes.
void km_key_cache_clear();
