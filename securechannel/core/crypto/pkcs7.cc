// securechannel: PKCS#7 padding and its check.
#include "core/crypto/pkcs7.h"

#include <cstring>

void pkcs7_pad(uint8_t* buffer, uint32_t n) {
    const uint32_t p = PKCS7_BLOCK - n % PKCS7_BLOCK;
    std::memset(buffer + n, static_cast<int>(p), p);
}

int pkcs7_unpad_checked(const uint8_t* data, uint32_t length, uint32_t* unpadded) {
    if (data == nullptr || unpadded == nullptr || length == 0) return 0;
    const uint32_t p = data[length - 1];
    uint32_t bad = static_cast<uint32_t>(p == 0) | static_cast<uint32_t>(p > PKCS7_BLOCK) |
                   static_cast<uint32_t>(p > length);
    // Every one of the last (up to) 16 bytes is looked at, whatever p is; a byte counts when it
    // lies inside the padding.
    const uint32_t span = length < PKCS7_BLOCK ? length : PKCS7_BLOCK;
    for (uint32_t i = 0; i < span; ++i) {
        const uint32_t inside = static_cast<uint32_t>(i < p);
        bad |= inside & static_cast<uint32_t>(data[length - 1 - i] != p);
    }
    if (bad != 0) return 0;
    *unpadded = length - p;
    return 1;
}
