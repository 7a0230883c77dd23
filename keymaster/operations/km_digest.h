// Keymaster digests as library digest descriptions.
#pragma once

#include <openssl/types.h>

#include <cstdint>

// 1 MD5, 2 SHA-1, 3 SHA-224, 4 SHA-256, 5 SHA-384, 6 SHA-512; none (logged) for any other.
const EVP_MD* get_evp_md(uint32_t digest);
// The digest's output size in bits, 0 when there is none.
uint32_t get_md_size_bits(uint32_t digest);
