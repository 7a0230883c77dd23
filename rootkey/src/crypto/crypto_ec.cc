/*
 * Wraps OpenSSL's EC_KEY: keys are created on P-256, optionally moved to another curve, then
 * generated or filled from raw numbers or an encoded point before they sign or verify. The curve
 * must be in place before key material is loaded, since points are built on the key's group.
 * Return styles differ: generate and sign give 1 or 0, verify adds -1, and the loaders and
 * exporters use RK codes or a pointer. Exported coordinates are fresh cryptoMalloc buffers that
 * the caller must free.
 */
#include "crypto/crypto_ec.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"
#include "crypto/openssl_mini/bn_fixed.h"
#include "crypto/openssl_mini/err_mark.h"

#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include <climits>

namespace {

// Reads a big-endian number into a new BIGNUM that the caller frees. OpenSSL takes the length as
// an int, hence the bound; null means bad input or no memory.
BIGNUM* read_number(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length > INT_MAX) return nullptr;
    return BN_bin2bn(bytes, static_cast<int>(length), nullptr);
}

}  // namespace

// The new key has a curve but no public point or private scalar yet.
EC_KEY* CRYPTO_EC_new() {
    OsslErrorMark mark;
    return EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
}

void CRYPTO_EC_free(EC_KEY* key) { EC_KEY_free(key); }

int CRYPTO_EC_use_curve(EC_KEY* key, int curveNid) {
    if (key == nullptr) return RK_ERR_EC_POPULATE;
    OsslErrorMark mark;
    EC_GROUP* group = EC_GROUP_new_by_curve_name(curveNid);
    // EC_KEY_set_group copies the group, so the local one is freed either way. An unknown curve
    // leaves it null, which EC_GROUP_free accepts.
    int result = group != nullptr && EC_KEY_set_group(key, group) == 1 ? RK_OK : RK_ERR_EC_POPULATE;
    EC_GROUP_free(group);
    return result;
}

// The parameters are ignored; the curve already set in the key decides what is generated. Success
// is 1, unlike RK_OK.
int CRYPTO_EC_generate(EC_KEY* key, const KeyGenParams* /*params*/) {
    if (key == nullptr) return 0;
    OsslErrorMark mark;
    return EC_KEY_generate_key(key) == 1 ? 1 : 0;
}

// Gives the largest DER signature, not the coordinate size. For P-256 that is 72 bytes: two
// integers of up to 33 bytes with 2 bytes of header each, plus 2 for the sequence. Zero reports
// failure.
size_t CRYPTO_EC_size(const EC_KEY* key) {
    if (key == nullptr) return 0;
    OsslErrorMark mark;
    int size = ECDSA_size(key);
    return size > 0 ? static_cast<size_t>(size) : 0;
}

// The digest is signed as given and its identifier is unused, so hashing is the caller's job. On
// entry *length is the capacity; it is replaced only on success, often by a smaller value because
// DER lengths vary.
int CRYPTO_EC_sign(uint32_t /*digestId*/, const uint8_t* digest, size_t digestLength,
                   uint8_t* signature, size_t* length, EC_KEY* key) {
    if (digest == nullptr || signature == nullptr || length == nullptr || key == nullptr ||
        digestLength > INT_MAX)
        return 0;
    OsslErrorMark mark;
    // ECDSA_sign writes up to ECDSA_size bytes whatever the signature turns out to be.
    if (*length < CRYPTO_EC_size(key)) return 0;
    unsigned int written = 0;
    if (ECDSA_sign(0, digest, static_cast<int>(digestLength), signature, &written, key) != 1) return 0;
    *length = written;
    return 1;
}

