// Big numbers as fixed-width big-endian byte strings.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>

// Writes `number` right-aligned into `width` bytes, zero-filled in front; -2 when it needs
// more than `width` bytes, -68 when fewer bytes than expected were written.
int CRYPTO_bn_to_fixed(const BIGNUM* number, uint8_t* buffer, size_t width);
