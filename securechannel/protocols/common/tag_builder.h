// securechannel: the tag builder of both authentication generations (and the pairings that
// share their tags). A tag's input is a list of pieces, assembled in a heap buffer that is wiped
// before it is freed, as is every intermediate key: they hold the shared secret or the link key.
// The generations differ only in the digest.
#pragma once

#include <cstdint>

#include "core/base/auth_ctx.h"

struct tag_piece {
    const void* bytes;
    uint32_t len;
};

// A digest and its HMAC, with the code each reports on failure. The HMAC key is 32 bytes.
struct tag_digest {
    int (*hash)(const uint8_t* data, uint32_t length, uint8_t* out);
    int (*hmac)(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* out);
    int32_t hash_failed;
    int32_t hmac_failed;
};

extern const tag_digest TAG_SHA256;  // first generation
extern const tag_digest TAG_SHA512;  // second generation

// Concatenates the pieces into a new buffer of *len bytes; null when memory runs out.
uint8_t* tag_concat(const tag_piece* pieces, uint32_t count, uint32_t* len);
void tag_wipe_free(uint8_t* buffer, uint32_t len);
// HMAC under the 32-byte key over the pieces: 1, ST_NO_MEMORY or the digest's HMAC code.
int tag_hmac(const tag_digest& digest, const uint8_t* key, const tag_piece* pieces, uint32_t count, uint8_t* out);
// K = digest over the key pieces; tag = HMAC under K's first 32 bytes over the others.
int tag_keyed(const tag_digest& digest, const tag_piece* key_pieces, uint32_t key_count, const tag_piece* pieces,
              uint32_t count, uint8_t* out);

// The largest tag tag_check compares.
constexpr uint32_t TAG_CHECK_MAX = 64;
// Computes a tag of the context with tag_fn and compares its first `size` bytes (at most
// TAG_CHECK_MAX) with the received ones in constant time: 1, the tag function's failure, or
// `mismatch`. The computed tag is wiped; a failure is logged.
int tag_check(int (*tag_fn)(const auth_ctx*, uint8_t*), const auth_ctx* ctx, const uint8_t* received,
              uint32_t size, int32_t mismatch);
