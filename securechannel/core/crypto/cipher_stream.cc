// securechannel: streams whose state lives in an op_record: HMAC-SHA512 and the GCM/CTR cipher
// context. A stream is active while the record's reference is set; init over an active stream
// frees the old context first; a final, or a failed cipher step, releases it.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstring>

#include "core/base/log.h"
#include "core/base/op_stream.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/cipher.h"
#include "core/crypto/digest.h"
#include "core/crypto/ghash.h"

namespace {

// Runs HMAC-SHA512, GCM and CTR over data that comes in pieces, keeping the library context in an
// op_record between calls. A stream is one init, zero or more updates and one final. A record has
// one cipher context, so encryption and decryption cannot overlap in it, but the HMAC state is a
// separate field and can run beside either. The calls here do not check a stream's direction: the
// caller must pair each init with updates and a final of the same kind.
constexpr uint32_t kMacKey = 32;
constexpr uint32_t kSha512Block = 64;
constexpr uint32_t kLenMax = INT_MAX - CRYPT_TAG_SIZE;

// Freeing a null context does nothing, and clearing the reference makes active() false, so
// releasing twice is harmless.
void release_cipher(op_record* op) {
    EVP_CIPHER_CTX_free(op->cipher_ctx);
    op->cipher_ctx = nullptr;
}

void release_hmac(HMAC_CTX** state) {
    HMAC_CTX_free(*state);
    *state = nullptr;
}

int fail(int code) {
    crypt_drain_errors();
    TVK_ERROR(code);
    return code;
}

// Refused arguments do not end a stream: the callers return from here before touching the context,
// so the call can be repeated with good ones.
int bad_argument() {
    TVK_ERROR(0);
    return 0;
}

// A fresh cipher context in the record, freeing an abandoned one. 1 or ST_NO_CIPHER.
int new_cipher(op_record* op) {
    // Released first so that the old context is not leaked, and so that the record holds null
    // rather than a stale pointer if the allocation fails.
    release_cipher(op);
    op->cipher_ctx = EVP_CIPHER_CTX_new();
    return op->cipher_ctx != nullptr ? 1 : ST_NO_CIPHER;
}

bool active(const op_record* op) {
    return op != nullptr && op->cipher_ctx != nullptr;
}

// The upper limit keeps the casts to int exact and leaves room for a tag. Zero is refused too, so
// a caller must keep back at least one byte for a final that uses this check.
bool data_ok(const void* out, const void* in, uint32_t length) {
    return out != nullptr && in != nullptr && length != 0 && length <= kLenMax;
}

}  // namespace

void op_stream_release(op_record* op) {
    if (op == nullptr) return;
    release_cipher(op);
    release_hmac(&op->hmac_state);
}

void op_record_release_stream(uint8_t* record) {
    if (record == nullptr) return;
    // The pointer is to the start of the stored record; the op_record lies OPSTORE_OP_OFFSET bytes
    // into it.
    op_stream_release(reinterpret_cast<op_record*>(record + OPSTORE_OP_OFFSET));
}

// ---- HMAC-SHA512 ----------------------------------------------------------------------------

int crypt_hmac_sha512_init(HMAC_CTX** state, const uint8_t* key, const uint8_t* data, uint32_t length) {
    if (state == nullptr || key == nullptr || data == nullptr || length == 0 || length > kLenMax) {
        return bad_argument();
    }
    release_hmac(state);
    // Exactly 32 bytes are read from key and the rest stays zero. HMAC itself pads short keys with
    // zeros, so the extension does not change the MAC.
    uint8_t block_key[kSha512Block] = {};
    std::memcpy(block_key, key, kMacKey);
    HMAC_CTX* ctx = HMAC_CTX_new();
    bool ok = ctx != nullptr && HMAC_Init_ex(ctx, block_key, kSha512Block, EVP_sha512(), nullptr) == 1 &&
              HMAC_Update(ctx, data, length) == 1;
    // Wiped before the result is tested, so the key copy is gone on both paths.
    secure_wipe(block_key, sizeof block_key);
    if (!ok) {
        // The context was not yet stored, so it must be freed here; *state is still null from the
        // release above.
        HMAC_CTX_free(ctx);
        return fail(ST_MAC_FAILED);
    }
    *state = ctx;
    return 1;
}