// Returns 1 for a valid signature, 0 for a mismatch and -1 for bad arguments or an OpenSSL error.
// Callers must compare with 1, because -1 also counts as true.
int CRYPTO_EC_verify(uint32_t /*digestId*/, const uint8_t* digest, size_t digestLength,
                     const uint8_t* signature, size_t signatureLength, EC_KEY* key) {
    if (digest == nullptr || signature == nullptr || key == nullptr || digestLength > INT_MAX ||
        signatureLength > INT_MAX)
        return -1;
    OsslErrorMark mark;
    int result = ECDSA_verify(0, digest, static_cast<int>(digestLength), signature,
                              static_cast<int>(signatureLength), key);
    return result == 1 ? 1 : (result == 0 ? 0 : -1);
}

// Fills an existing key in place; a null scalar makes it public-only. The point is set before the
// scalar is read, so an error on the scalar leaves the new point in the key.
int EC_KEY_populate_keys(EC_KEY** key, const uint8_t* x, size_t xLength, const uint8_t* y,
                         size_t yLength, const uint8_t* scalar, size_t scalarLength) {
    if (key == nullptr || *key == nullptr) {
        LOG_E("EC_KEY_populate_keys: key is NULL");
        return RK_ERR_BAD_ARG;
    }
    OsslErrorMark mark;
    EC_KEY* ec = *key;
    const EC_GROUP* group = EC_KEY_get0_group(ec);
    if (group == nullptr) {
        LOG_E("EC_KEY_populate_keys ec->group not set");
        return RK_ERR_EC_POPULATE;
    }
    EC_POINT* point = EC_POINT_new(group);
    if (point == nullptr) {
        LOG_E("EC_KEY_populate_keys ec new group failed");
        return RK_ERR_EC_POPULATE;
    }
    // Starting from failure lets the branches that only log fall through with the right code. The
    // numbers start null because the chain can stop early and the frees below accept null.
    int result = RK_ERR_EC_POPULATE;
    BIGNUM* bx = nullptr;
    BIGNUM* by = nullptr;
    BIGNUM* priv = nullptr;
    if ((bx = read_number(x, xLength)) == nullptr) {
        LOG_E("EC_KEY_populate_keys: couldn't read X");
    } else if ((by = read_number(y, yLength)) == nullptr) {
        LOG_E("EC_KEY_populate_keys: couldn't read Y");
    } else if (EC_POINT_set_affine_coordinates(group, point, bx, by, nullptr) != 1 ||
               EC_KEY_set_public_key(ec, point) != 1) {
        // OpenSSL refuses a point that is not on the curve here.
        LOG_E("EC_KEY_populate_keys: EC_POINT_set_affine_coordinates_GFp failed");
    } else if (scalar == nullptr) {
        result = RK_OK;
    } else if ((priv = read_number(scalar, scalarLength)) == nullptr) {
        LOG_E("EC_KEY_populate_keys: couldn't read private key");
    } else if (EC_KEY_set_private_key(ec, priv) == 1) {
        result = RK_OK;
    }
    BN_free(bx);
    BN_free(by);
    // The private scalar is wiped as it is freed; the public coordinates don't need that.
    BN_clear_free(priv);
    EC_POINT_free(point);
    return result;
}

