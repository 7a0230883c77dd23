// securechannel: key pairs and ECDH on the crypto library's EC_KEY.
#include "core/crypto/ec_agree.h"

#include <openssl/ec.h>
#include <openssl/ecdh.h>
#include <openssl/obj_mac.h>
#include <tee_internal_api.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/size_round.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"

namespace {

// Key pairs are made on a named curve and combined with a peer's point into a shared secret, all
// held in the caller's auth_ctx. This helper serves both curves: it builds the key and its encoded
// point aside, then swaps them into the context, so own_key and own_pub must be null or valid on
// entry. An agreement needs such a key first; both entry points check their arguments and leave
// the work to agree(), which fills the shared_secret that the key derivations read.
int generate(auth_ctx* ctx, int curve, uint32_t point_len, bool keep_copy, bool drain) {
    if (ctx == nullptr) {
        TVK_ERROR(0);
        return 0;
    }
    auto* point = static_cast<uint8_t*>(TEE_Malloc(size_round8(point_len), 0));
    if (point == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    EC_KEY* key = EC_KEY_new_by_curve_name(curve);
    // The encoder returns the bytes written, so a point_len that does not fit the curve fails
    // here. Uncompressed points take one byte plus two coordinates: 1 + 2 * 66 = 133 on P-521.
    if (key == nullptr || EC_KEY_generate_key(key) != 1 ||
        EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED,
                           point, point_len, nullptr) != point_len) {
        EC_KEY_free(key);
        TEE_Free(point);
        if (drain) crypt_drain_errors();
        TVK_ERROR(ST_KEYGEN_FAILED);
        return ST_KEYGEN_FAILED;
    }
    // Only a complete new pair replaces the old one.
    EC_KEY_free(ctx->own_key);
    TEE_Free(ctx->own_pub);
    ctx->own_key = key;
    ctx->own_pub = point;
    ctx->own_pub_len = point_len;
    // kdf_v2_binding reads this copy, which outlives ec_key_release; own_pub does not.
    if (keep_copy) std::memcpy(ctx->own_pub_copy, point, point_len);
    return 1;
}

// Steps 3 to 6 of the agreement, shared by both entry points.
int agree(auth_ctx* ctx, const uint8_t* peer, uint32_t length, bool separate_codes) {
    const EC_GROUP* group = EC_KEY_get0_group(ctx->own_key);
    const int degree = EC_GROUP_get_degree(group);
    // Rounds the field size up to whole bytes: (521 + 7) / 8 = 66 and (256 + 7) / 8 = 32.
    const size_t secret_len = static_cast<size_t>(degree + 7) / 8;
    EC_POINT* point = group ? EC_POINT_new(group) : nullptr;
    if (point == nullptr) {
        TVK_ERROR(separate_codes ? ST_KEYGEN_FAILED : ST_LIB_FAILED);
        return ST_AGREE_FAILED;
    }
    // The received bytes are kept as they came, whether they decode or not.
    std::memcpy(ctx->peer_pub, peer, length);
    int result = 1;
    uint8_t secret[AUTH_SECRET_SIZE];
    // Decoding also fails for a point that is not on the own key's curve, so ECDH never runs on
    // one.
    if (secret_len > sizeof secret || EC_POINT_oct2point(group, point, peer, length, nullptr) != 1) {
        TVK_ERROR(ST_LIB_FAILED);
        result = ST_AGREE_FAILED;
    } else if (ECDH_compute_key(secret, secret_len, point, ctx->own_key, nullptr) !=
               static_cast<int>(secret_len)) {
        // separate_codes changes just the logged code; the caller gets ST_AGREE_FAILED either way.
        TVK_ERROR(separate_codes ? ST_AGREE_FAILED : ST_LIB_FAILED);
        result = ST_AGREE_FAILED;
    } else {
        // The context receives a secret only after full success. On P-256 this sets the first 32
        // bytes and leaves the rest as they were.
        std::memcpy(ctx->shared_secret, secret, secret_len);
    }
    secure_wipe(secret, sizeof secret);
    EC_POINT_free(point);
    return result;
}

}  // namespace

int ec_p256_generate(auth_ctx* ctx) {
    return generate(ctx, NID_X9_62_prime256v1, AUTH_P256_POINT, false, false);
}

int ec_p521_generate(auth_ctx* ctx) {
    return generate(ctx, NID_secp521r1, AUTH_POINT_MAX, true, true);
}

void ec_key_release(auth_ctx* ctx) {
    if (ctx == nullptr) {
        TVK_ERROR(ST_NULL_ARGUMENT);
        return;
    }
    EC_KEY_free(ctx->own_key);
    TEE_Free(ctx->own_pub);
    // With both pointers cleared, a repeated release or a later generate frees null instead of the
    // old memory.
    ctx->own_key = nullptr;
    ctx->own_pub = nullptr;
}

void ec_key_release_p256(auth_ctx* ctx) {
    ec_key_release(ctx);
}
void ec_key_release_p521(auth_ctx* ctx) {
    ec_key_release(ctx);
}

int ecdh_shared_secret(auth_ctx* ctx, const uint8_t* peer, uint32_t length) {
    if (ctx == nullptr || peer == nullptr || length == 0 || length > AUTH_POINT_MAX) {
        TVK_ERROR(0);
        return 0;
    }
    if (ctx->own_key == nullptr) return ST_AGREE_FAILED;
    return agree(ctx, peer, length, false);
}

int ecdh_shared_secret_b(auth_ctx* ctx, const uint8_t* peer, uint32_t length) {
    // A null point is refused like the other bad arguments rather than copied from.
    if (ctx == nullptr || ctx->own_key == nullptr || peer == nullptr || length > AUTH_POINT_MAX) {
        TVK_ERROR(0);
        return 0;
    }
    int result = agree(ctx, peer, length, true);
    // A zero length passes the checks above and is refused by the decoder, so it ends here with
    // ST_AGREE_FAILED and a drained queue.
    if (result != 1) crypt_drain_errors();
    return result;
}
