// securechannel: the six first-generation tags (handshake confirmation, resume, rekey). Each
// input is assembled in a heap buffer that is wiped before it is freed, as is every
// intermediate key: they hold the shared secret or the link key.
#include <tee_internal_api.h>

#include <cstring>

#include "core/digest.h"
#include "core/log.h"
#include "core/status.h"
#include "core/wipe.h"
#include "protocols/auth_v1_ctx.h"
#include "protocols/auth_v2_ctx.h"

namespace {

// Computes the six tags from pieces of a context, joined in a temporary heap buffer. keyed_tag
// hashes one list of pieces into a key and passes it with a second list to hmac_over; the resume
// tags call hmac_over directly under the link key. Client and server tags order their data
// differently, so a tag sent one way does not match the one expected the other way.
constexpr uint32_t kP256Secret = 32;

// Borrows its bytes from the context or from a caller's array, so it must not outlive them.
struct piece {
    const void* bytes;
    uint32_t len;
};

piece ids(const auth_ctx* c) {
    return {c->server_identity, auth_identity_len(c->server_identity)};
}
piece idc(const auth_ctx* c) {
    return {c->client_identity, auth_identity_len(c->client_identity)};
}
piece z(const auth_ctx* c) {
    return {c->shared_secret, kP256Secret};
}
piece lk(const auth_ctx* c) {
    return {c->key_block + AUTH_KB_SALT_SIZE, AUTH_LINK_KEY_SIZE};
}
piece ts(const auth_ctx* c) {
    return {c->nonce_a, AUTH_V1_SHORT_TAG_SIZE};
}
piece tc(const auth_ctx* c) {
    return {c->nonce_b, AUTH_V1_SHORT_TAG_SIZE};
}
piece na(const auth_ctx* c) {
    return {c->nonce_a, AUTH_V1_NONCE_SIZE};
}
piece nb(const auth_ctx* c) {
    return {c->nonce_b, AUTH_V1_NONCE_SIZE};
}

// Sums the lengths, then copies the pieces back to back without separators. The caller owns the
// buffer and must hand it to wipe_free with the same length. On null, *len is left unset.
uint8_t* concat(const piece* pieces, uint32_t count, uint32_t* len) {
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i) total += pieces[i].len;
    // At least one byte is requested, so that a null result means lack of memory and not an empty
    // input.
    auto* buffer = static_cast<uint8_t*>(TEE_Malloc(total == 0 ? 1 : total, 0));
    if (buffer == nullptr) return nullptr;
    uint8_t* at = buffer;
    for (uint32_t i = 0; i < count; ++i) {
        // An empty piece may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (pieces[i].len != 0) std::memcpy(at, pieces[i].bytes, pieces[i].len);
        at += pieces[i].len;
    }
    *len = total;
    return buffer;
}

// The wipe has to come first, since freed memory may be handed out again with its contents.
void wipe_free(uint8_t* buffer, uint32_t len) {
    secure_wipe(buffer, len);
    TEE_Free(buffer);
}

// HMAC-SHA256 under the 32-byte key over the pieces.
int hmac_over(const uint8_t* key, const piece* pieces, uint32_t count, uint8_t* out) {
    uint32_t len = 0;
    uint8_t* data = concat(pieces, count, &len);
    if (data == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    const int result = crypt_hmac_sha256(key, data, len, out) == 1 ? 1 : ST_MAC_FAILED;
    if (result != 1) TVK_ERROR(result);
    // Reached whether or not the HMAC succeeded, so the joined input is wiped in both cases.
    wipe_free(data, len);
    return result;
}

// K = SHA-256 over the key pieces; tag = HMAC-SHA256 under K over the others.
int keyed_tag(const piece* key_pieces, uint32_t key_count, const piece* pieces, uint32_t count,
              uint8_t* out) {
    uint32_t len = 0;
    uint8_t* data = concat(key_pieces, key_count, &len);
    if (data == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    uint8_t k[32];
    int result = crypt_sha256(data, len, k) == 1 ? 1 : ST_SHA256_FAILED;
    // The key input is wiped before the hash result is looked at, which covers success and failure
    // alike.
    wipe_free(data, len);
    if (result == 1) {
        result = hmac_over(k, pieces, count, out);
    } else {
        // Logs a hash failure only; hmac_over has already logged its own.
        TVK_ERROR(result);
    }
    secure_wipe(k, sizeof k);
    return result;
}

}  // namespace

// With identities of 3 and 5 bytes, the key input is 32 + 16 + 3 + 5 = 56 bytes and the data 2 + 2
// + 3 + 5 = 12.
int auth_v1_client_confirm_tag(const auth_ctx* c, uint8_t* out) {
    const piece key[] = {z(c), {c->salt_a, AUTH_V1_SALT_SIZE}, ids(c), idc(c)};
    const piece data[] = {ts(c), tc(c), ids(c), idc(c)};
    return keyed_tag(key, 4, data, 4, out);
}

// Differs from the client's tag in two ways: the key takes salt_b in place of salt_a, and the data
// swaps both pairs.
int auth_v1_server_confirm_tag(const auth_ctx* c, uint8_t* out) {
    const piece key[] = {z(c), {c->salt_b, AUTH_V1_SALT_SIZE}, ids(c), idc(c)};
    const piece data[] = {tc(c), ts(c), idc(c), ids(c)};
    return keyed_tag(key, 4, data, 4, out);
}

int auth_v1_client_resume_tag(const auth_ctx* c, uint8_t* out) {
    const piece data[] = {na(c), nb(c), ids(c), idc(c)};
    return hmac_over(c->key_block + AUTH_KB_SALT_SIZE, data, 4, out);
}

int auth_v1_server_resume_tag(const auth_ctx* c, uint8_t* out) {
    const piece data[] = {nb(c), na(c), idc(c), ids(c)};
    return hmac_over(c->key_block + AUTH_KB_SALT_SIZE, data, 4, out);
}

int auth_v1_client_rekey_tag(const auth_ctx* c, uint8_t* out) {
    const piece key[] = {lk(c), ids(c), idc(c)};
    const piece data[] = {z(c), ids(c), idc(c)};
    return keyed_tag(key, 3, data, 3, out);
}

// Here the identities are swapped in the key input as well as in the data, so the derived key also
// differs from the client's.
int auth_v1_server_rekey_tag(const auth_ctx* c, uint8_t* out) {
    const piece key[] = {lk(c), idc(c), ids(c)};
    const piece data[] = {z(c), idc(c), ids(c)};
    return keyed_tag(key, 3, data, 3, out);
}