int crypt_hmac_sha512_update(HMAC_CTX** state, const uint8_t* data, uint32_t length) {
    if (state == nullptr || *state == nullptr || data == nullptr || length == 0 || length > kLenMax) {
        return bad_argument();
    }
    // Unlike a failed cipher update, this keeps the state; a final, a new init or
    // op_stream_release frees it.
    if (HMAC_Update(*state, data, length) != 1) return fail(ST_MAC_FAILED);
    return 1;
}

int crypt_hmac_sha512_final(HMAC_CTX** state, const uint8_t* data, uint32_t length, uint8_t* out) {
    if (state == nullptr || *state == nullptr || data == nullptr || out == nullptr || length == 0 ||
        length > CRYPT_DATA_MAX) {
        return bad_argument();
    }
    unsigned int out_len = 0;
    // The output must have room for the 64 bytes of a SHA-512 MAC. The outcome is kept in ok so
    // that the state can be released before it is reported.
    bool ok = HMAC_Update(*state, data, length) == 1 && HMAC_Final(*state, out, &out_len) == 1;
    release_hmac(state);
    return ok ? 1 : fail(ST_MAC_FAILED);
}

// ---- GCM encryption ---------------------------------------------------------------------------

int crypt_gcm_stream_encrypt_init(op_record* op, const uint8_t* iv, const uint8_t* key, const uint8_t* aad,
                                  uint32_t aad_len) {
    if (op == nullptr || iv == nullptr || key == nullptr || aad_len > kLenMax) return bad_argument();
    int result = new_cipher(op);
    if (result != 1) return fail(result);
    EVP_CIPHER_CTX* ctx = op->cipher_ctx;
    int n = 0;
    result = crypt_gcm_setup(ctx, EVP_aes_256_gcm(), key, iv, 1);
    // The AAD is taken here because it must precede all data and no later call accepts any.
    if (result == 1 && aad != nullptr && aad_len != 0 &&
        EVP_EncryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(aad_len)) != 1) {
        result = ST_CIPHER_ENCRYPT_FAILED;
    }
    if (result != 1) {
        release_cipher(op);
        return fail(result);
    }
    return 1;
}

int crypt_gcm_stream_encrypt_update(op_record* op, uint8_t* out, const uint8_t* in, uint32_t length) {
    if (!active(op) || !data_ok(out, in, length)) return bad_argument();
    int n = 0;
    // GCM gives one output byte for each input byte at once, so pieces need not be multiples of
    // 16: 5 bytes and then 20 encrypt just as 25 would.
    if (EVP_EncryptUpdate(op->cipher_ctx, out, &n, in, static_cast<int>(length)) != 1) {
        secure_wipe(out, length);
        // One failure ends the stream; further updates are refused with 0 until a new init.
        release_cipher(op);
        return fail(ST_CIPHER_ENCRYPT_FAILED);
    }
    return 1;
}

namespace {

// The last piece of an encryption; with_tag writes the tag after the ciphertext.
int encrypt_last(op_record* op, uint8_t* out, const uint8_t* in, uint32_t length, bool with_tag) {
    if (!active(op) || !data_ok(out, in, length)) return bad_argument();
    EVP_CIPHER_CTX* ctx = op->cipher_ctx;
    int n = 0;
    int tail = 0;
    int result = 1;
    // The final step writes nothing in GCM, so the tag can go to out + length. With a tag the
    // output needs length + 16 bytes; without one, length is enough.
    if (EVP_EncryptUpdate(ctx, out, &n, in, static_cast<int>(length)) != 1 ||
        EVP_EncryptFinal_ex(ctx, out + length, &tail) != 1 ||
        (with_tag && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, CRYPT_TAG_SIZE, out + length) != 1)) {
        secure_wipe(out, length);
        result = ST_CIPHER_ENCRYPT_FAILED;
    }
    // After an untagged end the tag is lost with the context and cannot be fetched later.
    release_cipher(op);
    return result == 1 ? 1 : fail(result);
}

}  // namespace

int crypt_gcm_stream_encrypt_final_untagged(op_record* op, uint8_t* out, const uint8_t* in, uint32_t length) {
    return encrypt_last(op, out, in, length, false);
}

int crypt_gcm_stream_encrypt_final(op_record* op, uint8_t* out, const uint8_t* in, uint32_t length) {
    return encrypt_last(op, out, in, length, true);
}

// ---- Decryption -------------------------------------------------------------------------------

