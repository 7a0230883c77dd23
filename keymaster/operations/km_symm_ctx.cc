/*
 * Reads a symmetric operation's settings from the key's and the operation's tag sets into one
 * context, and later wipes and frees what that context holds. HMAC takes its digest from the key,
 * while the other algorithms take block mode, padding and an optional nonce from the operation.
 * Init has to run before cleanup, which tests a flag that init clears.
 */
#include "operations/km_symm_ctx.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>

#include "params/km_tag_values.h"
#include "operations/km_operation.h"
#include "params/km_params.h"
#include "log/km_log.h"

// A 32-bit value that must be there; logs under the caller's name when it is not.
#define READ_REQUIRED(scan, k, tag, out) \
    (km_scanned_tag(&(scan), k, out) >= 1 || (KM_LOGE("%serror: missing " #tag), false))

namespace {

void free_secret(km_asn1_string*& s) {
    km_asn1_string_cleanse(s);
    km_asn1_string_free(s);
    s = nullptr;
}

}  // namespace

namespace {

// What the context reads of each set. Each set is passed over once; every lookup is still
// settled in the order below, only when reached, with its own result and lines.
enum { kKeyAlgorithm, kKeyDigest, kKeyCallerNonce, kKeyMinMacLength };
// The order must match the enum above, whose values index the scan; a new tag also needs the count
// passed to km_scan_tags raised.
constexpr uint32_t kKeyTags[] = {KM_TAG_ALGORITHM, KM_TAG_DIGEST, KM_TAG_CALLER_NONCE, KM_TAG_MIN_MAC_LENGTH};
enum { kOpPurpose, kOpBlockMode, kOpPadding, kOpMacLength, kOpNonce };
constexpr uint32_t kOpTags[] = {KM_TAG_PURPOSE, KM_TAG_BLOCK_MODE, KM_TAG_PADDING, KM_TAG_MAC_LENGTH, KM_TAG_NONCE};

}  // namespace

int symm_ctx_init_params(km_symm_ctx* ctx, const km_stack* op_params, const km_stack* key_params) {
    // Overwrites pointers without freeing them, so a context still in use must be cleaned up
    // first. Optional fields rely on these zeros when their tag is absent.
    memset(ctx, 0, sizeof(*ctx));
    km_tag_scan key, op;
    km_scan_tags(key_params, kKeyTags, 4, &key);
    km_scan_tags(op_params, kOpTags, 5, &op);
    if (!READ_REQUIRED(key, kKeyAlgorithm, KM_TAG_ALGORITHM, &ctx->algorithm) ||
        !READ_REQUIRED(op, kOpPurpose, KM_TAG_PURPOSE, &ctx->purpose)) {
        return -1;
    }
    if (ctx->algorithm == KM_ALGORITHM_HMAC) {
        if (!READ_REQUIRED(key, kKeyDigest, KM_TAG_DIGEST, &ctx->digest)) return -1;
    } else {
        if (!READ_REQUIRED(op, kOpBlockMode, KM_TAG_BLOCK_MODE, &ctx->block_mode) ||
            !READ_REQUIRED(op, kOpPadding, KM_TAG_PADDING, &ctx->padding)) {
            return -1;
        }
        ctx->caller_nonce = km_scanned_tag(&key, kKeyCallerNonce, nullptr) == 1;
        km_bytes nonce = {nullptr, 0};
        if (km_scanned_tag(&op, kOpNonce, &nonce) >= 1) {
            ctx->nonce = km_set_ASN1_OCTET_STRING(nonce.data, nonce.len);
            // The scan's buffer is freed here whether or not the string was made; cleanup frees
            // `ctx->nonce`.
            free(nonce.data);
            if (!ctx->nonce) return -1;
        }
    }
    bool gcm = ctx->algorithm != KM_ALGORITHM_HMAC && ctx->block_mode == KM_MODE_GCM;
    int count = km_scanned_tag(&op, kOpMacLength, &ctx->mac_length);
    // A negative count is an error in every mode, but absence (0) is refused for GCM only.
    if (count < 0 || (gcm && count == 0)) {
        KM_LOGE("%serror: missing KM_TAG_MAC_LENGTH");
        return -1;
    }
    // The tag gives bits and `tag_len` is in bytes: 128 becomes 16.
    ctx->tag_len = ctx->mac_length / 8;
    count = km_scanned_tag(&key, kKeyMinMacLength, &ctx->min_mac_length);
    if (count < 0 || ((gcm || ctx->algorithm == KM_ALGORITHM_HMAC) && count == 0)) {
        KM_LOGE("%serror: missing KM_TAG_MIN_MAC_LENGTH");
        return -1;
    }
    return 0;
}

void km_symm_ctx_cleanup(int /*owns_cipher*/, km_symm_ctx* ctx) {
    if (!ctx || ctx->cleaned) return;
    EVP_CIPHER_CTX_free(ctx->cipher_ctx);
    HMAC_CTX_free(ctx->hmac_ctx);
    km_asn1_string_free(ctx->nonce);
    free_secret(ctx->gcm_tail);
    free_secret(ctx->key);
    OPENSSL_cleanse(ctx, sizeof(*ctx));
    // Set after the wipe, which would clear it; a repeated cleanup then returns early.
    ctx->cleaned = true;
}

void km_symm_release(KM_OPERATION* operation) {
    km_symm_ctx* ctx = km_operation_ctx<km_symm_ctx>(operation);
    if (ctx->algorithm == KM_ALGORITHM_HMAC) {
        HMAC_CTX_free(ctx->hmac_ctx);
        // Cleared so that the cleanup below does not free the same context twice.
        ctx->hmac_ctx = nullptr;
    }
    km_symm_ctx_cleanup(1, ctx);
}
