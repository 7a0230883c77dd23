// Digest and cipher operations (SHA family, MD5, AES-ECB and AES-CBC with or without padding),
// carried out by the host's crypto library.

#include "objects.h"

#include <teeq_ext.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>
#include <vector>

// Runs digests and AES ciphers behind one handle that owns either an EVP digest context or an EVP
// cipher context, the other pointer staying null; the functions use that null to refuse the wrong
// kind of operation. A digest is ready once allocated and restarts itself after each final. A
// cipher needs TEE_SetOperationKey, then TEE_CipherInit, then updates and a final; the final ends
// the message but keeps the key, so the next message needs only TEE_CipherInit. Output sizes are
// checked before input reaches the cipher, so a call refused for a short buffer can be repeated.
struct __TEE_OperationHandle {
    uint32_t algorithm;
    uint32_t mode;
    uint32_t max_key_bits;
    EVP_MD_CTX* md = nullptr;
    EVP_CIPHER_CTX* cipher = nullptr;
    std::vector<uint8_t> key;
    bool started = false;      // CipherInit ran since the last final step
    uint32_t buffered = 0;     // input bytes the cipher holds back (below one block)
};

namespace {

constexpr uint32_t kBlock = 16;

const EVP_MD* digest_of(uint32_t algorithm) {
    switch (algorithm) {
        case TEE_ALG_MD5: return EVP_md5();
        case TEE_ALG_SHA1: return EVP_sha1();
        case TEE_ALG_SHA224: return EVP_sha224();
        case TEE_ALG_SHA256: return EVP_sha256();
        case TEE_ALG_SHA384: return EVP_sha384();
        case TEE_ALG_SHA512: return EVP_sha512();
        default: return nullptr;
    }
}

bool is_cipher(uint32_t algorithm) {
    return algorithm == TEE_ALG_AES_ECB_NOPAD || algorithm == TEE_ALG_AES_CBC_NOPAD ||
           algorithm == TEEQ_ALG_AES_CBC_PAD;
}

bool padded(const TEE_OperationHandle op) { return op->algorithm == TEEQ_ALG_AES_CBC_PAD; }

// The variant follows the length of the key actually set, not max_key_bits: a 16-byte key on a
// 256-bit operation runs AES-128. Whatever is not ECB is taken as CBC, so callers pass only
// algorithms that is_cipher accepts.
const EVP_CIPHER* cipher_of(uint32_t algorithm, size_t key_bytes) {
    bool ecb = algorithm == TEE_ALG_AES_ECB_NOPAD;
    switch (key_bytes) {
        case 16: return ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
        case 24: return ecb ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
        case 32: return ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
        default: return nullptr;
    }
}

void digest_restart(TEE_OperationHandle op) {
    EVP_DigestInit_ex(op->md, digest_of(op->algorithm), nullptr);
}

// Largest output an update of `len` more bytes can produce.
uint32_t update_bound(const TEE_OperationHandle op, uint32_t len) {
    uint64_t total = static_cast<uint64_t>(op->buffered) + len;
    return static_cast<uint32_t>(total - total % kBlock);
}

// The arguments every cipher step needs, on an operation that CipherInit started.
TEE_Result check_cipher_call(const TEE_OperationHandle op, const void* src, uint32_t src_len,
                             const uint32_t* dest_len) {
    // A digest operation has no cipher context and fails here as a bad parameter, while a cipher
    // that still needs TEE_CipherInit gets TEE_ERROR_BAD_STATE.
    if (op == TEE_HANDLE_NULL || op->cipher == nullptr || dest_len == nullptr || (src == nullptr && src_len != 0))
        return TEE_ERROR_BAD_PARAMETERS;
    return op->started ? TEE_SUCCESS : TEE_ERROR_BAD_STATE;
}

// False, with the size needed in *dest_len, when the output cannot take `bound` bytes.
bool output_fits(const void* dest, uint32_t* dest_len, uint64_t bound) {
    // A null destination is accepted when nothing is to be written, as when an update only adds to
    // a partial block.
    if (*dest_len >= bound && (dest != nullptr || bound == 0)) return true;
    *dest_len = static_cast<uint32_t>(bound);
    return false;
}

TEE_Result cipher_update(TEE_OperationHandle op, const void* src, uint32_t len, uint8_t* dest,
                         uint32_t* dest_len) {
    // Stays 0 when the input is empty, so the reported length is right although the cipher is not
    // called.
    int out = 0;
    if (len != 0 && EVP_CipherUpdate(op->cipher, dest, &out, static_cast<const uint8_t*>(src),
                                     static_cast<int>(len)) != 1)
        return TEE_ERROR_GENERIC;
    // The sum is taken in 64 bits so that a large len cannot wrap it. With 10 bytes buffered and
    // 25 more, 35 % 16 leaves 3.
    op->buffered = static_cast<uint32_t>((static_cast<uint64_t>(op->buffered) + len) % kBlock);
    *dest_len = static_cast<uint32_t>(out);
    return TEE_SUCCESS;
}

}  // namespace

