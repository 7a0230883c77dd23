// AES-256-GCM through the host's crypto library.

#include "aead.h"

#include "algorithms.h"

#include <openssl/crypto.h>

namespace muraven::internal {

bool GcmKey::set(std::span<const uint8_t> key) {
    clear();
    if (key.size() != 32) return false;
    ctx_ = EVP_CIPHER_CTX_new();
    // The direction given here is provisional: every message sets its own with its IV.
    if (ctx_ == nullptr || EVP_CipherInit_ex(ctx_, aes_256_gcm_cipher(), nullptr, key.data(), nullptr, 1) != 1) {
        clear();
        return false;
    }
    iv_len_ = 12;  // the cipher's default
    return true;
}

void GcmKey::clear() {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
    iv_len_ = 0;
}

// Telling the library an IV length, even the one it has, makes it look the length up again on
// the next initialisation; messages mostly keep the length of the one before.
bool GcmKey::set_iv_length(size_t len) {
    if (len == iv_len_) return true;
    iv_len_ = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(len), nullptr) != 1) return false;
    iv_len_ = len;
    return true;
}

bool GcmKey::crypt(bool seal, std::span<const uint8_t> iv, std::span<const uint8_t> aad,
                   std::span<const uint8_t> in, uint8_t* out, uint8_t* tag, size_t tag_len) {
    int len = 0;
    // The IV length comes before the IV; initialising with an IV alone keeps the key schedule
    // and starts a new message, whatever the last one left behind (a failed tag included).
    bool ok = ctx_ != nullptr && !iv.empty() && tag_len >= 12 && tag_len <= 16 &&
              set_iv_length(iv.size()) &&
              EVP_CipherInit_ex(ctx_, nullptr, nullptr, nullptr, iv.data(), seal) == 1 &&
              (aad.empty() || EVP_CipherUpdate(ctx_, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1) &&
              (in.empty() || EVP_CipherUpdate(ctx_, out, &len, in.data(), static_cast<int>(in.size())) == 1) &&
              (seal || EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_len), tag) == 1) &&
              EVP_CipherFinal_ex(ctx_, out + in.size(), &len) == 1 &&
              (!seal || EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_len), tag) == 1);
    if (!ok && !in.empty()) OPENSSL_cleanse(out, in.size());
    return ok;
}

bool GcmKey::seal(std::span<const uint8_t> iv, std::span<const uint8_t> aad, std::span<const uint8_t> in,
                  uint8_t* out, std::span<uint8_t> tag) {
    return crypt(true, iv, aad, in, out, tag.data(), tag.size());
}

bool GcmKey::open(std::span<const uint8_t> iv, std::span<const uint8_t> aad, std::span<const uint8_t> in,
                  uint8_t* out, std::span<const uint8_t> tag) {
    return crypt(false, iv, aad, in, out, const_cast<uint8_t*>(tag.data()), tag.size());
}

bool gcm_seal(std::span<const uint8_t> key, std::span<const uint8_t> iv,
              std::span<const uint8_t> aad, std::span<const uint8_t> in, uint8_t* out,
              std::span<uint8_t> tag) {
    GcmKey gcm;
    gcm.set(key);  // without a context the seal fails
    return gcm.seal(iv, aad, in, out, tag);
}

bool gcm_open(std::span<const uint8_t> key, std::span<const uint8_t> iv,
              std::span<const uint8_t> aad, std::span<const uint8_t> in, uint8_t* out,
              std::span<const uint8_t> tag) {
    GcmKey gcm;
    gcm.set(key);  // without a context the open fails and wipes `out`
    return gcm.open(iv, aad, in, out, tag);
}

}  // namespace muraven::internal
