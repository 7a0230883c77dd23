/*
 * Answers requests about a sealed device-root-key blob without changing it. The three working
 * commands open the blob with getDeviceRootKey into stack buffers, wipe the private key, and
 * return something drawn from the certificate. They differ in what they check first:
 * verifyDeviceRootKey checks the certificate under the authority and then the key pair,
 * readDrkCertificateUID checks the authority alone, and getDrkCertificate checks neither. In the
 * two readers *outputLength brings the capacity in and, on success, takes the length written out.
 */
#include "skm/drk/drk_commands.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "crypto/x509/cert_attrs.h"
#include "crypto/x509/cert_verify.h"
#include "skm/drk/drk_blob.h"

#include <cstring>

namespace {

// The readers keep smaller copies than verification does: a longer certificate is refused.
constexpr size_t kReaderKeyCapacity = 1300;
constexpr size_t kReaderCertCapacity = 1500;

int verifyKeyPair(const uint8_t* cert, size_t certLength, const uint8_t* key, size_t keyLength) {
    LOG_I("%s start...", "verifyKeyPair");
    // Starts as null so that KEY_free below, which runs on success and failure alike, never gets
    // an indeterminate pointer.
    KEY* pair = nullptr;
    ParsedCert parsed;
    int result = populateKeyExt(cert, certLength, key, keyLength, &pair, &parsed);
    if (result != RK_OK) {
        LOG_E("Failed to populate key with error %d.", result);
    } else if ((result = KEY_checkKeyPair(pair)) != RK_OK) {
        LOG_E("Failed to check key pair with error %d.", result);
    }
    KEY_free(pair);
    LOG_I("%s end...", "verifyKeyPair");
    return result;
}

}  // namespace

int verifyDeviceRootKey(const uint8_t* blob, size_t blobLength, uint8_t* output, size_t* outputLength) {
    LOG_I("%s start...", "verifyDeviceRootKey");
    if (blob == nullptr || output == nullptr || outputLength == nullptr) {
        LOG_E("%s : Invalid argument.", "verifyDeviceRootKey");
        return RK_ERR_INVALID_ARGUMENT;
    }
    uint8_t key[DRK_PART_MAX];
    uint8_t cert[DRK_PART_MAX];
    size_t keyLength = sizeof key;
    size_t certLength = sizeof cert;
    int result = getDeviceRootKey(blob, blobLength, key, &keyLength, cert, &certLength);
    // Each step runs while result is still RK_OK, so the first failure's code is the one returned
    // and control still falls through to the wipe.
    if (result == RK_OK && (result = verifyCertificateWithCA(cert, certLength, nullptr)) != RK_OK) {
        LOG_E("Failed to verify DRK cert with error %d.", result);
    }
    // The authority check covers the certificate alone; this step ties the private key in the blob
    // to the certificate's public key.
    if (result == RK_OK && (result = verifyKeyPair(cert, certLength, key, keyLength)) != RK_OK) {
        LOG_E("Failed to verify DRK key pair with error %d.", result);
    }
    if (result == RK_OK && (result = getCertUidDcTlv(cert, certLength, output, outputLength)) != RK_OK) {
        LOG_E("Failed to parseCert with error %d : ", result);
    }
    // A plain memset on a buffer about to go out of scope may be dropped as a dead store;
    // explicit_bzero is not.
    explicit_bzero(key, sizeof key);
    LOG_I("%s end...", "verifyDeviceRootKey");
    return result;
}

// On success strnlen turns the capacity in *outputLength into the length of the text: a
// 20-character UID in a 64-byte buffer gives 20. The scan stops at the capacity, so a text that
// fills the buffer gives the capacity itself.
int readDrkCertificateUID(uint8_t* output, size_t* outputLength, const uint8_t* blob, size_t blobLength) {
    LOG_I("%s start...", "readDrkCertificateUID");
    if (blob == nullptr || output == nullptr || outputLength == nullptr) {
        LOG_E("%s : Invalid argument.", "readDrkCertificateUID");
        return RK_ERR_INVALID_ARGUMENT;
    }
    uint8_t key[kReaderKeyCapacity];
    uint8_t cert[kReaderCertCapacity];
    size_t keyLength = sizeof key;
    size_t certLength = sizeof cert;
    int result = getDeviceRootKey(blob, blobLength, key, &keyLength, cert, &certLength);
    explicit_bzero(key, sizeof key);  // only the certificate is read here
    if (result != RK_OK) {
        LOG_E("Failed to get device root key with error %d.", result);
    } else if ((result = verifyCertificateWithCA(cert, certLength, nullptr)) != RK_OK) {
        LOG_E("Failed to verifyCertificateWithCA with error %d : ", result);
    } else if ((result = getCertUid(cert, certLength, reinterpret_cast<char*>(output), *outputLength)) ==
               RK_OK) {
        *outputLength = strnlen(reinterpret_cast<const char*>(output), *outputLength);
    }
    LOG_I("%s end...", "readDrkCertificateUID");
    return result;
}

// The capacity is compared before the copy: a 1000-byte buffer for a 1200-byte certificate gives
// RK_ERR_LENGTH with output untouched and *outputLength unchanged, while an exact fit passes.
int getDrkCertificate(uint8_t* output, size_t* outputLength, const uint8_t* blob, size_t blobLength) {
    LOG_I("%s start...", "getDrkCertificate");
    if (blob == nullptr || output == nullptr || outputLength == nullptr) {
        LOG_E("%s : Invalid argument.", "getDrkCertificate");
        return RK_ERR_INVALID_ARGUMENT;
    }
    uint8_t key[kReaderKeyCapacity];
    uint8_t cert[kReaderCertCapacity];
    size_t keyLength = sizeof key;
    size_t certLength = sizeof cert;
    int result = getDeviceRootKey(blob, blobLength, key, &keyLength, cert, &certLength);
    // Wiped before result is looked at, so the failure paths are covered too.
    explicit_bzero(key, sizeof key);
    if (result != RK_OK) {
        LOG_E("Failed to get device root key with error %d.", result);
    } else if (*outputLength < certLength) {
        LOG_E("Buffer is too small. %d %d.", static_cast<int>(*outputLength), static_cast<int>(certLength));
        result = RK_ERR_LENGTH;
    } else {
        std::memcpy(output, cert, certLength);
        *outputLength = certLength;
    }
    LOG_I("%s end...", "getDrkCertificate");
    return result;
}

// Neither parameter is read, so null is accepted here.
int handleReservedCommand(uint8_t*, size_t*) {
    return RK_ERR_UNSUPPORTED;
}
