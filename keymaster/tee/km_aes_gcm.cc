/*
 * Encrypts or decrypts one whole buffer with AES-256-GCM through OpenSSL's EVP interface. Both
 * directions copy the input, set up a context, feed the additional data, then the text, and finish
 * with the tag; the first step that fails ends the chain and leaves the error code in place.
 * Results reach the caller only from the last branch, so input and output may be the same memory
 * and plaintext with a wrong tag stays in the working copy.
 */
#include "tee/km_aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "km_errors.h"
#include "log/km_log.h"

namespace {

// A private working copy of the input: the cipher runs on it so that the caller's output is
// written only once the whole call has succeeded.
struct gcm_buffer {
    uint8_t* data = nullptr;
    size_t len = 0;

    // The copy holds plaintext before encryption and after decryption, so it is wiped before it is
    // freed. As a destructor this covers every return path.
    ~gcm_buffer() {
        if (data) OPENSSL_cleanse(data, len);
        free(data);
    }
    bool set(const uint8_t* src, size_t n) {
        // malloc(0) may return null, which would look like exhausted memory; asking for at least
        // one byte keeps empty input valid. Call this once per object, as an earlier block is not
        // freed.
        data = static_cast<uint8_t*>(malloc(n ? n : 1));
        if (!data) return false;
        if (n) memcpy(data, src, n);
        len = n;
        return true;
    }
};

bool gcm_init(EVP_CIPHER_CTX* ctx, int enc, const uint8_t* key, const uint8_t* iv) {
    // The order matters: the cipher is chosen first without key or IV, then the IV length is set,
    // and only then are key and IV loaded, because the context must know how many IV bytes to
    // read.
    return EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, KM_GCM_IV_SIZE, nullptr) == 1 &&
           EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, enc) == 1 && EVP_CIPHER_CTX_set_padding(ctx, 0) == 1;
}

bool gcm_add_aad(EVP_CIPHER_CTX* ctx, const uint8_t* aad, size_t aad_len) {
    int out_len = 0;
    // The null output pointer is what makes EVP take the bytes as additional authenticated data,
    // which must be fed before any text. The length test protects the cast to int.
    return aad_len <= INT_MAX && EVP_CipherUpdate(ctx, nullptr, &out_len, aad, static_cast<int>(aad_len)) == 1;
}

// One update over `len` bytes in place; the produced length is added to `*done`.
bool gcm_update(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t len, size_t* done) {
    // An empty piece succeeds without a call. This serves empty text and also the first part of a
    // decryption of 16 bytes or fewer.
    if (len == 0) return true;
    if (len > INT_MAX) return false;
    int out_len = 0;
    if (EVP_CipherUpdate(ctx, data, &out_len, data, static_cast<int>(len)) != 1) return false;
    *done += static_cast<size_t>(out_len);
    return true;
}

}  // namespace

