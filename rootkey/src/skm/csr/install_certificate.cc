// Installation of the authority's certificate for the pending key: once the certificate has
// verified and passed the profile check, the pending key is consumed whatever happens next.
#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"
#include "common/tee/tee_adapter.h"
#include "crypto/key.h"
#include "crypto/x509/cert_verify.h"
#include "crypto/x509/drk_profile.h"
#include "skm/csr/csr.h"
#include "skm/drk/drk_blob.h"
#include "skm/skm_tags.h"

#include <cstring>

namespace {

uint8_t* put_element(uint8_t* out, uint8_t tag, const uint8_t* value, size_t length) {
    *out++ = tag;
    *out++ = static_cast<uint8_t>(length);
    *out++ = static_cast<uint8_t>(length >> 8);
    std::memcpy(out, value, length);
    return out + length;
}

// Steps after the profile check: pair the certificate with the pending key and seal both.
int seal_device_root_key(const ParsedCert* parsed, const uint8_t* cert, size_t certLength, uint8_t* blob,
                         uint8_t* output, size_t* outputLength) {
    KEY* key = KEY_new(getCertPublicKeyType(parsed));
    if (key == nullptr) {
        LOG_E("Failed to allocate key.");
        return RK_ERR_NO_MEMORY;
    }
    int result = KEY_populate(key, parsed->subjectPublicKeyInfo.bytes, parsed->subjectPublicKeyInfo.length,
                              pendingCsrKey.key, pendingCsrKey.length);
    if (result != RK_OK) {
        LOG_E("Failed to popluate key pair with error %d.", result);
    } else if ((result = KEY_checkKeyPair(key)) != RK_OK) {
        LOG_E("Failed to check key pair with error  %d.", result);
    } else {
        uint8_t* end = put_element(blob, DRK_TAG_CERTIFICATE, cert, certLength);
        end = put_element(end, DRK_TAG_PRIVATE_KEY, pendingCsrKey.key, pendingCsrKey.length);
        result = createSecureObject(blob, static_cast<size_t>(end - blob), output, outputLength, kSkmUuid,
                                    sizeof kSkmUuid);
        if (result != RK_OK) LOG_E("Failed to create secure object with error %d.", result);
    }
    KEY_free(key);
    return result;
}

}  // namespace

int installCertificate(const uint8_t* cert, size_t certLength, uint8_t* output, size_t* outputLength) {
    if (cert == nullptr || certLength == 0 || output == nullptr || outputLength == nullptr) {
        LOG_E("%s : Invalid agrument.", "installCertificate");
        return RK_ERR_INVALID_ARGUMENT;
    }
    if (pendingCsrKey.length == 0) {
        LOG_E("Generating CSR should be executed before calling this functioin.");
        return RK_ERR_UNSUPPORTED;
    }
    // A certificate that no later command could read back, or whose blob would not fit the blob
    // buffer, is refused before anything else; the pending key stays for a corrected one.
    if (certLength > DRK_PART_MAX ||
        2 * DRK_ELEMENT_HEADER + certLength + pendingCsrKey.length > DRK_BLOB_MAX) {
        LOG_E("Invalid certificate size : %d.", static_cast<int>(certLength));
        return RK_ERR_SIZE_RANGE;
    }
    ParsedCert parsed;
    int result = verifyCertificateWithCA(cert, certLength, &parsed);
    if (result != RK_OK) {
        LOG_E("Failed verification of DRK cert with error %d.", result);
        return result;
    }
    if ((result = validateDrkCert(&parsed)) != RK_OK) {
        LOG_E("Failed to validate certificate with error %d.", result);
        return result;
    }

    uint8_t* blob = static_cast<uint8_t*>(cryptoMalloc(DRK_BLOB_MAX));
    if (blob == nullptr) {
        LOG_E("Failed to allocate memory.");
        result = RK_ERR_NO_MEMORY;
    } else {
        result = seal_device_root_key(&parsed, cert, certLength, blob, output, outputLength);
        explicit_bzero(blob, DRK_BLOB_MAX);
        cryptoFree(blob);
    }
    clearPendingCsrKey();
    return result;
}
