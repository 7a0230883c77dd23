// securechannel: the application's own AES block encryption (32-bit T-table form). Its single
// job is the GCM pre-counter block; bulk data go through the crypto library.
#pragma once

#include <cstdint>

// The expanded round keys followed by the number of rounds (10, 12 or 14): 244 bytes.
struct aes_key_schedule {
    uint32_t round_keys[60];
    uint32_t rounds;
};
static_assert(sizeof(aes_key_schedule) == 244, "the AES key schedule is 244 bytes");

// 0; -1 for a null key or schedule; -2 for a size other than 128, 192 or 256 bits.
int aes_key_expand(const uint8_t* key, uint32_t key_bits, aes_key_schedule* schedule);
// One block; input and output may be the same buffer. There is no own decryption.
void aes_encrypt_block(const uint8_t* in, uint8_t* out, const aes_key_schedule* schedule);
