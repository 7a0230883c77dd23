/*
 * Computes HMACs over input that arrives in pieces, to produce a MAC or to check a given one.
 * Begin settles the digest and the MAC length before it keys ctx->hmac_ctx, update feeds that
 * context, and finish closes and frees it, so an operation can finish only once. Lengths in tags
 * and in the context are in bits, those of buffers in bytes.
 */
#include "operations/km_hmac.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include <climits>

#include "operations/km_digest.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "operations/km_operation.h"
#include "operations/km_symm_ctx.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"

namespace {

constexpr uint32_t kMinMacBits = 64;
constexpr unsigned kMacBufferSize = 256;

int hmac_ctx_init(km_symm_ctx* ctx, const km_asn1_string* key, const EVP_MD* md) {
    ctx->hmac_ctx = HMAC_CTX_new();
    // The library takes the key length as an int, so a longer key is refused before the cast could
    // change its value.
    if (!ctx->hmac_ctx || !key || key->length > INT_MAX ||
        HMAC_Init_ex(ctx->hmac_ctx, key->data, static_cast<int>(key->length), md, nullptr) != 1) {
        KM_LOGE("%sfailed to init hmac");
        return -1;
    }
    return 0;
}

int check_mac_length(const km_symm_ctx* ctx, uint32_t digest_bits) {
    // With SHA-256 the lengths 64, 72 and so on up to 256 pass, and 100 fails as it is no whole
    // number of bytes. If the key's minimum is 128, a request for 96 passes here but gets the
    // other error below.
    if (ctx->mac_length < kMinMacBits || ctx->mac_length > digest_bits || ctx->mac_length % 8 != 0) {
        return KM_ERROR_UNSUPPORTED_MAC_LENGTH;
    }
    return ctx->mac_length < ctx->min_mac_length ? KM_ERROR_INVALID_MAC_LENGTH : 0;
}

// The given MAC may be cut, but not below the key's minimum; it must equal the computed MAC's
// leading bytes, compared in constant time.
int verify_mac(const km_symm_ctx* ctx, const km_asn1_string* signature, const uint8_t* mac, unsigned mac_len) {
    // The minimum is in bits: 128 asks for at least 16 bytes, so with SHA-256 a MAC of 16 to 32
    // bytes is compared. The upper bound also keeps the comparison within the computed MAC.
    if (signature->length < ctx->min_mac_length / 8 || signature->length > mac_len) {
        return KM_ERROR_INVALID_MAC_LENGTH;
    }
    if (CRYPTO_memcmp(signature->data, mac, signature->length) != 0) {
        KM_LOGE("%serror: signature->data != hmac_out");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    return 0;
}

}  // namespace

int km_hmac_begin(KM_OPERATION* operation, const KM_KEY_BLOB* key) {
    km_symm_ctx* ctx = km_operation_ctx<km_symm_ctx>(operation);
    if (symm_ctx_init_params(ctx, operation->par, key ? key->par : nullptr) != 0) {
        KM_LOGE("%ssymm_ctx_init_params() failed");
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    int has_mac_length = km_get_tag(operation->par, KM_TAG_MAC_LENGTH, 0, nullptr);
    // The signer has to choose a length; a verifier may not, because the length of the MAC it
    // brings decides how much is compared.
    if (has_mac_length > 0 && ctx->purpose == KM_PURPOSE_VERIFY) return KM_ERROR_INVALID_ARGUMENT;
    if (has_mac_length == 0 && ctx->purpose == KM_PURPOSE_SIGN) return KM_ERROR_MISSING_MAC_LENGTH;
    uint32_t digest_bits = get_md_size_bits(ctx->digest);
    if (digest_bits == 0) return KM_ERROR_UNSUPPORTED_DIGEST;
    if (ctx->purpose == KM_PURPOSE_SIGN) {
        int r = check_mac_length(ctx, digest_bits);
        if (r != 0) return r;
    }
    if (hmac_ctx_init(ctx, key->key, get_evp_md(ctx->digest)) != 0) {
        KM_LOGE("%sfailed init context");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

int hmac_update(KM_OPERATION* operation, KM_OPERATION_ARGS* args) {
    km_symm_ctx* ctx = km_operation_ctx<km_symm_ctx>(operation);
    const uint8_t* in = args->in ? args->in->data : nullptr;
    size_t len = args->in ? args->in->length : 0;
    // Without input this adds zero bytes and still succeeds. The context is null once finish has
    // run, and then the update fails.
    if (!ctx->hmac_ctx || HMAC_Update(ctx->hmac_ctx, in, len) != 1) {
        KM_LOGE("%sfailed to hmac update");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    args->consumed = static_cast<uint32_t>(len);
    return 0;
}

int km_hmac_finish(KM_OPERATION* operation, KM_OPERATION_ARGS* args) {
    km_symm_ctx* ctx = km_operation_ctx<km_symm_ctx>(operation);
    if (ctx->purpose == KM_PURPOSE_VERIFY && !args->signature) {
        KM_LOGE("%sFailed to get signature");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    uint8_t mac[kMacBufferSize];
    unsigned mac_len = 0;
    bool final_ok = ctx->hmac_ctx && HMAC_Final(ctx->hmac_ctx, mac, &mac_len) == 1;
    if (!final_ok) KM_LOGE("%sfailed hmac final");
    // Freed on success and failure alike, and cleared so that no later call can use or free it
    // again.
    HMAC_CTX_free(ctx->hmac_ctx);
    ctx->hmac_ctx = nullptr;
    uint32_t mac_bits = 0;
    // Without the tag mac_bits stays 0, which does no harm to verifying because only signing uses
    // it.
    if (km_get_tag(operation->par, KM_TAG_MAC_LENGTH, 0, &mac_bits) < 0) {
        KM_LOGE("%sInvalid requested mac len!");
        OPENSSL_cleanse(mac, sizeof(mac));
        return KM_ERROR_INVALID_MAC_LENGTH;
    }
    if (!final_ok || mac_len > kMacBufferSize) {
        KM_LOGE("%sfailed hmac_finall, or output.len too big (%u > %u)", mac_len, kMacBufferSize);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int r = 0;
    if (ctx->purpose == KM_PURPOSE_VERIFY) {
        r = verify_mac(ctx, args->signature, mac, mac_len);
    } else {
        // Signing cuts the MAC to its leading bytes, 16 for a request of 128 bits; a purpose other
        // than signing or verifying gets it whole. The smaller of the two lengths is used, so the
        // copy cannot run past the computed bytes.
        size_t out_len = ctx->purpose == KM_PURPOSE_SIGN ? mac_bits / 8 : mac_len;
        km_asn1_string* out = km_set_ASN1_OCTET_STRING(mac, out_len < mac_len ? out_len : mac_len);
        if (out) {
            km_asn1_string_free(args->finish_out);
            args->finish_out = out;
        } else {
            r = KM_ERROR_MEMORY_ALLOCATION_FAILED;
        }
    }
    OPENSSL_cleanse(mac, sizeof(mac));
    return r;
}
