// AES-256-GCM through the host's crypto library.

#include "aead.h"

#include "algorithms.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace muraven::internal {
namespace {

bool gcm(bool seal, std::span<const uint8_t> key, std::span<const uint8_t> iv,
         std::span<const uint8_t> aad, std::span<const uint8_t> in, uint8_t* out, uint8_t* tag,
         size_t tag_len) {
    if (key.size() != 32 || iv.empty() || tag_len < 12 || tag_len > 16) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = ctx && EVP_CipherInit_ex(ctx, aes_256_gcm_cipher(), nullptr, nullptr, nullptr, seal) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), iv.data(), seal) == 1 &&
              (aad.empty() || EVP_CipherUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
              (in.empty() || EVP_CipherUpdate(ctx, out, &len, in.data(), static_cast<int>(in.size())) == 1) &&
              (seal || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_len), tag) == 1) &&
              EVP_CipherFinal_ex(ctx, out + in.size(), &len) == 1 &&
              (!seal || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_len), tag) == 1);
    EVP_CIPHER_CTX_free(ctx);
    if (!ok && !in.empty()) OPENSSL_cleanse(out, in.size());
    return ok;
}

}  // namespace

bool gcm_seal(std::span<const uint8_t> key, std::span<const uint8_t> iv,
              std::span<const uint8_t> aad, std::span<const uint8_t> in, uint8_t* out,
              std::span<uint8_t> tag) {
    return gcm(true, key, iv, aad, in, out, tag.data(), tag.size());
}

bool gcm_open(std::span<const uint8_t> key, std::span<const uint8_t> iv,
              std::span<const uint8_t> aad, std::span<const uint8_t> in, uint8_t* out,
              std::span<const uint8_t> tag) {
    return gcm(false, key, iv, aad, in, out, const_cast<uint8_t*>(tag.data()), tag.size());
}

}  // namespace muraven::internal
