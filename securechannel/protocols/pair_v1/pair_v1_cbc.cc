// securechannel: AES-128-CBC with PKCS#7 padding under a first-generation operation's key, in
// the format the companion device speaks: ciphertext only, no MAC. Kind 0 takes the operation's
// own random bytes as the IV, which never leave the application, so such ciphertext opens only
// on the same operation; kind 1 takes the caller's IV and returns the last ciphertext block, so
// that a long stream goes piece by piece, each piece chained to the previous one.
#include <tee_internal_api.h>

#include <cstring>

#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "core/base/op_record.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/cipher.h"
#include "core/crypto/pkcs7.h"
#include "protocols/pair_v1/pair_v1.h"
#include "protocols/pair_v1/pair_v1_pairing.h"

namespace {

constexpr uint32_t kBlock = 16;
constexpr uint32_t kKeySize = 16;

op_record* op_for(int32_t handle) {
    dlist_node* node = pair_v1_op_find(handle);
    return node == nullptr ? nullptr : static_cast<op_record*>(node->payload);
}

// Local copies of the key and of the IV the kind names; the caller wipes them.
void load(const op_record* op, const uint8_t* caller_iv, uint32_t kind, uint8_t* key, uint8_t* iv) {
    std::memcpy(key, op->key, kKeySize);
    std::memcpy(iv, kind == 0 ? op->random : caller_iv, kBlock);
}

}  // namespace

int32_t pair_v1_op_encrypt(int32_t handle, const uint8_t* in, uint32_t* in_len, uint8_t* out, uint32_t* out_len,
                           uint8_t* iv_and_chain, uint32_t kind) {
    if (*in_len == 0 || *out_len == 0) {
        TVK_ERROR(0);
        return 0;
    }
    const op_record* op = op_for(handle);
    if (op == nullptr) {
        TVK_ERROR(ST_NO_RECORD);
        return ST_NO_RECORD;
    }
    const uint32_t n = *in_len;
    if (n > DOP_DATA_SIZE) {
        TVK_ERROR(0);
        return 0;
    }
    // Padding always adds 1 to 16 bytes, so the largest plaintext is 8,191 bytes.
    const uint32_t m = pkcs7_padded_length(n);
    if (m > *out_len || m > DOP_DATA_SIZE) {
        TVK_ERROR(0);
        return 0;
    }
    auto* padded = static_cast<uint8_t*>(TEE_Malloc(m, 0));
    if (padded == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    std::memcpy(padded, in, n);
    pkcs7_pad(padded, n);
    uint8_t key[kKeySize];
    uint8_t iv[kBlock];
    load(op, iv_and_chain, kind, key, iv);
    int32_t result = crypt_aes_cbc_encrypt(out, padded, m, iv, key) == 1 ? 1 : ST_CBC_ENCRYPT_FAILED;
    if (result == 1) {
        *out_len = m;
        std::memcpy(iv_and_chain, out + m - kBlock, kBlock);
    } else {
        TVK_ERROR(result);
    }
    secure_wipe(padded, m);
    TEE_Free(padded);
    secure_wipe(key, sizeof key);
    secure_wipe(iv, sizeof iv);
    return result;
}

int32_t pair_v1_op_decrypt(int32_t handle, const uint8_t* in, uint32_t* in_len, uint8_t* out, uint32_t* out_len,
                           uint8_t* iv_and_chain, uint32_t kind) {
    const uint32_t n = *in_len;
    // Whole blocks only: a partial block has no plaintext, and its padding nothing to check.
    if (*out_len == 0 || n == 0 || *out_len < n || n > DOP_DATA_SIZE || n % kBlock != 0) {
        TVK_ERROR(0);
        return 0;
    }
    const op_record* op = op_for(handle);
    if (op == nullptr) {
        TVK_ERROR(ST_NULL_ARGUMENT);
        return ST_NO_RECORD;
    }
    uint8_t key[kKeySize];
    uint8_t iv[kBlock];
    load(op, iv_and_chain, kind, key, iv);
    int32_t result = crypt_aes_cbc_decrypt(in, out, n, iv, key) == 1 ? 1 : ST_CBC_DECRYPT_FAILED;
    uint32_t plain = 0;
    // A last byte that is not valid padding is refused, never taken as a length: the output is
    // wiped, so nothing of a plaintext that failed its check reaches the client.
    if (result == 1 && pkcs7_unpad_checked(out, n, &plain) != 1) result = ST_CBC_DECRYPT_FAILED;
    if (result == 1) {
        *out_len = plain;
        std::memcpy(iv_and_chain, in + n - kBlock, kBlock);
    } else {
        secure_wipe(out, n);
        TVK_ERROR(result);
    }
    secure_wipe(key, sizeof key);
    secure_wipe(iv, sizeof iv);
    return result;
}
