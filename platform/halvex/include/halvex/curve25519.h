// Curve25519 calls of the TEE crypto library that the host's OpenSSL has only through EVP:
// X25519 key agreement (RFC 7748) and Ed25519 signatures (RFC 8032) on raw byte keys.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define X25519_PRIVATE_KEY_LEN 32
#define X25519_PUBLIC_VALUE_LEN 32
#define X25519_SHARED_KEY_LEN 32

// A new key pair from the library's random generator.
void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]);
// The public value of a private key.
void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]);
// The shared key; 1 on success, 0 on failure (including a peer value of small order, whose
// result would be all zeros).
int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32],
           const uint8_t peer_public_value[32]);

#define ED25519_PRIVATE_KEY_LEN 64  // the 32-byte seed followed by the public key
#define ED25519_PUBLIC_KEY_LEN 32
#define ED25519_SIGNATURE_LEN 64

void ED25519_keypair(uint8_t out_public_key[32], uint8_t out_private_key[64]);
void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                               const uint8_t seed[32]);
// 1 on success, 0 on failure.
int ED25519_sign(uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                 const uint8_t private_key[64]);
// 1 when the signature is valid, else 0.
int ED25519_verify(const uint8_t* message, size_t message_len, const uint8_t signature[64],
                   const uint8_t public_key[32]);

#ifdef __cplusplus
}
#endif
