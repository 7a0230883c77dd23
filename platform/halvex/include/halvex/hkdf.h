// One-shot HKDF (RFC 5869) of the TEE crypto library. Each call returns 1 on success, 0 on
// failure.
#pragma once

#include <openssl/evp.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int HKDF(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* secret,
         size_t secret_len, const uint8_t* salt, size_t salt_len, const uint8_t* info,
         size_t info_len);
// The pseudorandom key; *out_len receives its length (the digest's size; out_key must hold
// EVP_MAX_MD_SIZE bytes).
int HKDF_extract(uint8_t* out_key, size_t* out_len, const EVP_MD* digest, const uint8_t* secret,
                 size_t secret_len, const uint8_t* salt, size_t salt_len);
int HKDF_expand(uint8_t* out_key, size_t out_len, const EVP_MD* digest, const uint8_t* prk,
                size_t prk_len, const uint8_t* info, size_t info_len);

#ifdef __cplusplus
}
#endif
