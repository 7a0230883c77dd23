// AES-256-GCM with a 12-byte IV, the one authenticated cipher of the TEE's own sealing services.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace muraven::internal {

// A cipher context whose key schedule is set up once and then serves message after message,
// each started afresh with its own IV. Setting up the context costs more than sealing a short
// message, so keys that come back (a key blob opened on every request) keep one.
class GcmKey {
public:
    GcmKey() = default;
    ~GcmKey() { clear(); }
    GcmKey(const GcmKey&) = delete;
    GcmKey& operator=(const GcmKey&) = delete;

    // Sets up the context under a 32-byte key; false (and no context) when that fails.
    bool set(std::span<const uint8_t> key);
    bool ready() const { return ctx_ != nullptr; }
    // Frees the context; the library wipes the key schedule it held.
    void clear();

    // Encrypts `in` into `out` (same length) and writes tag.size() bytes of tag (12 to 16).
    bool seal(std::span<const uint8_t> iv, std::span<const uint8_t> aad, std::span<const uint8_t> in,
              uint8_t* out, std::span<uint8_t> tag);
    // Decrypts and checks the tag; on failure `out` is wiped and false returned.
    bool open(std::span<const uint8_t> iv, std::span<const uint8_t> aad, std::span<const uint8_t> in,
              uint8_t* out, std::span<const uint8_t> tag);

private:
    bool crypt(bool seal, std::span<const uint8_t> iv, std::span<const uint8_t> aad,
               std::span<const uint8_t> in, uint8_t* out, uint8_t* tag, size_t tag_len);
    bool set_iv_length(size_t len);

    EVP_CIPHER_CTX* ctx_ = nullptr;
    size_t iv_len_ = 0;  // as the context has it; 0 when unknown
};

// One message under a key used once.
bool gcm_seal(std::span<const uint8_t> key, std::span<const uint8_t> iv,
              std::span<const uint8_t> aad, std::span<const uint8_t> in, uint8_t* out,
              std::span<uint8_t> tag);
bool gcm_open(std::span<const uint8_t> key, std::span<const uint8_t> iv,
              std::span<const uint8_t> aad, std::span<const uint8_t> in, uint8_t* out,
              std::span<const uint8_t> tag);

}  // namespace muraven::internal
