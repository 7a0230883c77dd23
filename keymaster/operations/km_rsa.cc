/*
 * Carries out RSA operations on a context that begin prepares and finish consumes. With a digest
 * context, finish closes the hash and signs or verifies the result; without one, it works on the
 * bytes buffered in the context, whose limit `cap` is set by begin. Finish picks the primitive by
 * purpose, and signing and verification then branch on digest and padding. Results are built in a
 * stack buffer and handed over through `finish_out`, while verification reports by return code
 * alone. Begin must have succeeded before finish, which trusts the context's key, padding and cap.
 */
#include "operations/km_rsa.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>

#include "operations/km_digest.h"
#include "operations/km_operation.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"

namespace {

// PKCS#1 v1.5 padding takes at least 11 bytes of the block.
constexpr uint32_t kPkcs1Overhead = 11;
// PSS needs room for the digest, a salt as long as it and two more bytes: the smallest key
// modulus in bytes is digest size + 22 for the digests offered here.
constexpr uint32_t kPssOverhead = 22;

// Rounds up to whole bytes: 2048 bits give 256, and 2049 would give 257.
uint32_t key_bytes(const km_asymm_ctx* ctx) { return (ctx->key_size + 7) / 8; }

// Moves the buffered data to the end of a key-sized block, zeros in front.
void left_extend(km_asymm_ctx* ctx) {
    // Data that already fills the block is left alone, as is a key whose block would not fit the
    // buffer; the subtractions below therefore cannot wrap.
    uint32_t size = key_bytes(ctx);
    if (ctx->len >= size || size > KM_ASYMM_BUFFER_SIZE) return;
    // Leading zeros keep the big-endian number unchanged: with a 256-byte key, 3 bytes move to
    // offset 253 behind 253 zeros. The ranges can overlap, hence memmove, and the zeros go in
    // second because they would overwrite the data.
    memmove(ctx->data + (size - ctx->len), ctx->data, ctx->len);
    memset(ctx->data, 0, size - ctx->len);
    ctx->len = size;
}

int rsa_encrypt(km_asymm_ctx* ctx, uint8_t* out, size_t* out_len) {
    if (ctx->padding == KM_PAD_NONE) left_extend(ctx);
    if (ctx->padding == KM_PAD_RSA_OAEP && rsa_oaep_set_md(ctx) != 0) {
        KM_LOGE("%srsa_oaep_set_md() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // `*out_len` is the capacity of `out` on entry and the ciphertext's length on return. Unpadded
    // data can still fail here when its value is not below the modulus.
    if (EVP_PKEY_encrypt(ctx->pkey_ctx, out, out_len, ctx->data, ctx->len) != 1) {
        KM_LOGE("%sfailed to rsa encrypt");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    return 0;
}

int rsa_decrypt(km_asymm_ctx* ctx, uint8_t* out, size_t* out_len) {
    if (ctx->padding == KM_PAD_RSA_OAEP) {
        if (rsa_oaep_set_md(ctx) != 0) {
            KM_LOGE("%srsa_oaep_set_md() failed");
            return KM_ERROR_UNKNOWN_ERROR;
        }
    } else {
        // Covers both no padding and PKCS#1 v1.5: a ciphertext that arrived without its leading
        // zero bytes gets them back.
        left_extend(ctx);
    }
    if (EVP_PKEY_decrypt(ctx->pkey_ctx, out, out_len, ctx->data, ctx->len) != 1) {
        KM_LOGE("%sRSA_private_decrypt()");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Opens a signature with the public key: the signed block under `padding`.
int rsa_pub_decrypt(km_asymm_ctx* ctx, int padding, const uint8_t* sig, size_t sig_len, uint8_t* out,
                    size_t* out_len) {
    // Recovery runs in a context of its own, so the operation's `pkey_ctx` keeps its mode and
    // padding. The key is borrowed from `pkey_ctx` and must not be freed here.
    EVP_PKEY_CTX* recover = EVP_PKEY_CTX_new(EVP_PKEY_CTX_get0_pkey(ctx->pkey_ctx), nullptr);
    bool ok = recover && EVP_PKEY_verify_recover_init(recover) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(recover, padding) > 0 &&
              EVP_PKEY_verify_recover(recover, out, out_len, sig, sig_len) == 1;
    EVP_PKEY_CTX_free(recover);
    return ok ? 0 : -1;
}

int km_rsa_sv_finish_dig(int sign, km_asymm_ctx* ctx, uint8_t* sig, uint32_t* sig_len) {
    uint8_t digest[EVP_MAX_MD_SIZE];
    unsigned digest_len = 0;
    if (EVP_DigestFinal_ex(ctx->md_ctx, digest, &digest_len) != 1) {
        KM_LOGE("%sfailed to final digest");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (sign) {
        // EVP works with size_t lengths while the caller's is 32-bit, so a local copy is passed
        // and written back on success only.
        size_t len = *sig_len;
        if (EVP_PKEY_sign(ctx->pkey_ctx, sig, &len, digest, digest_len) != 1) {
            KM_LOGE("%sFailed EVP_PKEY_sign");
            return KM_ERROR_INVALID_ARGUMENT;
        }
        *sig_len = static_cast<uint32_t>(len);
        return 0;
    }
    // EVP_PKEY_verify returns 0 for a mismatch and a negative value for other errors; both become
    // a verification failure.
    if (EVP_PKEY_verify(ctx->pkey_ctx, sig, *sig_len, digest, digest_len) != 1) {
        KM_LOGE("%sFailed EVP_PKEY_verify");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    return 0;
}

// PKCS#1 v1.5 type-1 signature over the data itself, with no algorithm identifier.
int rsa_pkcs1_raw(int sign, km_asymm_ctx* ctx, uint8_t* sig, uint32_t* sig_len) {
    if (sign) {
        size_t len = *sig_len;
        if (EVP_PKEY_sign(ctx->pkey_ctx, sig, &len, ctx->data, ctx->len) != 1) {
            KM_LOGE("%sfailed to rsa private encrypt");
            return KM_ERROR_INVALID_INPUT_LENGTH;
        }
        *sig_len = static_cast<uint32_t>(len);
        return 0;
    }
    uint8_t signed_data[KM_ASYMM_BUFFER_SIZE];
    size_t len = sizeof(signed_data);
    if (rsa_pub_decrypt(ctx, RSA_PKCS1_PADDING, sig, *sig_len, signed_data, &len) != 0) {
        KM_LOGE("%sRSA_public_decrypt() failed");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    // The lengths must agree before the comparison, which reads `len` bytes from both sides. The
    // data is not zero-extended here, because this padding preserves its length: 00 05 and 05 are
    // different messages.
    if (len != ctx->len || CRYPTO_memcmp(signed_data, ctx->data, len) != 0) {
        KM_LOGE("%sSignature verification failed");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    return 0;
}

// The raw RSA primitive over the data extended to the key's size.
int rsa_raw(int sign, km_asymm_ctx* ctx, uint8_t* sig, uint32_t* sig_len) {
    // Needed for verification as well as signing: opening without padding yields a full key-sized
    // block, so shorter data would fail the length comparison below.
    left_extend(ctx);
    if (sign) {
        size_t len = *sig_len;
        if (EVP_PKEY_CTX_set_rsa_padding(ctx->pkey_ctx, RSA_NO_PADDING) <= 0 ||
            EVP_PKEY_sign(ctx->pkey_ctx, sig, &len, ctx->data, ctx->len) != 1) {
            return KM_ERROR_INVALID_ARGUMENT;  // the value is not below the modulus
        }
        *sig_len = static_cast<uint32_t>(len);
        return 0;
    }
    uint8_t opened[KM_ASYMM_BUFFER_SIZE];
    size_t len = sizeof(opened);
    if (rsa_pub_decrypt(ctx, RSA_NO_PADDING, sig, *sig_len, opened, &len) != 0 || len != ctx->len ||
        CRYPTO_memcmp(opened, ctx->data, len) != 0) {
        KM_LOGE("%sSignature verification failed");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    return 0;
}

// Takes ownership of `result` and frees the string `finish_out` held before, so no other pointer
// to the old one may be used afterwards.
void set_finish_out(KM_OPERATION_ARGS* args, km_asn1_string* result) {
    km_asn1_string_free(args->finish_out);
    args->finish_out = result;
}

}  // namespace

// Needs a `pkey_ctx` already set up for encryption or decryption with OAEP padding, or the library
// refuses these settings. The MGF1 digest is set separately because it may differ from the OAEP
// digest, which the library would otherwise use for both.
int rsa_oaep_set_md(km_asymm_ctx* ctx) {
    if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx->pkey_ctx, get_evp_md(ctx->digest)) <= 0) {
        KM_LOGE("%sfail to set OAEP md");
        return -1;
    }
    if (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx->pkey_ctx, get_evp_md(ctx->mgf_digest)) <= 0) {
        KM_LOGE("%sfail to set OAEP mgf1 md");
        return -1;
    }
    return 0;
}

int km_rsa_begin(KM_OPERATION* operation, const KM_KEY_BLOB* key) {
    km_asymm_ctx* ctx = km_operation_ctx<km_asymm_ctx>(operation);
    int r = asymmetric_init(ctx, key, operation->par);
    if (r != 0) {
        KM_LOGE("%sFailed to create RSA context");
        return r;
    }
    if (ctx->md_ctx) {
        uint32_t digest_bytes = get_md_size_bits(ctx->digest) / 8;
        // For SHA-384 the limit is 48 + 22 = 70 bytes, so a 512-bit key (64 bytes) is refused;
        // with SHA-256 the limit is 54 and the same key passes.
        if (ctx->padding == KM_PAD_RSA_PSS && key_bytes(ctx) < digest_bytes + kPssOverhead) {
            KM_LOGE("%sInput too long: digest cannot be used with RSA key in PSS padding mode");
            return KM_ERROR_INCOMPATIBLE_DIGEST;
        }
        return 0;
    }
    bool signs = ctx->purpose == KM_PURPOSE_SIGN || ctx->purpose == KM_PURPOSE_VERIFY;
    if (signs && ctx->padding == KM_PAD_RSA_OAEP) {
        KM_LOGE("%sCant get valid digest from request!");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // Set only on the path without a digest, the one case in which finish checks it.
    ctx->cap = key_bytes(ctx) <= KM_ASYMM_BUFFER_SIZE ? key_bytes(ctx) : KM_ASYMM_BUFFER_SIZE;
    return 0;
}

int km_rsa_sv_finish(int sign, km_asymm_ctx* ctx, uint8_t* sig, uint32_t* sig_len) {
    int r;
    // The digest test comes first, so padding selects a raw primitive only when there is no
    // digest. PSS without a digest would fall to the last branch and be refused.
    if (ctx->md_ctx) {
        r = km_rsa_sv_finish_dig(sign, ctx, sig, sig_len);
    } else if (ctx->padding == KM_PAD_RSA_PKCS1_1_5_SIGN) {
        r = rsa_pkcs1_raw(sign, ctx, sig, sig_len);
    } else if (ctx->padding == KM_PAD_NONE) {
        r = rsa_raw(sign, ctx, sig, sig_len);
    } else {
        r = KM_ERROR_UNSUPPORTED_PADDING_MODE;
    }
    if (r != 0) KM_LOGE("%sFailed on %s", sign ? "sign" : "verify");
    return r;
}

int km_rsa_finish(KM_OPERATION* operation, KM_OPERATION_ARGS* args) {
    km_asymm_ctx* ctx = km_operation_ctx<km_asymm_ctx>(operation);
    if (!ctx->md_ctx) {
        uint32_t overhead = ctx->padding == KM_PAD_RSA_PKCS1_1_5_SIGN ? kPkcs1Overhead : 0;
        // With a 256-byte key, raw PKCS#1 signing accepts 245 bytes (245 + 11 = 256) and refuses
        // 246.
        if (ctx->len + overhead > ctx->cap) {
            KM_LOGE("%sInvalid len, pad = %s", km_padding_to_str(ctx->padding));
            return KM_ERROR_INVALID_INPUT_LENGTH;
        }
    }
    uint8_t result[KM_ASYMM_BUFFER_SIZE];
    size_t result_len = sizeof(result);
    int r = 0;
    switch (ctx->purpose) {
        case KM_PURPOSE_ENCRYPT: r = rsa_encrypt(ctx, result, &result_len); break;
        case KM_PURPOSE_DECRYPT:
        case KM_PURPOSE_WRAP_KEY: r = rsa_decrypt(ctx, result, &result_len); break;
        case KM_PURPOSE_VERIFY: {
            uint32_t len = args->signature ? static_cast<uint32_t>(args->signature->length) : 0;
            r = km_rsa_sv_finish(0, ctx, args->signature ? args->signature->data : nullptr, &len);
            result_len = 0;
            break;
        }
        default: {
            uint32_t len = key_bytes(ctx);
            r = km_rsa_sv_finish(1, ctx, result, &len);
            // Wrapping works on the signature in place and is given `&len`, so `result_len` must
            // be read after it.
            if (r == 0 && ctx->peer) r = wrap_sealed_signature(result, &len, ctx->peer, ctx->peer_len);
            result_len = len;
            break;
        }
    }
    // Verification sets the length to 0 and so leaves `finish_out` untouched; a decryption that
    // yields an empty plaintext does the same.
    if (r == 0 && result_len > 0) {
        km_asn1_string* out = km_set_ASN1_OCTET_STRING(result, result_len);
        if (!out) r = KM_ERROR_MEMORY_ALLOCATION_FAILED;
        else set_finish_out(args, out);
    }
    // The buffer may hold decrypted data or an unwrapped key, so it is wiped on success and
    // failure alike.
    OPENSSL_cleanse(result, sizeof(result));
    if (r != 0) KM_LOGE("%sfailed: %d", r);
    return r;
}