int crypt_stream_decrypt_init(op_record* op, uint32_t mode, const uint8_t* iv, const uint8_t* key,
                              const uint8_t* aad, uint32_t aad_len) {
    if (op == nullptr || iv == nullptr || key == nullptr || aad_len > kLenMax) return bad_argument();
    const EVP_CIPHER* cipher = nullptr;
    uint32_t key_bits = 0;
    bool ctr = false;
    // The mode is settled before new_cipher runs, so an unknown one leaves a stream already in the
    // record alone.
    switch (mode) {
        case CRYPT_MODE_CTR256_FROM_GCM:
            cipher = EVP_aes_256_ctr();
            key_bits = 256;
            ctr = true;
            break;
        case CRYPT_MODE_CTR128_FROM_GCM:
            cipher = EVP_aes_128_ctr();
            key_bits = 128;
            ctr = true;
            break;
        case CRYPT_MODE_GCM256:
            cipher = EVP_aes_256_gcm();
            key_bits = 256;
            break;
        case CRYPT_MODE_GCM128:
            cipher = EVP_aes_128_gcm();
            key_bits = 128;
            break;
        default:
            TVK_ERROR(ST_BAD_ARGUMENT);
            return ST_BAD_ARGUMENT;
    }
    int result = new_cipher(op);
    if (result != 1) return fail(result);
    EVP_CIPHER_CTX* ctx = op->cipher_ctx;
    int n = 0;
    if (ctr) {
        uint8_t counter[CRYPT_IV_SIZE];
        // Here key_bits also fixes how much of key is used: 32 bytes for CTR256, 16 for CTR128.
        aes_gcm_precounter(iv, CRYPT_IV_SIZE, key, key_bits, counter);
        if (EVP_DecryptInit_ex(ctx, cipher, nullptr, key, counter) != 1) result = ST_CIPHER_SETUP_FAILED;
    } else {
        result = crypt_gcm_setup(ctx, cipher, key, iv, 0);
    }
    if (result == 1 && aad != nullptr && aad_len != 0 &&
        EVP_DecryptUpdate(ctx, nullptr, &n, aad, static_cast<int>(aad_len)) != 1) {
        result = ST_CIPHER_ENCRYPT_FAILED;
    }
    if (result != 1) {
        release_cipher(op);
        return fail(result);
    }
    return 1;
}

// In the GCM modes this hands out plaintext before any tag is checked. The verdict comes only from
// crypt_stream_decrypt_final, so callers must not act on these bytes until it returns 1.
int crypt_stream_decrypt_update(op_record* op, const uint8_t* in, uint8_t* out, uint32_t length) {
    if (!active(op) || !data_ok(out, in, length)) return bad_argument();
    int n = 0;
    if (EVP_DecryptUpdate(op->cipher_ctx, out, &n, in, static_cast<int>(length)) != 1) {
        release_cipher(op);
        return fail(ST_CIPHER_DECRYPT_FAILED);
    }
    return 1;
}

// Meant for the CTR modes: a GCM context that was never given a tag fails its final step, and the
// output is wiped.
int crypt_stream_decrypt_final_untagged(op_record* op, const uint8_t* in, uint8_t* out, uint32_t length) {
    if (!active(op) || !data_ok(out, in, length)) return bad_argument();
    int n = 0;
    int tail = 0;
    int result = 1;
    if (EVP_DecryptUpdate(op->cipher_ctx, out, &n, in, static_cast<int>(length)) != 1 ||
        EVP_DecryptFinal_ex(op->cipher_ctx, out + length, &tail) != 1) {
        secure_wipe(out, length);
        result = ST_CIPHER_DECRYPT_FAILED;
    }
    release_cipher(op);
    return result == 1 ? 1 : fail(result);
}

int crypt_stream_decrypt_final(op_record* op, const uint8_t* in, uint8_t* out, uint32_t length) {
    if (!active(op) || in == nullptr || out == nullptr || length < CRYPT_TAG_SIZE || length > kLenMax) {
        return bad_argument();
    }
    // The whole tag must be in this last piece: 20 bytes are 4 of ciphertext and 16 of tag, and a
    // bare tag of 16 is accepted. The AAD is null because init already took it. A failure wipes
    // this piece only; plaintext from earlier updates is the caller's to discard.
    const int result =
        crypt_gcm_decrypt_tagged(op->cipher_ctx, in, out, length - CRYPT_TAG_SIZE, nullptr, 0);
    release_cipher(op);
    return result == 1 ? 1 : fail(result);
}