int CRYPTO_EC_get_public_key(const EC_KEY* key, uint8_t** x, size_t* xLength, uint8_t** y,
                             size_t* yLength) {
    if (key == nullptr || x == nullptr || xLength == nullptr || y == nullptr || yLength == nullptr)
        return RK_ERR_BAD_ARG;
    OsslErrorMark mark;
    const EC_GROUP* group = EC_KEY_get0_group(key);
    const EC_POINT* point = EC_KEY_get0_public_key(key);
    if (group == nullptr || point == nullptr) return RK_ERR_BAD_ARG;
    BIGNUM* bx = BN_new();
    BIGNUM* by = BN_new();
    int result = RK_ERR_BAD_ARG;
    if (bx != nullptr && by != nullptr && EC_POINT_get_affine_coordinates(group, point, bx, by, nullptr) == 1) {
        size_t xl = static_cast<size_t>(BN_num_bytes(bx));
        size_t yl = static_cast<size_t>(BN_num_bytes(by));
        // BN_num_bytes leaves out leading zero bytes, so a P-256 coordinate with a zero top byte
        // counts as 31. Raising the size to the minimum makes room for padding; longer coordinates
        // keep their own length.
        if (xl < RK_EC_COORDINATE_SIZE) xl = RK_EC_COORDINATE_SIZE;
        if (yl < RK_EC_COORDINATE_SIZE) yl = RK_EC_COORDINATE_SIZE;
        uint8_t* bufX = static_cast<uint8_t*>(cryptoMalloc(xl));
        uint8_t* bufY = static_cast<uint8_t*>(cryptoMalloc(yl));
        if (bufX == nullptr || bufY == nullptr) {
            result = RK_ERR_ALLOC;
        } else if (CRYPTO_bn_to_fixed(bx, bufX, xl) != RK_OK) {
            LOG_E("CRYPTO_EC_get_public_key: wrote incomplete BIGNUM ECPoint.X");
            result = RK_ERR_EC_POPULATE;
        } else if (CRYPTO_bn_to_fixed(by, bufY, yl) != RK_OK) {
            LOG_E("CRYPTO_EC_get_public_key: wrote incomplete BIGNUM ECPoint.Y");
            result = RK_ERR_EC_POPULATE;
        } else {
            *x = bufX;
            *xLength = xl;
            *y = bufY;
            *yLength = yl;
            // The caller owns both buffers now, and clearing the locals keeps the frees below from
            // releasing them. On failure the outputs stay untouched and whatever was allocated is
            // freed.
            bufX = bufY = nullptr;
            result = RK_OK;
        }
        cryptoFree(bufX);
        cryptoFree(bufY);
    }
    BN_free(bx);
    BN_free(by);
    return result;
}

int CRYPTO_EC_get_private_key(const EC_KEY* key, uint8_t** buffer, size_t* length) {
    if (key == nullptr || buffer == nullptr || length == nullptr) return RK_ERR_BAD_ARG;
    OsslErrorMark mark;
    // The scalar still belongs to the key, so it must not be freed here.
    const BIGNUM* scalar = EC_KEY_get0_private_key(key);
    if (scalar == nullptr) return RK_ERR_BAD_ARG;
    int result = CRYPTO_bn_export(scalar, buffer, length);
    if (result == RK_ERR_EC_POPULATE) LOG_E("CRYPTO_EC_get_private_key: wrote incomplete BIGNUM ec->priv_key");
    return result;
}

// Loads an encoded public point into an existing key. It returns that same key, not a new
// reference, and moves the cursor past the encoding only on success.
EC_KEY* EC_KEY_set_public_octets(EC_KEY** key, const uint8_t** cursor, size_t length) {
    if (key == nullptr || *key == nullptr || EC_KEY_get0_group(*key) == nullptr || cursor == nullptr ||
        *cursor == nullptr || length == 0) {
        LOG_E("Wrong parameters");
        return nullptr;
    }
    OsslErrorMark mark;
    EC_KEY* ec = *key;
    const EC_GROUP* group = EC_KEY_get0_group(ec);
    EC_POINT* point = EC_POINT_new(group);
    if (point == nullptr) {
        LOG_E("Allocation error");
        return nullptr;
    }
    if (EC_POINT_oct2point(group, point, *cursor, length, nullptr) != 1 || EC_KEY_set_public_key(ec, point) != 1) {
        LOG_E("EC_POINT_oct2point error");
        EC_POINT_free(point);
        return nullptr;
    }
    EC_POINT_free(point);
    // The first byte holds the form, with the parity of Y in bit 0 for compressed points. Clearing
    // that bit turns 0x03 into 2 (compressed) and leaves 0x04 as 4 (uncompressed), so the key is
    // later encoded in the form it was read.
    EC_KEY_set_conv_form(ec, static_cast<point_conversion_form_t>((*cursor)[0] & ~1u));
    *cursor += length;
    return ec;
}
