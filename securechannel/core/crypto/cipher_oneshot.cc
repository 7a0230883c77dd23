// securechannel: one-shot AES-CBC and AES-GCM, and the encrypt-then-MAC halves.
#include <openssl/aes.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/cipher.h"
#include "core/crypto/digest.h"
#include "core/crypto/ghash.h"

namespace {

// Encrypts and decrypts whole buffers in one call, and holds the GCM setup and tag-checking steps
// that the streaming code shares. Each cipher entry point checks its arguments, sets up a context
// or key schedule, uses it and releases it before returning, so no state passes from one call to
// the next. The shared helpers only return a code; the entry point that called them records the
// failure, which keeps it to one record.
constexpr uint32_t kCbcKeyBits = 128;
constexpr uint32_t kBlock = 16;
// The library counts lengths in int; nothing near this size ever reaches a cipher here.
constexpr uint32_t kIntMax = INT_MAX - CRYPT_TAG_SIZE;

// Null for any other size; both callers turn that into ST_BAD_ARGUMENT before they create a
// context.
const EVP_CIPHER* gcm_cipher(uint32_t key_bits) {
    if (key_bits == 128) return EVP_aes_128_gcm();
    if (key_bits == 256) return EVP_aes_256_gcm();
    return nullptr;
}

// The way out for GCM and CTR failures once the arguments are accepted. Refused arguments go
// straight to TVK_ERROR, as no library call has run by then.
int fail(int code) {
    crypt_drain_errors();
    TVK_ERROR(code);
    return code;
}

// AES-128-CBC in either direction, the key schedule wiped on every path. 1, 0 for a bad
// argument, ST_CBC_ENCRYPT_KEY_FAILED or ST_CBC_DECRYPT_KEY_FAILED when the key is refused. Unlogged: each
// direction reports its own failure, so its error record keeps pointing at that direction.
int cbc_crypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t* iv, const uint8_t* key, int direction) {
    // Whole blocks only: the library would write a full last block past a partial one.
    if (out == nullptr || in == nullptr || iv == nullptr || key == nullptr || length == 0 ||
        length % kBlock != 0) {
        return 0;
    }
    const bool encrypt = direction == AES_ENCRYPT;
    AES_KEY schedule;
    if ((encrypt ? AES_set_encrypt_key(key, kCbcKeyBits, &schedule)
                 : AES_set_decrypt_key(key, kCbcKeyBits, &schedule)) != 0) {
        secure_wipe(&schedule, sizeof schedule);
        return encrypt ? ST_CBC_ENCRYPT_KEY_FAILED : ST_CBC_DECRYPT_KEY_FAILED;
    }
    // The library leaves the last ciphertext block in iv, in either direction, so a second call
    // with the same iv buffer continues the chain.
    AES_cbc_encrypt(in, out, length, &schedule, iv, direction);
    secure_wipe(&schedule, sizeof schedule);
    return 1;
}

}  // namespace

int crypt_aes_cbc_encrypt(uint8_t* out, const uint8_t* in, uint32_t length, uint8_t* iv, const uint8_t* key) {
    const int result = cbc_crypt(in, out, length, iv, key, AES_ENCRYPT);
    if (result != 1) TVK_ERROR(result);
    return result;
}

// The padding stays in the output; crypt_pkcs7_unpad gives the length without it.
int crypt_aes_cbc_decrypt(const uint8_t* in, uint8_t* out, uint32_t length, uint8_t* iv, const uint8_t* key) {
    const int result = cbc_crypt(in, out, length, iv, key, AES_DECRYPT);
    if (result != 1) TVK_ERROR(result);
    return result;
}

uint32_t crypt_pkcs7_unpad(const uint8_t* plaintext, uint32_t length) {
    if (plaintext == nullptr || length == 0) return 0;
    // With length 32, a last byte of 5 gives 27 and a last byte of 0 leaves 32. A 16-byte block
    // full of 0x10 gives 0, so a result of 0 does not tell an empty text from a refused one.
    const uint32_t pad = plaintext[length - 1];
    // A pad value above the length would wrap around to a huge length: give 0 instead.
    return pad > length ? 0 : length - pad;
}

