/*
 * Recovers the device root key from its sealed blob and turns the recovered parts into a usable
 * key object. getDeviceRootKey() opens the secure object into a stack buffer, has
 * parseDeviceKeys() split it into certificate and private key, and wipes the buffer. Its two
 * outputs are what populateKeyExt() takes: it parses the certificate and joins its public key with
 * the private one. Buffers and the key object belong to the caller, and lengths are capacities on
 * entry and actual sizes on return.
 */
#include "skm/drk/drk_blob.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/tee_adapter.h"
#include "crypto/x509/asn1_reader.h"
#include "crypto/x509/cert_verify.h"
#include "crypto/x509/x509_parser.h"
#include "skm/skm_tags.h"

#include <cstring>

namespace {

// Little-endian: the bytes 00 08 give 0x0800 = 2048, the largest part length accepted. The caller
// must make sure that two bytes are there.
size_t read_u16(const uint8_t* bytes) {
    return static_cast<size_t>(bytes[0]) | static_cast<size_t>(bytes[1]) << 8;
}

// Splits the plaintext into its two elements; the certificate's length is that of the DER
// element at its start, which must lie inside the certificate element.
int parseDeviceKeys(const uint8_t* plain, size_t plainLength, uint8_t* key, size_t* keyLength, uint8_t* cert,
                    size_t* certLength) {
    // Guarantees that the first tag and its length can be read; the later checks extend this bound
    // step by step.
    if (plainLength < DRK_ELEMENT_HEADER) {
        LOG_E("%s : Invalid agrument.", "parseDeviceKeys");
        return RK_ERR_INVALID_ARGUMENT;
    }
    if (plain[0] != DRK_TAG_CERTIFICATE) {
        LOG_E("Wrong tag field of certificate, tag = %d", plain[0]);
        return RK_ERR_WRONG_TAG;
    }
    const size_t c = read_u16(plain + 1);
    // An empty certificate is refused, and the element must lie wholly inside the plaintext before
    // any of its bytes are parsed.
    if (c < 1 || c > DRK_PART_MAX || plainLength < c + DRK_ELEMENT_HEADER) {
        LOG_E("Invalid certificate size : %d.", static_cast<int>(c));
        return RK_ERR_SIZE_RANGE;
    }
    const uint8_t* certificate = plain + DRK_ELEMENT_HEADER;
    Asn1Header header;
    if (asn1ParseHeader(certificate, c, &header) != 0) {
        LOG_E("Invalid certificate size : %d.", static_cast<int>(c));
        return RK_ERR_SIZE_RANGE;
    }
    const size_t derLength = static_cast<size_t>(asn1End(header) - certificate);
    LOG_I("%s : before Len - %d, after certLen - %d ", "parseDeviceKeys", static_cast<int>(c),
          static_cast<int>(derLength));

    // The key element follows the whole certificate element, not the end of the DER. With c = 1000
    // and a DER length of 990, the key's tag is at offset 1003, and the 10 bytes of padding are
    // left out of the copy.
    const size_t keyAt = DRK_ELEMENT_HEADER + c;
    if (plainLength <= keyAt || plain[keyAt] != DRK_TAG_PRIVATE_KEY) {
        // -1 is logged when the plaintext ends before the key's tag, since there is no byte to
        // show.
        LOG_E("Wrong tag field of private key, tag = %d", plainLength <= keyAt ? -1 : plain[keyAt]);
        return RK_ERR_WRONG_TAG;
    }
    // If the header is cut off after the tag, the length is taken as 0 instead of being read past
    // the end, and the next test refuses it.
    const size_t k = plainLength >= keyAt + DRK_ELEMENT_HEADER ? read_u16(plain + keyAt + 1) : 0;
    // Both headers count: c = 1000 and k = 1190 need 1000 + 1190 + 6 = 2196 bytes. Bytes after the
    // key element are tolerated.
    if (k < 1 || k > DRK_PART_MAX || c + k + 2 * DRK_ELEMENT_HEADER > plainLength) {
        LOG_E("Invalid private keysize : %d.", static_cast<int>(k));
        return RK_ERR_SIZE_RANGE;
    }
    // Both capacities are checked before either copy, so a failure leaves the caller's buffers and
    // lengths unchanged.
    if (derLength > *certLength) {
        LOG_E("Invalid certificate size : %d.", static_cast<int>(derLength));
        return RK_ERR_SIZE_RANGE;
    }
    if (k > *keyLength) {
        LOG_E("Invalid private keysize : %d.", static_cast<int>(k));
        return RK_ERR_SIZE_RANGE;
    }
    std::memcpy(cert, certificate, derLength);
    *certLength = derLength;
    std::memcpy(key, plain + keyAt + DRK_ELEMENT_HEADER, k);
    *keyLength = k;
    return RK_OK;
}

}  // namespace

