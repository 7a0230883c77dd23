// securechannel: the tag builder shared by the authentication generations.
#include "protocols/common/tag_builder.h"

#include <openssl/crypto.h>
#include <tee_internal_api.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"

// Builds keyed tags from lists of byte pieces, with the hash and HMAC chosen through a tag_digest
// table. tag_concat joins the pieces, tag_hmac authenticates the joined bytes, and tag_keyed first
// hashes one list into a key, then hands the other list to tag_hmac. tag_check recomputes a tag
// through a callback and compares it.
const tag_digest TAG_SHA256 = {crypt_sha256, crypt_hmac_sha256, ST_SHA256_FAILED, ST_MAC_FAILED};
const tag_digest TAG_SHA512 = {crypt_sha512, crypt_hmac_sha512, ST_SHA512_FAILED, ST_HMAC_FAILED};

uint8_t* tag_concat(const tag_piece* pieces, uint32_t count, uint32_t* len) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) total += pieces[i].len;
    // An empty input still allocates one byte, so null can only mean that memory ran out. Pieces
    // of 4, 0 and 32 bytes give a total of 36, with the last starting at offset 4.
    auto* buffer = static_cast<uint8_t*>(TEE_Malloc(total == 0 ? 1 : total, 0));
    if (buffer == nullptr) return nullptr;
    uint8_t* at = buffer;
    for (uint32_t i = 0; i < count; ++i) {
        // An empty piece may carry a null pointer, which must not reach memcpy.
        if (pieces[i].len != 0) std::memcpy(at, pieces[i].bytes, pieces[i].len);
        at += pieces[i].len;
    }
    *len = total;
    return buffer;
}

void tag_wipe_free(uint8_t* buffer, uint32_t len) {
    secure_wipe(buffer, len);
    TEE_Free(buffer);
}

int tag_hmac(const tag_digest& digest, const uint8_t* key, const tag_piece* pieces, uint32_t count, uint8_t* out) {
    uint32_t len = 0;
    uint8_t* data = tag_concat(pieces, count, &len);
    if (data == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    const int result = digest.hmac(key, data, len, out) == 1 ? 1 : digest.hmac_failed;
    if (result != 1) TVK_ERROR(result);
    tag_wipe_free(data, len);
    return result;
}

int tag_keyed(const tag_digest& digest, const tag_piece* key_pieces, uint32_t key_count, const tag_piece* pieces,
              uint32_t count, uint8_t* out) {
    uint32_t len = 0;
    uint8_t* data = tag_concat(key_pieces, key_count, &len);
    if (data == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    // Sized for SHA-512's 64 bytes; SHA-256 fills the first 32, which are all the HMAC key uses.
    uint8_t k[64];
    int result = digest.hash(data, len, k) == 1 ? 1 : digest.hash_failed;
    tag_wipe_free(data, len);
    if (result == 1) {
        result = tag_hmac(digest, k, pieces, count, out);
    } else {
        TVK_ERROR(result);
    }
    secure_wipe(k, sizeof k);
    return result;
}

int tag_check(int (*tag_fn)(const auth_ctx*, uint8_t*), const auth_ctx* ctx, const uint8_t* received,
              uint32_t size, int32_t mismatch) {
    uint8_t tag[TAG_CHECK_MAX];
    int result = tag_fn(ctx, tag);
    // The comparison runs only when the tag function gave 1, so a half-written tag is never
    // compared and its own failure code is kept.
    if (result == 1 && CRYPTO_memcmp(tag, received, size) != 0) result = mismatch;
    secure_wipe(tag, sizeof tag);
    if (result != 1) TVK_ERROR(result);
    return result;
}