int crypt_aes256_gcm_encrypt(uint8_t* out, const uint8_t* in, uint32_t length, const uint8_t* iv,
                             const uint8_t* key) {
    if (out == nullptr || in == nullptr || iv == nullptr || key == nullptr || length == 0 ||
        length > CRYPT_DATA_MAX) {
        TVK_ERROR(0);
        return 0;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return fail(ST_NO_CIPHER);
    int result = crypt_gcm_setup(ctx, EVP_aes_256_gcm(), key, iv, 1);
    int n = 0;
    int tail = 0;
    // The final step gets its own buffer because out need only hold length bytes. GCM has no
    // partial block to flush, so nothing lands here.
    uint8_t rest[kBlock];
    if (result == 1 && (EVP_EncryptUpdate(ctx, out, &n, in, static_cast<int>(length)) != 1 ||
                        EVP_EncryptFinal_ex(ctx, rest, &tail) != 1)) {
        result = ST_CIPHER_ENCRYPT_FAILED;
    }
    // Freed before the result is looked at, so success and failure both release the context and
    // the key material in it.
    EVP_CIPHER_CTX_free(ctx);
    return result == 1 ? 1 : fail(result);
}

int crypt_aes256_gcm_ctr_decrypt(const uint8_t* in, uint8_t* out, uint32_t length, const uint8_t* iv,
                                 const uint8_t* key) {
    if (out == nullptr || in == nullptr || iv == nullptr || key == nullptr || length == 0 ||
        length > CRYPT_DATA_MAX) {
        TVK_ERROR(0);
        return 0;
    }
    uint8_t counter[CRYPT_IV_SIZE];
    // GCM counts directly from a 12-byte IV only; from a 16-byte one it first derives a counter
    // block by GHASH under the key. Plain CTR must therefore start from the derived block, not
    // from iv.
    aes_gcm_precounter(iv, CRYPT_IV_SIZE, key, 256, counter);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return fail(ST_NO_CIPHER);
    int result = 1;
    int n = 0;
    int tail = 0;
    uint8_t rest[kBlock];
    if (EVP_DecryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, key, counter) != 1) {
        result = ST_CIPHER_SETUP_FAILED;
    } else if (EVP_DecryptUpdate(ctx, out, &n, in, static_cast<int>(length)) != 1 ||
               EVP_DecryptFinal_ex(ctx, rest, &tail) != 1) {
        // A step that fails midway may already have written some plaintext.
        secure_wipe(out, length);
        result = ST_CIPHER_DECRYPT_FAILED;
    }
    EVP_CIPHER_CTX_free(ctx);
    return result == 1 ? 1 : fail(result);
}

int crypt_aes_gcm_encrypt(uint8_t* out, const uint8_t* in, uint32_t* length, const uint8_t* iv,
                          const uint8_t* key, uint32_t key_bits, const uint8_t* aad, uint32_t aad_len) {
    // A null input is accepted with *length 0; the output is then the tag alone, covering just the
    // AAD.
    if (out == nullptr || length == nullptr || iv == nullptr || key == nullptr ||
        (in == nullptr && *length != 0) || *length > kIntMax || aad_len > kIntMax) {
        TVK_ERROR(0);
        return 0;
    }
    const EVP_CIPHER* cipher = gcm_cipher(key_bits);
    if (cipher == nullptr) {
        TVK_ERROR(ST_BAD_ARGUMENT);
        return ST_BAD_ARGUMENT;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return fail(ST_NO_CIPHER);
    const int n = static_cast<int>(*length);
    int result = crypt_gcm_setup(ctx, cipher, key, iv, 1);
    int produced = 0;
    int tail = 0;
    // AAD has to go in before the first data byte. The null output tells the library to
    // authenticate these bytes without encrypting them.
    if (result == 1 && aad != nullptr && aad_len != 0 &&
        EVP_EncryptUpdate(ctx, nullptr, &produced, aad, static_cast<int>(aad_len)) != 1) {
        result = ST_CIPHER_ENCRYPT_FAILED;
    }
    if (result == 1 && n > 0 && EVP_EncryptUpdate(ctx, out, &produced, in, n) != 1) result = ST_CIPHER_ENCRYPT_FAILED;
    // The tag exists only after the final step, which itself writes nothing in GCM. It goes to out
    // + n, so the output needs 16 bytes more than the plaintext: 100 bytes in, 116 out.
    if (result == 1 && (EVP_EncryptFinal_ex(ctx, out + n, &tail) != 1 ||
                        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, CRYPT_TAG_SIZE, out + n) != 1)) {
        result = ST_CIPHER_ENCRYPT_FAILED;
    }
    EVP_CIPHER_CTX_free(ctx);
    // On failure *length keeps the plaintext length.
    if (result != 1) return fail(result);
    *length = static_cast<uint32_t>(n) + CRYPT_TAG_SIZE;
    return 1;
}

