// One-shot AES-CMAC (RFC 4493, NIST SP 800-38B) of the TEE crypto library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The 16-byte CMAC under a 16- or 32-byte AES key; 1 on success, 0 on failure.
int AES_CMAC(uint8_t out[16], const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len);

#ifdef __cplusplus
}
#endif
