// securechannel: digests and MACs over the crypto library. Results: 1 success, 0 a bad
// argument, a small negative code for a failure. Output buffers are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest data a one-shot HMAC-SHA512 or a stream's last piece takes: a command's data field.
constexpr uint32_t CRYPT_DATA_MAX = 8192;

// SHA-256 (32 bytes): 1; -7; -500 for a null output (not logged).
int crypt_sha256(const uint8_t* data, uint32_t length, uint8_t* out);
// SHA-512 (64 bytes): 1; -22.
int crypt_sha512(const uint8_t* data, uint32_t length, uint8_t* out);
// HMAC-SHA256 under the first 32 bytes of key (32 bytes out): 1; -8. The _b form also drains the
// library's error queue on failure.
int crypt_hmac_sha256(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* out);
int crypt_hmac_sha256_b(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* out);
// HMAC-SHA512 (64 bytes out) under the first 32 bytes of key, zero-extended to a 64-byte key,
// which gives the same MAC: 1; 0 for more than CRYPT_DATA_MAX bytes; -8.
int crypt_hmac_sha512(const uint8_t* key, const uint8_t* data, uint32_t length, uint8_t* out);

// The callback handed to ERR_print_errors_cb: the library's error texts are dropped (they may
// describe key material), and draining the queue keeps old errors from leaking into later calls.
extern "C" int log_ssl_error(const char* text, size_t length, void* user);
// Empties the library's error queue through log_ssl_error.
void crypt_drain_errors();