int crypt_aes_gcm_decrypt(const uint8_t* in, uint8_t* out, uint32_t* length, const uint8_t* iv,
                          const uint8_t* key, uint32_t key_bits, const uint8_t* aad, uint32_t aad_len) {
    if (in == nullptr || out == nullptr || length == nullptr || iv == nullptr || key == nullptr ||
        *length < CRYPT_TAG_SIZE || *length > CRYPT_DATA_MAX || aad_len > kIntMax) {
        TVK_ERROR(0);
        return 0;
    }
    const EVP_CIPHER* cipher = gcm_cipher(key_bits);
    if (cipher == nullptr) {
        TVK_ERROR(ST_BAD_ARGUMENT);
        return ST_BAD_ARGUMENT;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return fail(ST_NO_CIPHER);
    const uint32_t plain = *length - CRYPT_TAG_SIZE;
    int result = crypt_gcm_setup(ctx, cipher, key, iv, 0);
    // If the setup fails, out and *length stay as they were. After it, *length shrinks even when
    // the tag is wrong, for example from 48 to 32.
    if (result == 1) {
        result = crypt_gcm_decrypt_tagged(ctx, in, out, plain, aad, aad_len);
        *length = plain;
    }
    EVP_CIPHER_CTX_free(ctx);
    return result == 1 ? 1 : fail(result);
}

int crypt_gcm_setup(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv,
                    int encrypt) {
    // The order is fixed: the control call needs a cipher to act on, and the last call passes a
    // null cipher to keep the one chosen along with the new IV length.
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, CRYPT_IV_SIZE, nullptr) != 1 ||
        EVP_CipherInit_ex(ctx, nullptr, nullptr, key, iv, encrypt) != 1) {
        return ST_CIPHER_SETUP_FAILED;
    }
    return 1;
}

int crypt_gcm_decrypt_tagged(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out, uint32_t plain,
                             const uint8_t* aad, uint32_t aad_len) {
    uint8_t tag[CRYPT_TAG_SIZE];
    // The control call wants a writable pointer while the input is const, hence the copy. The
    // input must hold plain + 16 bytes: with plain = 32 the tag is bytes 32 to 47.
    std::memcpy(tag, in + plain, sizeof tag);
    int produced = 0;
    int tail = 0;
    int result = 1;
    // The chain stops at the first failure, and its order is GCM's: AAD, ciphertext, expected tag,
    // final step. Only the final step compares tags, so until it returns 1 the bytes in out are
    // unverified.
    if (aad != nullptr && aad_len != 0 &&
        EVP_DecryptUpdate(ctx, nullptr, &produced, aad, static_cast<int>(aad_len)) != 1) {
        result = ST_CIPHER_DECRYPT_FAILED;
    } else if (plain > 0 && EVP_DecryptUpdate(ctx, out, &produced, in, static_cast<int>(plain)) != 1) {
        result = ST_CIPHER_DECRYPT_FAILED;
    } else if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, CRYPT_TAG_SIZE, tag) != 1) {
        result = ST_SET_TAG_FAILED;
    } else if (EVP_DecryptFinal_ex(ctx, out + plain, &tail) != 1) {
        // A wrong tag ends here, with the same code as a failed update.
        result = ST_CIPHER_DECRYPT_FAILED;
    }
    // Only the plaintext bytes were written: wiping the input length would run 16 bytes past
    // an output sized for the plaintext (an unsealed key block, for one).
    if (result != 1) secure_wipe(out, plain);
    return result;
}
