// Private keys that were decoded from key bytes and passed their key check, kept for the next
// operations on the same key bytes, together with library contexts already set up on them.
// Decoding a key and checking it cost more than the signature it is used for; a key that passed
// its check once passes it again, so a kept key gives the same results as decoding and checking
// it anew. Setting a context up for an operation (finding the library's algorithm by its name,
// padding, signature digest) costs several times what copying a set-up one does.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

// How many keys are kept; the key used longest ago makes room for a new one.
constexpr size_t KM_KEY_CACHE_SIZE = 8;
// How many set-up contexts are kept per key; the one used longest ago makes room.
constexpr size_t KM_KEY_CACHE_CONTEXTS = 4;

// Names a key: its library type and the SHA-256 of its bytes. The same bytes decoded as another
// type are another key.
struct km_key_id {
    int type;
    uint8_t digest[32];
};

// Everything besides the key that decides how an operation's context is set up.
struct km_ctx_settings {
    uint32_t algorithm;
    uint32_t curve;
    uint32_t purpose;
    uint32_t digest;
    uint32_t padding;
    bool operator==(const km_ctx_settings&) const = default;
};

// Fills `id` for the key bytes; false when they cannot be hashed.
bool km_key_id_of(int type, const uint8_t* bytes, size_t len, km_key_id* id);
// The kept key for `id` with a new reference the caller frees, or nullptr.
EVP_PKEY* km_key_cache_find(const km_key_id* id);
// Keeps `pkey` (which must have passed its check) under `id`, taking a reference of its own.
// Contexts kept for an earlier key object under `id` go.
void km_key_cache_add(const km_key_id* id, EVP_PKEY* pkey);
// A copy, which the caller frees, of the context kept for the key `id` and `settings`, or nullptr.
EVP_PKEY_CTX* km_key_cache_find_context(const km_key_id* id, const km_ctx_settings* settings);
// Keeps a copy of `ctx`, set up successfully for `settings` on the kept key of `id`. Nothing is
// kept when that key is no longer kept or `ctx` holds another key object.
void km_key_cache_add_context(const km_key_id* id, const km_ctx_settings* settings, const EVP_PKEY_CTX* ctx);
// Drops every kept key and context; the library wipes a key's secret parts when its last
// reference goes.
void km_key_cache_clear();
