// AES-256-GCM with a 12-byte IV, the one authenticated cipher of the TEE's own sealing services.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace muraven::internal {

// Encrypts `in` into `out` (same length) and writes tag.size() bytes of tag (12 to 16).
bool gcm_seal(std::span<const uint8_t> key, std::span<const uint8_t> iv,
              std::span<const uint8_t> aad, std::span<const uint8_t> in, uint8_t* out,
              std::span<uint8_t> tag);
// Decrypts and checks the tag; on failure `out` is wiped and false returned.
bool gcm_open(std::span<const uint8_t> key, std::span<const uint8_t> iv,
              std::span<const uint8_t> aad, std::span<const uint8_t> in, uint8_t* out,
              std::span<const uint8_t> tag);

}  // namespace muraven::internal
