// One-shot HKDF through the host library's EVP interface.

#include <halvex/hkdf.h>

#include <openssl/kdf.h>

namespace {

// Shared body of the three public calls; mode selects extract, expand or both. On entry out_len
// holds the room in out, and on success the number of bytes derived.
int hkdf(int mode, uint8_t* out, size_t* out_len, const EVP_MD* digest, const uint8_t* key,
         size_t key_len, const uint8_t* salt, size_t salt_len, const uint8_t* info, size_t info_len) {
    if (out == nullptr || out_len == nullptr || digest == nullptr) return 0;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    // The EVP calls can report failure as zero or a negative number, so each is tested with > 0.
    // Empty salt and info are skipped rather than passed on, so their pointers may be null when
    // the length is 0.
    int ok = ctx && EVP_PKEY_derive_init(ctx) > 0 && EVP_PKEY_CTX_set_hkdf_mode(ctx, mode) > 0 &&
             EVP_PKEY_CTX_set_hkdf_md(ctx, digest) > 0 &&
             EVP_PKEY_CTX_set1_hkdf_key(ctx, key, static_cast<int>(key_len)) > 0 &&
             (salt_len == 0 || EVP_PKEY_CTX_set1_hkdf_salt(ctx, salt, static_cast<int>(salt_len)) > 0) &&
             (info_len == 0 || EVP_PKEY_CTX_add1_hkdf_info(ctx, info, static_cast<int>(info_len)) > 0) &&
             EVP_PKEY_derive(ctx, out, out_len) > 0;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

}  // namespace

extern "C" {

int HKDF(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* secret,
         size_t secret_len, const uint8_t* salt, size_t salt_len, const uint8_t* info,
         size_t info_len) {
    // The derivation writes the length back, so it works on a copy that can then be compared with
    // the requested size.
    size_t len = out_len;
    return hkdf(EVP_PKEY_HKDEF_MODE_EXTRACT_AND_EXPAND, out_key, &len, digest, secret, secret_len,
                salt, salt_len, info, info_len) && len == out_len;
}

int HKDF_extract(uint8_t* out_key, size_t* out_len, const EVP_MD* digest, const uint8_t* secret,
                 size_t secret_len, const uint8_t* salt, size_t salt_len) {
    // The digest is checked here as well because its size is read before hkdf() runs.
    if (out_len == nullptr || digest == nullptr) return 0;
    *out_len = static_cast<size_t>(EVP_MD_get_size(digest));
    // The extract step yields one digest-sized key, 32 bytes for SHA-256, so out_key needs that
    // much room whatever *out_len held before.
    return hkdf(EVP_PKEY_HKDEF_MODE_EXTRACT_ONLY, out_key, out_len, digest, secret, secret_len,
                salt, salt_len, nullptr, 0);
}

// The pseudorandom key from HKDF_extract goes in as the key; this mode has no salt, so an empty
// one is passed.
int HKDF_expand(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* prk,
                size_t prk_len, const uint8_t* info, size_t info_len) {
    size_t len = out_len;
    return hkdf(EVP_PKEY_HKDEF_MODE_EXPAND_ONLY, out_key, &len, digest, prk, prk_len, nullptr, 0,
                info, info_len) && len == out_len;
}

}  // extern "C"
