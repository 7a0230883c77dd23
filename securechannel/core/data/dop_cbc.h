// securechannel: AES-128-CBC on channels (0x610, 0x611, 0x618, 0x619). The AES key is the
// build's TOLVENMARK_CBC_KEY, which a deployment shares with its companion devices (unset: a
// random key made once per build folder, never all zero); the IV is the first 16 bytes of the
// channel key, or the caller's. With the default IV, anyone who knows the AES key reads the
// channel key's first 16 bytes out of one encryption of a known block: these commands protect
// only while the key is secret.
#pragma once

#include <cstdint>

extern const uint8_t tvk_cbc_key[16];

// flag 0: the IV from the channel; flag 1: the caller's IV from iv_field. iv_field receives the
// last ciphertext block. Inputs of 1 to 8,191 bytes (the padded result fills at most the field).
int32_t dop_cbc_encrypt(int32_t handle, const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len,
                        uint8_t* iv_field, uint32_t flag);
// Whole blocks of 16 only; the padding must be 1 to 16 bytes equal to their count, else -211
// with the output wiped.
int32_t dop_cbc_decrypt(int32_t handle, const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len,
                        uint8_t* iv_field, uint32_t flag);
// The flag-0 operations without the 8,192-byte limit and without the chaining block: the
// encryption needs the capacity (*out_len on entry) to hold the padded length, the decryption
// the input length; otherwise 0. No command reaches them.
int32_t dop_cbc_encrypt_basic(int32_t handle, const uint8_t* in, uint32_t in_len, uint8_t* out,
                              uint32_t* out_len);
int32_t dop_cbc_decrypt_basic(int32_t handle, const uint8_t* in, uint32_t in_len, uint8_t* out,
                              uint32_t* out_len);
