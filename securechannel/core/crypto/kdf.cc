// securechannel: link key, comparison-code digests, binding value, code reduction.
#include "core/crypto/kdf.h"

#include <openssl/bn.h>
#include <tee_internal_api.h>

#include <cstring>
#include <initializer_list>

#include "core/base/bstr.h"
#include "core/base/crc32.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"
#include "core/crypto/hmac_sha256.h"

#ifndef TVK_CODE_MODULUS
// An agreed secret is turned into a link key, comparison-code digests and a binding value, and a
// digest into a short number. Each derivation gathers its fields from the auth_ctx with joined(),
// runs one hash, MAC or PBKDF2 over them and releases the buffer through wipe_free. The shared
// secret, and the nonces or points a derivation uses, must already be in the context. Field order
// is part of the result, so both devices have to build the same sequence.
#define TVK_CODE_MODULUS "99999999977"
#endif

const char tvk_code_modulus[] = TVK_CODE_MODULUS;
// The size counts the terminating zero, hence 12 for 11 digits; a build setting of another length
// does not compile.
static_assert(sizeof(TVK_CODE_MODULUS) == 12, "the comparison modulus has 11 digits");

namespace {

constexpr uint32_t kIterations = 1000;
constexpr uint32_t kShortTag = 2;
constexpr uint32_t kP256Secret = 32;

uint32_t id_len(const char* identity) {
    // Both the size and the copy of an identity rest on this length, which is capped at
    // AUTH_IDENTITY_MAX.
    return static_cast<uint32_t>(bstr_len(identity, AUTH_IDENTITY_MAX));
}

// Appends n bytes at *at; identities may be absent (n is then 0).
void put(uint8_t*& at, const void* bytes, uint32_t n) {
    // Returning early keeps a null pointer of an absent field away from memcpy.
    if (n == 0) return;
    std::memcpy(at, bytes, n);
    at += n;
}

uint8_t* alloc(uint32_t n) {
    return static_cast<uint8_t*>(TEE_Malloc(n, 0));
}

void wipe_free(uint8_t* buffer, uint32_t n) {
    // The wipe has to come before the free, and n must be the length that joined() reported, or
    // part of the secret stays in the heap.
    secure_wipe(buffer, n);
    TEE_Free(buffer);
}

// One field of a derivation input.
struct part {
    // Borrowed, not owned: the bytes need to stay valid only until joined() returns.
    const void* bytes;
    uint32_t n;
};

// The parts one after another in a fresh buffer whose length goes to *n, or null without memory.
// Its length is summed from the same parts that fill it, so the two cannot disagree. It holds
// secret material: release it with wipe_free.
uint8_t* joined(std::initializer_list<part> parts, uint32_t* n) {
    uint32_t total = 0;
    // With a 32-byte secret, two 2-byte tags and identities of 5 and 6 bytes, the total is 32 + 2
    // + 2 + 5 + 6 = 47.
    for (const part& p : parts) total += p.n;
    uint8_t* buffer = alloc(total);
    if (buffer == nullptr) return nullptr;
    uint8_t* at = buffer;
    for (const part& p : parts) put(at, p.bytes, p.n);
    *n = total;
    return buffer;
}

}  // namespace

int kdf_v1_pbkdf2(const uint8_t* password, const uint8_t* salt, uint32_t salt_len, uint8_t* out) {
    if (password == nullptr || out == nullptr) {
        TVK_ERROR(0);
        return 0;
    }
    // pbkdf2_hmac_sha256 reports success as 0, while this function reports it as 1, so the result
    // is translated and not passed on.
    if (pbkdf2_hmac_sha256(password, kP256Secret, salt, salt_len, out, AUTH_LINK_KEY_SIZE, kIterations) !=
        0) {
        TVK_ERROR(ST_PBKDF2_FAILED);
        return ST_PBKDF2_FAILED;
    }
    return 1;
}

