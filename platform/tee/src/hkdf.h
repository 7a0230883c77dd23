// HMAC-SHA256 and HKDF-SHA256 (RFC 5869), the primitives of the device's own keys.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <initializer_list>
#include <span>

namespace muraven::internal {

constexpr size_t kSha256Size = 32;

// One MAC context reused for several messages, each under a key of its own.
class HmacSha256 {
public:
    HmacSha256();
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;

    // The MAC of the concatenated `parts` under `key`.
    bool mac(std::span<const uint8_t> key, std::initializer_list<std::span<const uint8_t>> parts,
             std::span<uint8_t, kSha256Size> out);

private:
    EVP_MAC_CTX* ctx_;
};

// `out.size()` bytes (at most 255 * 32) of HKDF-SHA256 of `ikm` with `salt` and `info`.
bool hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> ikm,
                 std::span<const uint8_t> info, std::span<uint8_t> out);

}  // namespace muraven::internal
