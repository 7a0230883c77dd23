// Big numbers as fixed-width big-endian byte strings.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>

// Writes `number` right-aligned into `width` bytes, zero-filled in front; -2 when it needs
// more than `width` bytes, -68 when fewer bytes than expected were written.
int CRYPTO_bn_to_fixed(const BIGNUM* number, uint8_t* buffer, size_t width);

// Writes `number` big-endian in its own length into *buffer and sets *length. A null *buffer
// is allocated here (cryptoMalloc, one byte for zero) and handed over; otherwise *length must
// hold the number. RK_ERR_ALLOC, RK_ERR_BAD_ARG for a short buffer, RK_ERR_EC_POPULATE when
// fewer bytes than expected were written, after freeing and clearing a buffer allocated here.
// The caller logs that last failure, so its line keeps the caller's file and line.
int CRYPTO_bn_export(const BIGNUM* number, uint8_t** buffer, size_t* length);