int getDeviceRootKey(const uint8_t* sealed, size_t sealedLength, uint8_t* key, size_t* keyLength,
                     uint8_t* cert, size_t* certLength) {
    // These early returns come before the plaintext buffer is filled, so they have nothing to
    // wipe.
    if (sealed == nullptr || key == nullptr || keyLength == nullptr || cert == nullptr ||
        certLength == nullptr) {
        LOG_E("%s : Invalid argument.", "getDeviceRootKey");
        return RK_ERR_INVALID_ARGUMENT;
    }
    if (sealedLength > DRK_BLOB_MAX) {
        LOG_E("Wrapped data is too big. %d %d.", static_cast<int>(sealedLength),
              static_cast<int>(DRK_BLOB_MAX));
        return RK_ERR_LENGTH;
    }
    // Takes 8 KB of stack, which callers have to allow for.
    uint8_t plain[DRK_BLOB_MAX];
    size_t plainLength = sizeof plain;
    // The service key manager is the only writer of DRK blobs, so it is the only creator taken.
    // Departure: the reference expects the provisioning application and takes the manager as fallback.
    int result = openSecureObject(sealed, sealedLength, plain, &plainLength, kSkmUuid, sizeof kSkmUuid);
    if (result != RK_OK) {
        LOG_E("Failed to unwrap DRK error %d.", result);
    } else {
        result = parseDeviceKeys(plain, plainLength, key, keyLength, cert, certLength);
        if (result != RK_OK) LOG_E("Failed to parse DRK blob with error %d.", result);
    }
    // Reached whether opening or parsing failed or not, as the buffer may hold the private key in
    // each case.
    explicit_bzero(plain, sizeof plain);
    return result;
}

int populateKeyExt(const uint8_t* cert, size_t certLength, const uint8_t* privateKey, size_t privateLength,
                   KEY** key, ParsedCert* parsed) {
    LOG_I("%s start...", "populateKeyExt");
    if (cert == nullptr || privateKey == nullptr || key == nullptr || parsed == nullptr) {
        LOG_E("%s : Invalid argument.", "populateKeyExt");
        return RK_ERR_INVALID_ARGUMENT;
    }
    // Parser codes are shifted by RK_ERR_CERT_BASE, which lets a caller tell them from the other
    // errors returned here.
    int result = x509v3ParseCertificate(cert, certLength, parsed);
    if (result != 0) {
        LOG_E("Cannot parse certificate. Error code: %d", result + RK_ERR_CERT_BASE);
        return result + RK_ERR_CERT_BASE;
    }
    // A key object supplied by the caller is reused as it is; its type is not compared with the
    // certificate's here.
    if (*key == nullptr) {
        *key = KEY_new(getCertPublicKeyType(parsed));
        if (*key == nullptr) {
            LOG_E("Failed to allocate key.");
            return RK_ERR_NO_MEMORY;
        }
    }
    // On failure *key still holds the object, including one allocated above, so the caller has to
    // free it in that case too.
    result = KEY_populate(*key, parsed->subjectPublicKeyInfo.bytes, parsed->subjectPublicKeyInfo.length,
                          privateKey, privateLength);
    LOG_I("%s end...", "populateKeyExt");
    return result;
}