extern "C" {

TEE_Result TEE_AllocateOperation(TEE_OperationHandle* operation, uint32_t algorithm,
                                 uint32_t mode, uint32_t maxKeySize) {
    if (operation == nullptr) return TEE_ERROR_BAD_PARAMETERS;
    *operation = TEE_HANDLE_NULL;
    bool digest = digest_of(algorithm) != nullptr;
    // For digests only the mode is checked; maxKeySize is stored but has no effect on them.
    if (digest && mode != TEE_MODE_DIGEST) return TEE_ERROR_NOT_SUPPORTED;
    if (is_cipher(algorithm) && ((mode != TEE_MODE_ENCRYPT && mode != TEE_MODE_DECRYPT) ||
                                 (maxKeySize != 128 && maxKeySize != 192 && maxKeySize != 256)))
        return TEE_ERROR_NOT_SUPPORTED;
    if (!digest && !is_cipher(algorithm)) return TEE_ERROR_NOT_SUPPORTED;

    auto* op = new (std::nothrow) __TEE_OperationHandle;
    if (op != nullptr) *op = __TEE_OperationHandle{algorithm, mode, maxKeySize, nullptr, nullptr, {}, false, 0};
    if (op == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
    op->md = digest ? EVP_MD_CTX_new() : nullptr;
    op->cipher = digest ? nullptr : EVP_CIPHER_CTX_new();
    // TEE_FreeOperation copes with a half-built operation, since the EVP free functions accept
    // null.
    if ((digest && op->md == nullptr) || (!digest && op->cipher == nullptr)) {
        TEE_FreeOperation(op);
        return TEE_ERROR_OUT_OF_MEMORY;
    }
    if (digest) digest_restart(op);
    *operation = op;
    return TEE_SUCCESS;
}

void TEE_FreeOperation(TEE_OperationHandle operation) {
    if (operation == TEE_HANDLE_NULL) return;
    EVP_MD_CTX_free(operation->md);
    EVP_CIPHER_CTX_free(operation->cipher);
    if (!operation->key.empty()) OPENSSL_cleanse(operation->key.data(), operation->key.size());
    delete operation;
}

void TEE_ResetOperation(TEE_OperationHandle operation) {
    if (operation == TEE_HANDLE_NULL) return;
    if (operation->md) digest_restart(operation);
    // This drops the cipher's state but not operation->key, so TEE_CipherInit can follow without
    // setting the key again.
    if (operation->cipher) EVP_CIPHER_CTX_reset(operation->cipher);
    operation->started = false;
    operation->buffered = 0;
}

TEE_Result TEE_SetOperationKey(TEE_OperationHandle operation, TEE_ObjectHandle key) {
    if (operation == TEE_HANDLE_NULL || operation->cipher == nullptr) return TEE_ERROR_BAD_PARAMETERS;
    // The old key is wiped before the new one is checked. A rejected key therefore leaves the
    // operation with none, and TEE_CipherInit would panic.
    if (!operation->key.empty()) OPENSSL_cleanse(operation->key.data(), operation->key.size());
    operation->key.clear();
    operation->started = false;
    if (key == TEE_HANDLE_NULL) return TEE_SUCCESS;
    if (key->type != TEE_TYPE_AES || !key->initialized ||
        key->secret().size() * 8 > operation->max_key_bits)
        return TEE_ERROR_BAD_PARAMETERS;
    operation->key.assign(key->secret().begin(), key->secret().end());
    return TEE_SUCCESS;
}

void TEE_DigestUpdate(TEE_OperationHandle operation, const void* chunk, uint32_t chunkSize) {
    // There is no result to return, so misuse ends in a panic instead of an error code.
    if (operation == TEE_HANDLE_NULL || operation->md == nullptr) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
    if (chunkSize != 0) EVP_DigestUpdate(operation->md, chunk, chunkSize);
}

TEE_Result TEE_DigestDoFinal(TEE_OperationHandle operation, const void* chunk, uint32_t chunkLen,
                             void* hash, uint32_t* hashLen) {
    if (operation == TEE_HANDLE_NULL || operation->md == nullptr || hashLen == nullptr)
        return TEE_ERROR_BAD_PARAMETERS;
    uint32_t size = static_cast<uint32_t>(EVP_MD_get_size(digest_of(operation->algorithm)));
    // Checked before the last chunk is absorbed, so the caller can repeat the call with the same
    // chunk. SHA-256 with room for 20 bytes reports 32 and leaves the digest unchanged.
    if (hash == nullptr || *hashLen < size) {
        *hashLen = size;
        return TEE_ERROR_SHORT_BUFFER;
    }
    if (chunkLen != 0) EVP_DigestUpdate(operation->md, chunk, chunkLen);
    unsigned int out = 0;
    EVP_DigestFinal_ex(operation->md, static_cast<uint8_t*>(hash), &out);
    *hashLen = out;
    digest_restart(operation);
    return TEE_SUCCESS;
}

void TEE_CipherInit(TEE_OperationHandle operation, const void* IV, uint32_t IVLen) {
    if (operation == TEE_HANDLE_NULL || operation->cipher == nullptr || operation->key.empty())
        TEE_Panic(TEE_ERROR_BAD_STATE);
    bool needs_iv = operation->algorithm != TEE_ALG_AES_ECB_NOPAD;
    // CBC needs an IV of exactly one block; for ECB the IV arguments are ignored.
    if (needs_iv && (IV == nullptr || IVLen != kBlock)) TEE_Panic(TEE_ERROR_BAD_PARAMETERS);
    EVP_CIPHER_CTX_reset(operation->cipher);
    if (EVP_CipherInit_ex(operation->cipher, cipher_of(operation->algorithm, operation->key.size()),
                          nullptr, operation->key.data(),
                          needs_iv ? static_cast<const uint8_t*>(IV) : nullptr,
                          operation->mode == TEE_MODE_ENCRYPT ? 1 : 0) != 1)
        TEE_Panic(TEE_ERROR_GENERIC);
    // EVP contexts pad by default, so the algorithms without padding must switch it off after each
    // init.
    EVP_CIPHER_CTX_set_padding(operation->cipher, padded(operation) ? 1 : 0);
    operation->started = true;
    operation->buffered = 0;
}

TEE_Result TEE_CipherUpdate(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                            void* destData, uint32_t* destLen) {
    if (TEE_Result r = check_cipher_call(operation, srcData, srcLen, destLen); r != TEE_SUCCESS) return r;
    if (!output_fits(destData, destLen, update_bound(operation, srcLen))) return TEE_ERROR_SHORT_BUFFER;
    return cipher_update(operation, srcData, srcLen, static_cast<uint8_t*>(destData), destLen);
}

TEE_Result TEE_CipherDoFinal(TEE_OperationHandle operation, const void* srcData, uint32_t srcLen,
                             void* destData, uint32_t* destLen) {
    if (TEE_Result r = check_cipher_call(operation, srcData, srcLen, destLen); r != TEE_SUCCESS) return r;
    uint64_t total = static_cast<uint64_t>(operation->buffered) + srcLen;
    bool pad_out = padded(operation) && operation->mode == TEE_MODE_ENCRYPT;
    // Only padded encryption can complete a partial block. Otherwise 10 buffered bytes plus 5 are
    // refused and plus 6 are accepted; after a refusal the operation is still started and its
    // buffered input kept.
    if (!pad_out && total % kBlock != 0) return TEE_ERROR_BAD_PARAMETERS;
    // Padding adds between 1 and 16 bytes: a total of 20 gives 20 - 4 + 16 = 32, and a total of 32
    // gives 48, a whole extra block.
    uint64_t bound = pad_out ? total - total % kBlock + kBlock : total;
    if (!output_fits(destData, destLen, bound)) return TEE_ERROR_SHORT_BUFFER;
    auto* out = static_cast<uint8_t*>(destData);
    uint32_t written = 0;
    TEE_Result r = cipher_update(operation, srcData, srcLen, out, &written);
    int last = 0;
    // The final block goes right behind what the update wrote. On padded decryption, wrong padding
    // surfaces here as TEE_ERROR_BAD_FORMAT.
    if (r == TEE_SUCCESS && EVP_CipherFinal_ex(operation->cipher, out + written, &last) != 1)
        r = padded(operation) ? TEE_ERROR_BAD_FORMAT : TEE_ERROR_GENERIC;
    // Cleared before the result is examined, so a failed final also requires a new TEE_CipherInit.
    operation->started = false;
    operation->buffered = 0;
    if (r != TEE_SUCCESS) return r;
    *destLen = written + static_cast<uint32_t>(last);
    return TEE_SUCCESS;
}

}  // extern "C"
