// securechannel: derivations from an established agreement (link key, comparison-code digests,
// binding value), the comparison-code reduction and the identity checksums in the log.
// Identities enter as text up to their first zero byte, at most 128 bytes.
#pragma once

#include <cstdint>

#include "core/base/auth_ctx.h"

// The comparison modulus, an 11-digit decimal number both devices of a pairing must share.
// A build setting (TOLVENMARK_CODE_MODULUS); the default is the largest 11-digit prime.
extern const char tvk_code_modulus[];

// First generation: 16 random bytes into kb_salt, then the link key = PBKDF2-HMAC-SHA256 of the
// first 32 bytes of the shared secret over Tc || Ts || IDc || IDs, 1000 iterations.
// 1; -1 no memory; -2 random bytes; -11 PBKDF2.
int kdf_v1_link_key(auth_ctx* ctx);
// 32 bytes of PBKDF2-HMAC-SHA256 with a 32-byte password and 1000 iterations. 1; 0; -11.
int kdf_v1_pbkdf2(const uint8_t* password, const uint8_t* salt, uint32_t salt_len, uint8_t* out);
// SHA-256 over Z (32) || Ts || Tc || IDs || IDc into 32 bytes. 1; -1; -7.
int kdf_v1_code_digest(auth_ctx* ctx, uint8_t* out);
// SHA-512 over Z (66) || IDs || IDc into 64 bytes. 1; -1; -22.
int kdf_v2_code_digest(auth_ctx* ctx, uint8_t* out);
// binding = HMAC-SHA256 under Z[0..31] over Z (66) || Ps || Pc || IDc || IDs. 1; -1; -11.
int kdf_v2_binding(auth_ctx* ctx);

// The first 32 bytes of value, big-endian, modulo the decimal modulus; the remainder's minimal
// big-endian bytes are placed at the start of 8 zero bytes, which are read little-endian.
// (Both devices compute it this way, so the codes they show agree.) 0 on any failure.
uint64_t bn_mod_decimal(const uint8_t* value, const char* modulus);

// Logs the CRC-32 of each identity (with its terminating zero byte), client first.
void log_identity_crcs(const char* server_identity, const char* client_identity);
