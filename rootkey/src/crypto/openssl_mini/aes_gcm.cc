/*
 * Encrypts or decrypts one whole message with AES-GCM through OpenSSL's EVP interface. Both public
 * wrappers hand their arguments and a direction to _aes_gcm, which checks them, sets up a context,
 * feeds the associated data, then the text, and ends by producing or checking the tag. GCM needs
 * exactly that order, since the tag covers the associated data before the text. The result starts
 * as an error and becomes RK_OK only after the tag step, so a failure anywhere earlier is reported
 * without further work.
 */
#include "crypto/openssl_mini/aes_gcm.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "crypto/openssl_mini/err_mark.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace {

constexpr size_t kMaxTag = 16;

// A null result is how _aes_gcm learns that the key length is not one AES has.
const EVP_CIPHER* gcm_cipher(size_t keyLength) {
    switch (keyLength) {
        case 16: return EVP_aes_128_gcm();
        case 24: return EVP_aes_192_gcm();
        case 32: return EVP_aes_256_gcm();
        default: return nullptr;
    }
}

// OpenSSL's cipher calls count in int; larger inputs are fed in pieces.
bool feed(EVP_CIPHER_CTX* context, uint8_t* output, const uint8_t* input, size_t length, int encrypt) {
    while (length > 0) {
        // Half of INT_MAX leaves room in the int counts. An input of 3221225472 bytes goes in as
        // three pieces of 1073741823 and a last one of 3; GCM works as a stream, so pieces need
        // not be whole blocks.
        int piece = length > INT_MAX / 2 ? INT_MAX / 2 : static_cast<int>(length);
        int written = 0;
        int ok = encrypt ? EVP_EncryptUpdate(context, output, &written, input, piece)
                         : EVP_DecryptUpdate(context, output, &written, input, piece);
        if (ok != 1) return false;
        // A null output marks associated data, which yields no bytes, so the pointer has to stay
        // null for the next piece.
        if (output != nullptr) output += written;
        input += piece;
        length -= static_cast<size_t>(piece);
    }
    return true;
}

}  // namespace

// The cipher context holds the expanded key; freeing it cleanses it on every path.
int _aes_gcm(const uint8_t* input, size_t inputLength, const uint8_t* key, size_t keyLength,
             const uint8_t* iv, size_t ivLength, const uint8_t* aad, size_t aadLength,
             uint8_t* output, uint8_t* tag, size_t tagLength, int direction) {
    // Declared before the first OpenSSL call, so its destructor runs after the last one on every
    // return path.
    OsslErrorMark mark;
    const EVP_CIPHER* cipher = gcm_cipher(keyLength);
    if (cipher == nullptr || key == nullptr) {
        LOG_E("_aes_gcm :: AES_set_encrypt_key failed with error : 0x%08X", 0xFFFFFFFFu);
        return RK_ERR_GCM;
    }
    // Null text or associated data is accepted when its length is 0. The IV length is bounded
    // because it is cast to int below.
    if ((input == nullptr && inputLength != 0) || (output == nullptr && inputLength != 0) ||
        iv == nullptr || ivLength == 0 || ivLength > INT_MAX || (aad == nullptr && aadLength != 0) ||
        tag == nullptr || tagLength == 0 || tagLength > kMaxTag)
        return RK_ERR_GCM;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) return RK_ERR_ALLOC;
    // Every direction other than RK_GCM_ENCRYPT decrypts.
    int encrypt = direction == RK_GCM_ENCRYPT ? 1 : 0;
    int result = RK_ERR_GCM;
    uint8_t finalOutput[kMaxTag];  // GCM's final step writes nothing, but wants somewhere to
    // The context is set up in two rounds: the cipher first, then the IV length, then key and IV.
    // OpenSSL assumes a 12-byte IV until told otherwise, so the length must be set before the IV
    // is read.
    if (EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(ivLength), nullptr) != 1 ||
        EVP_CipherInit_ex(context, nullptr, nullptr, key, iv, encrypt) != 1) {
        LOG_E("_aes_gcm :: AES_set_encrypt_key failed with error : 0x%08X", 1u);
    } else if (aadLength != 0 && !feed(context, nullptr, aad, aadLength, encrypt)) {
        LOG_E("_aes_gcm :: CRYPTO_gcm128_aad failed with error : 0x%08X", 1u);
    } else if (!feed(context, output, input, inputLength, encrypt)) {
        LOG_E("_aes_gcm :: CRYPTO_gcm128_encrypt failed with error: 0x%08X", 1u);
    } else if (encrypt) {
        int finalLength = 0;
        if (EVP_EncryptFinal_ex(context, finalOutput, &finalLength) == 1 &&
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagLength), tag) == 1)
            result = RK_OK;
    } else {
        // OpenSSL compares the expected tag with the computed one in constant time, so a
        // forged message is refused without telling how much of its tag was right.
        int finalLength = 0;
        // The expected tag has to be in the context before the final call, which does the
        // comparison.
        if (EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLength), tag) == 1 &&
            EVP_DecryptFinal_ex(context, finalOutput, &finalLength) == 1)
            result = RK_OK;
    }
    // Unauthenticated plaintext never leaves.
    if (result != RK_OK && !encrypt && inputLength != 0) OPENSSL_cleanse(output, inputLength);
    EVP_CIPHER_CTX_free(context);
    return result;
}

int aes_gcm_encrypt(const uint8_t* input, size_t inputLength, const uint8_t* key, size_t keyLength,
                    const uint8_t* iv, size_t ivLength, const uint8_t* aad, size_t aadLength,
                    uint8_t* output, uint8_t* tag, size_t tagLength) {
    return _aes_gcm(input, inputLength, key, keyLength, iv, ivLength, aad, aadLength, output, tag,
                    tagLength, RK_GCM_ENCRYPT);
}

// Here `tag` is an input, the value the message must match.
int aes_gcm_decrypt(const uint8_t* input, size_t inputLength, const uint8_t* key, size_t keyLength,
                    const uint8_t* iv, size_t ivLength, const uint8_t* aad, size_t aadLength,
                    uint8_t* output, uint8_t* tag, size_t tagLength) {
    return _aes_gcm(input, inputLength, key, keyLength, iv, ivLength, aad, aadLength, output, tag,
                    tagLength, RK_GCM_DECRYPT);
}