int kdf_v1_link_key(auth_ctx* ctx) {
    if (ctx == nullptr) {
        TVK_ERROR(0);
        return 0;
    }
    uint32_t salt_len = 0;
    // The two tags make the salt at least 4 bytes long, so PBKDF2's refusal of an empty salt is
    // not met even when both identities are empty.
    uint8_t* salt = joined({{ctx->nonce_b, kShortTag},  // client-side tag
                            {ctx->nonce_a, kShortTag},  // server-side tag
                            {ctx->client_identity, id_len(ctx->client_identity)},
                            {ctx->server_identity, id_len(ctx->server_identity)}},
                           &salt_len);
    if (salt == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    // These random bytes go into the context's key block and take no part in the PBKDF2 input.
    // They are drawn first, so a failure here leaves the link key as it was.
    if (rand_bytes(AUTH_KB_SALT_SIZE, ctx->key_block) != 1) {
        wipe_free(salt, salt_len);
        TVK_ERROR(ST_NO_RANDOM);
        return ST_NO_RANDOM;
    }
    uint8_t key[AUTH_LINK_KEY_SIZE];
    int result = kdf_v1_pbkdf2(ctx->shared_secret, salt, salt_len, key);
    if (result == 1) {
        // The key is derived in a local buffer and copied over only on success; a failed
        // derivation does not disturb the stored link key.
        std::memcpy(auth_link_key(ctx), key, sizeof key);
    } else {
        result = ST_PBKDF2_FAILED;
    }
    secure_wipe(key, sizeof key);
    wipe_free(salt, salt_len);
    return result;
}

int kdf_v1_code_digest(auth_ctx* ctx, uint8_t* out) {
    if (ctx == nullptr || out == nullptr) {
        TVK_ERROR(0);
        return 0;
    }
    uint32_t n = 0;
    // The server's tag and identity come before the client's here, the reverse of the salt order
    // in kdf_v1_link_key.
    uint8_t* input = joined({{ctx->shared_secret, kP256Secret},
                             {ctx->nonce_a, kShortTag},
                             {ctx->nonce_b, kShortTag},
                             {ctx->server_identity, id_len(ctx->server_identity)},
                             {ctx->client_identity, id_len(ctx->client_identity)}},
                            &n);
    if (input == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    int result = crypt_sha256(input, n, out) == 1 ? 1 : ST_SHA256_FAILED;
    wipe_free(input, n);
    if (result != 1) TVK_ERROR(result);
    return result;
}

int kdf_v2_code_digest(auth_ctx* ctx, uint8_t* out) {
    if (ctx == nullptr || out == nullptr) {
        TVK_ERROR(0);
        return 0;
    }
    uint32_t n = 0;
    // Takes the whole AUTH_SECRET_SIZE secret and no nonce tags, unlike the first-generation
    // digest.
    uint8_t* input = joined({{ctx->shared_secret, AUTH_SECRET_SIZE},
                             {ctx->server_identity, id_len(ctx->server_identity)},
                             {ctx->client_identity, id_len(ctx->client_identity)}},
                            &n);
    if (input == nullptr) return ST_NO_MEMORY;
    int result = crypt_sha512(input, n, out) == 1 ? 1 : ST_SHA512_FAILED;
    wipe_free(input, n);
    return result;
}

int kdf_v2_binding(auth_ctx* ctx) {
    if (ctx == nullptr) {
        TVK_ERROR(0);
        return 0;
    }
    // Own and peer points swap places with the role, so the server's point comes first on both
    // devices and both compute the same binding.
    const bool server = ctx->role == AUTH_ROLE_SERVER;
    uint32_t n = 0;
    uint8_t* input = joined({{ctx->shared_secret, AUTH_SECRET_SIZE},
                             {server ? ctx->own_pub_copy : ctx->peer_pub, AUTH_POINT_MAX},
                             {server ? ctx->peer_pub : ctx->own_pub_copy, AUTH_POINT_MAX},
                             {ctx->client_identity, id_len(ctx->client_identity)},
                             {ctx->server_identity, id_len(ctx->server_identity)}},
                            &n);
    if (input == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    uint8_t mac[32];
    // The MAC key is the first 32 bytes of the same secret that opens the input. A MAC failure is
    // reported as ST_PBKDF2_FAILED.
    int result = crypt_hmac_sha256(ctx->shared_secret, input, n, mac) == 1 ? 1 : ST_PBKDF2_FAILED;
    if (result == 1) {
        std::memcpy(ctx->binding, mac, sizeof mac);
    } else {
        TVK_ERROR(ST_PBKDF2_FAILED);
    }
    secure_wipe(mac, sizeof mac);
    wipe_free(input, n);
    return result;
}

uint64_t bn_mod_decimal(const uint8_t* value, const char* modulus) {
    if (value == nullptr || modulus == nullptr) {
        TVK_ERROR(0);
        return 0;
    }
    BN_CTX* bn_ctx = BN_CTX_new();
    if (bn_ctx == nullptr) {
        TVK_ERROR(ST_NULL_ARGUMENT);
        return 0;
    }
    BN_CTX_start(bn_ctx);
    BIGNUM* number = BN_CTX_get(bn_ctx);
    BIGNUM* remainder = BN_CTX_get(bn_ctx);
    BIGNUM* divisor = nullptr;
    uint64_t result = 0;
    // Zero-filled because the remainder may take fewer than 8 bytes, and the bytes behind it count
    // as the high ones when read back.
    uint8_t bytes[8] = {};
    // BN_CTX_get keeps failing once it has failed, and nothing is computed unless both numbers
    // were obtained.
    if (number == nullptr || remainder == nullptr) {
        TVK_ERROR(ST_NULL_ARGUMENT);
    } else if (BN_bin2bn(value, 32, number) == nullptr || BN_dec2bn(&divisor, modulus) == 0 ||
               BN_div(nullptr, remainder, number, divisor, bn_ctx) != 1 ||
               // A remainder wider than the 8-byte buffer (only with a modulus of more than 19
               // digits) is refused rather than written past it.
               BN_num_bytes(remainder) > static_cast<int>(sizeof bytes)) {
        TVK_ERROR(ST_LIB_FAILED);
    } else {
        BN_bn2bin(remainder, bytes);
        // A remainder of 258 is stored as 01 02 followed by zeros; read from the last byte down it
        // becomes 0x0201, which is 513. The result can therefore exceed the modulus, and changing
        // the byte order would change the codes shown.
        for (int i = 7; i >= 0; --i) result = result << 8 | bytes[i];
    }
    // BN_dec2bn allocated the divisor, so it is freed here, and it may still be null after an
    // early failure. The other two numbers belong to bn_ctx and go back with BN_CTX_end.
    BN_free(divisor);
    BN_CTX_end(bn_ctx);
    BN_CTX_free(bn_ctx);
    return result;
}

void log_identity_crcs(const char* server_identity, const char* client_identity) {
    static const char kEmpty[] = "";
    // A null identity is replaced by an empty string, so its checksum covers just the one zero
    // byte.
    const char* ids[2] = {client_identity ? client_identity : kEmpty,
                          server_identity ? server_identity : kEmpty};
    uint32_t crc[2];
    for (int i = 0; i < 2; ++i) {
        // The terminating zero byte is part of the checksum.
        crc[i] = crc32_update(0, reinterpret_cast<const uint8_t*>(ids[i]), id_len(ids[i]) + 1);
    }
    TVK_INFO("[%s] - c.identity.%08x\n", "zoder_v3", crc[0]);
    TVK_INFO("[%s] - s.identity.%08x\n", "zoder_v3", crc[1]);
}
