/*
 * Writes OpenSSL big numbers as big-endian bytes, either padded to a width the caller fixes or in
 * the number's own length.
 */
#include "crypto/openssl_mini/bn_fixed.h"

#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"

#include <cstring>

int CRYPTO_bn_to_fixed(const BIGNUM* number, uint8_t* buffer, size_t width) {
    if (number == nullptr || buffer == nullptr) return RK_ERR_BAD_ARG;
    size_t n = static_cast<size_t>(BN_num_bytes(number));
    if (width < n) return RK_ERR_BAD_ARG;
    // The padding goes in front: 0x0102 in a width of 4 gives 00 00 01 02. Zero has no bytes of
    // its own, so this fill is its whole result.
    std::memset(buffer, 0, width - n);
    if (n == 0) return RK_OK;
    int written = BN_bn2bin(number, buffer + (width - n));
    if (written < 0 || static_cast<size_t>(written) != n) return RK_ERR_EC_POPULATE;
    return RK_OK;
}

int CRYPTO_bn_export(const BIGNUM* number, uint8_t** buffer, size_t* length) {
    size_t needed = static_cast<size_t>(BN_num_bytes(number));
    bool allocated = false;
    if (*buffer == nullptr) {
        *buffer = static_cast<uint8_t*>(cryptoMalloc(needed != 0 ? needed : 1));
        if (*buffer == nullptr) return RK_ERR_ALLOC;
        allocated = true;
    } else if (*length < needed) {
        return RK_ERR_BAD_ARG;
    }
    int written = needed != 0 ? BN_bn2bin(number, *buffer) : 0;
    if (written < 0 || static_cast<size_t>(written) != needed) {
        // Only a buffer allocated by this call is released; one passed in stays with the caller.
        if (allocated) {
            cryptoFree(*buffer);
            *buffer = nullptr;
        }
        return RK_ERR_EC_POPULATE;
    }
    *length = needed;
    return RK_OK;
}
