// securechannel: the application's own GHASH (4-bit table method) and the GCM pre-counter
// block. Data paths that decrypt GCM ciphertext in plain AES-CTR need the first counter block
// GCM used; with the 16-byte IVs of this application that block depends on GHASH of the IV.
#pragma once

#include <cstdint>

// One 128-bit multiple of H: the high and low 64 bits in GCM bit order.
struct ghash_entry {
    uint64_t hi;
    uint64_t lo;
};
// The 16 multiples of H by the 4-bit values.
struct ghash_table {
    ghash_entry m[16];
};

// H is given as two 64-bit halves read big-endian from the hash key block.
void ghash_table_init(ghash_table* table, uint64_t h_hi, uint64_t h_lo);
// block = block · H in GF(2^128).
void ghash_mult_h(uint8_t block[16], const ghash_table* table);

// Writes inc32(J0) for the key and a 16-byte IV: the counter block from which AES-CTR yields
// the plaintext of GCM ciphertext made with that key and IV. Any other IV length is logged
// (-222) and leaves the output untouched.
void aes_gcm_precounter(const uint8_t* iv, uint32_t iv_len, const uint8_t* key, uint32_t key_bits,
                        uint8_t out[16]);
