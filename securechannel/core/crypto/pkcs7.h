// securechannel: PKCS#7 block padding for the CBC data commands (pairing operations and
// channels). One check serves every decryption, so that no caller trusts the last byte of a
// decrypted block as a length.
#pragma once

#include <cstdint>

constexpr uint32_t PKCS7_BLOCK = 16;

// The padded length of n plaintext bytes: the next multiple of 16 above n (a whole block of
// padding when n is already a multiple).
inline uint32_t pkcs7_padded_length(uint32_t n) {
    return n + (PKCS7_BLOCK - n % PKCS7_BLOCK);
}

// Writes the padding behind the first n bytes of buffer, which has room for
// pkcs7_padded_length(n) bytes.
void pkcs7_pad(uint8_t* buffer, uint32_t n);

// 1 with the unpadded length in *unpadded when the length bytes end in valid padding: a last
// byte p of 1 to 16, p not above the length, and the last p bytes all equal to p. 0 otherwise,
// *unpadded untouched. The time taken does not depend on where the padding goes wrong, so a
// peer learns no more from a refusal than that it happened.
int pkcs7_unpad_checked(const uint8_t* data, uint32_t length, uint32_t* unpadded);