int aes256_gcm_encrypt(const uint8_t* plaintext, size_t len, const uint8_t* aad, size_t aad_len,
                       const uint8_t key[KM_GCM_KEY_SIZE], const uint8_t iv[KM_GCM_IV_SIZE], uint8_t* ciphertext,
                       size_t* ciphertext_len, uint8_t tag[KM_GCM_TAG_SIZE]) {
    // Plaintext and additional data may be null when their length is 0; the other pointers must be
    // set.
    if ((!plaintext && len) || (!aad && aad_len) || !key || !iv || !ciphertext || !ciphertext_len || !tag) {
        KM_LOGE("%sFailed to set string");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    gcm_buffer data;
    if (!data.set(plaintext, len)) {
        KM_LOGE("%sFailed to set string");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) {
        KM_LOGE("%sFailed to init aes ctx");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    int result = KM_ERROR_UNKNOWN_ERROR;
    // GCM gives one output byte for each input byte, so success also needs `done` to equal len and
    // the final call to add nothing.
    size_t done = 0;
    int final_len = 0;
    uint8_t final_block[16];
    // The tag is collected here first, so a failure leaves the caller's array untouched.
    uint8_t out_tag[KM_GCM_TAG_SIZE];
    if (!gcm_init(ctx, 1, key, iv)) {
        KM_LOGE("%saes_gcm_encrypt_init() failed");
    } else if (aad_len != 0 && !gcm_add_aad(ctx, aad, aad_len)) {
        KM_LOGE("%saes_gcm_add_aad() failed");
    } else if (!gcm_update(ctx, data.data, data.len, &done)) {
        KM_LOGE("%s_EVP_CipherUpdate() failed");
    } else if (EVP_CipherFinal_ex(ctx, final_block, &final_len) != 1 || final_len != 0 ||
               EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, KM_GCM_TAG_SIZE, out_tag) != 1 || done != len) {
        KM_LOGE("%saes_gcm_encrypt_finish() failed");
    } else {
        if (len) memcpy(ciphertext, data.data, len);
        *ciphertext_len = len;
        memcpy(tag, out_tag, KM_GCM_TAG_SIZE);
        result = 0;
    }
    EVP_CIPHER_CTX_free(ctx);
    return result;
}

int aes256_gcm_decrypt(const uint8_t* ciphertext, size_t len, const uint8_t* aad, size_t aad_len,
                       const uint8_t tag[KM_GCM_TAG_SIZE], const uint8_t key[KM_GCM_KEY_SIZE],
                       const uint8_t iv[KM_GCM_IV_SIZE], uint8_t* plaintext, size_t* plaintext_len) {
    if (!plaintext || !plaintext_len) {
        KM_LOGE("%sPlain text is not provided");
        return KM_ERROR_UNEXPECTED_NULL_POINTER;
    }
    gcm_buffer data;
    if ((!ciphertext && len) || (!aad && aad_len) || !tag || !data.set(ciphertext, len)) {
        KM_LOGE("%sFailed to set string");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // A missing key or IV and a failed context allocation both show up as a null context and share
    // one error.
    EVP_CIPHER_CTX* ctx = key && iv ? EVP_CIPHER_CTX_new() : nullptr;
    if (!ctx) {
        KM_LOGE("%sFailed to set aes key!");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // The last 16 bytes are decrypted only together with the tag check.
    size_t held_back = len < KM_GCM_TAG_SIZE ? len : KM_GCM_TAG_SIZE;
    // The two pieces must add up to len: 40 bytes go in as 24 and 16, 10 bytes as 0 and 10.
    size_t done = 0;
    int result = KM_ERROR_UNKNOWN_ERROR;
    int final_len = 0;
    uint8_t final_block[16];
    uint8_t expected[KM_GCM_TAG_SIZE];
    // The control call takes a non-const pointer, hence the local copy of the tag.
    memcpy(expected, tag, KM_GCM_TAG_SIZE);
    if (!gcm_init(ctx, 0, key, iv)) {
        KM_LOGE("%saes_gcm_decrypt_init() failed");
    } else if (aad_len != 0 && !gcm_add_aad(ctx, aad, aad_len)) {
        KM_LOGE("%saes_gcm_add_aad() failed");
    } else if (!gcm_update(ctx, data.data, len - held_back, &done)) {
        KM_LOGE("%saes_gcm_decrypt_update() failed");
    } else if (!gcm_update(ctx, data.data + (len - held_back), held_back, &done) ||
               EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, KM_GCM_TAG_SIZE, expected) != 1) {
        KM_LOGE("%saes_gcm_decrypt_finish() failed. err = %d", KM_ERROR_UNKNOWN_ERROR);
    } else if (EVP_CipherFinal_ex(ctx, final_block, &final_len) != 1 || final_len != 0 || done != len) {
        // The tag is compared in the final call, so a mismatch surfaces here and gets its own
        // error; failures in earlier steps keep the unknown error.
        result = KM_ERROR_VERIFICATION_FAILED;
        KM_LOGE("%saes_gcm_decrypt_finish() failed. err = %d", result);
    } else {
        if (len) memcpy(plaintext, data.data, len);
        *plaintext_len = len;
        result = 0;
    }
    EVP_CIPHER_CTX_free(ctx);
    return result;
}
