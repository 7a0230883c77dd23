// securechannel: the six-letter comparison code that the users of two devices compare. Every
// context and pairing family turns its own digest into letters here, so both generations and
// both roles show the same letters for the same digest.
#pragma once

#include <cstdint>

constexpr uint32_t CODE_LETTERS = 6;

// Reduces the digest's first 32 bytes by the comparison modulus (bn_mod_decimal) and writes
// six letters 'A'-'Z', 'a'-'z' (no terminator). 1; -14 when the reduction gives 0 or fails.
int code_from_digest(const uint8_t* digest, char* letters);
