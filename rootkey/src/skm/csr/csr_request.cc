// The signing request: csrBlobData {18 DC, 27 public key, 19 UID, 28 client field} signed with
// the new key (RSASSA-PKCS1-v1_5, SHA-256) and sealed for the provisioning application, which
// forwards it to the provisioning server.
#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/service/service_name_table.h"
#include "common/tee/crypto_alloc.h"
#include "common/tee/tee_adapter.h"
#include "common/tlv/tlv.h"
#include "crypto/key.h"
#include "crypto/x509/cert_attr_subst.h"
#include "skm/csr/csr.h"
#include "skm/skm_tags.h"

#include <cstring>

// Static storage starts zeroed, so no key is pending at first. The dispatcher's clearing between
// commands does not touch it, which is how the key made by 0xB810 is still there for 0xB811.
PendingCsrKey pendingCsrKey;

namespace {

constexpr size_t kPublicKeyCapacity = 1300;
// An RSA signature is as long as the modulus: 2048 bits / 8 = 256 bytes.
constexpr size_t kSignatureSize = 256;
constexpr size_t kDigestSize = 32;

// Scratch space for one request, 1300 + 4096 + 4096 + 32 + 256 = 9780 bytes. It is allocated as a
// single block, so one wipe and one free cover all of it.
struct CsrWork {
    uint8_t publicKey[kPublicKeyCapacity];
    uint8_t csrBlobData[CSR_BUFFER_SIZE];
    uint8_t csrBlob[CSR_BUFFER_SIZE];
    uint8_t digest[kDigestSize];
    uint8_t signature[kSignatureSize];
};

// The container must be CSR_BUFFER_SIZE bytes long, as that is the capacity passed on. The length
// is narrowed to 16 bits, so callers must keep it within 65535; request elements already carry
// 16-bit lengths.
int add_entry(uint8_t* container, uint8_t tag, const uint8_t* value, size_t length) {
    int result = tlvAdd(container, CSR_BUFFER_SIZE, tag, value, static_cast<uint16_t>(length));
    if (result != RK_OK) LOG_E("TlvAdd failed with error %d for Tag %d", result, tag);
    return result;
}

int init_container(uint8_t* container) {
    int result = tlvInit(container, CSR_BUFFER_SIZE);
    if (result != RK_OK) LOG_E("TlvInit failed with error %d.", result);
    return result;
}

// Steps after the key pair exists: the request, its signature, the sealed blob.
int build_request(CsrWork* work, KEY* key, const uint8_t* dc, size_t dcLength, const uint8_t* uid,
                  size_t uidLength, const uint8_t* field28, size_t field28Length, uint8_t* output,
                  size_t* outputLength) {
    // The pair is rebuilt from the stored DER, so the request is signed with the very bytes that
    // 0xB811 will use later.
    int result = KEY_populateKeyPair(key, pendingCsrKey.key, pendingCsrKey.length);
    if (result != RK_OK) {
        LOG_E("Failed to popluate key pair with error %d.", result);
        return result;
    }
    // Tested before anything is signed, so that a pair that does not match ends the command
    // instead of reaching the authority.
    if ((result = KEY_checkKeyPair(key)) != RK_OK) {
        LOG_E("Failed to check key pair with error  %d.", result);
        return result;
    }
    // Holds the capacity on the way in and the encoded length on the way out; only that many bytes
    // go into the request.
    size_t publicLength = sizeof work->publicKey;
    if ((result = KEY_buildPublicKey(key, work->publicKey, &publicLength)) != RK_OK) {
        LOG_E("Failed to generate key with error %d.", result);
        return result;
    }

    // The chain stops at the first failure and keeps its code in `result`. An overlong DC is cut
    // to SKM_FIELD_MAX without an error, while the UID and the client field go in whole. The
    // certificate tag carries the bare public key here, as no certificate exists yet.
    if ((result = init_container(work->csrBlobData)) != RK_OK ||
        (result = add_entry(work->csrBlobData, SKM_TAG_DC, dc,
                            dcLength < SKM_FIELD_MAX ? dcLength : SKM_FIELD_MAX)) != RK_OK ||
        (result = add_entry(work->csrBlobData, SKM_TAG_CERTIFICATE, work->publicKey, publicLength)) !=
            RK_OK ||
        (result = add_entry(work->csrBlobData, SKM_TAG_UID, uid, uidLength)) != RK_OK ||
        (result = add_entry(work->csrBlobData, SKM_TAG_CLIENT_FIELD, field28, field28Length)) != RK_OK)
        return result;

    // A negative size is an error code and has to be caught before the cast to size_t would turn
    // it into a huge length.
    int size = tlvGetSize(work->csrBlobData, CSR_BUFFER_SIZE);
    if (size < 0) return size;
    // Covers only the used part of the container, the same `size` bytes that are embedded below.
    // Hashing the whole buffer would give a digest that the receiver cannot reproduce from the
    // embedded data.
    if ((result = getShaDigest(work->csrBlobData, static_cast<size_t>(size), work->digest,
                               sizeof work->digest, RK_DIGEST_SHA256)) != RK_OK) {
        LOG_E("Failed to generate csrBlobData hash, res = %d", result);
        return result;
    }
    size_t signatureLength = sizeof work->signature;
    if ((result = KEY_sign(key, RK_DIGEST_ID_SHA256, work->digest, sizeof work->digest, work->signature,
                           &signatureLength)) != RK_OK) {
        LOG_E("Failed to sign keyblob with error %d.", result);
        return result;
    }
    // The 6 is two entry headers of 3 bytes, a tag and a 16-bit length each, for the data and the
    // signature. With a 256-byte signature this test admits up to 3834 bytes of data, as 3834 +
    // 256 + 6 = 4096.
    if (signatureLength + static_cast<size_t>(size) + 6 > CSR_BUFFER_SIZE) {
        LOG_E("Outbuffer is too small. %d %d.", static_cast<int>(CSR_BUFFER_SIZE),
              static_cast<int>(signatureLength + static_cast<size_t>(size) + 6));
        return RK_ERR_LENGTH;
    }
    if ((result = init_container(work->csrBlob)) != RK_OK ||
        (result = add_entry(work->csrBlob, SKM_TAG_CSR_BLOB_DATA, work->csrBlobData,
                            static_cast<size_t>(size))) != RK_OK ||
        (result = add_entry(work->csrBlob, SKM_TAG_CSR_SIGNATURE, work->signature, signatureLength)) != RK_OK)
        return result;

    // The sealed object is addressed to the provisioning application by its identifier. If the
    // name is not registered the command fails here, although the request is already signed, and
    // the caller then drops the pending key.
    uint8_t tid[SERVICE_TID_SIZE];
    size_t tidLength = sizeof tid;
    if ((result = getTidByServiceName(SERVICE_NAME_PROV, tid, &tidLength)) != RK_OK) {
        LOG_E("Failed to get TID of service(%s). It seems not be registered in SKM.", SERVICE_NAME_PROV);
        return result;
    }
    int blobSize = tlvGetSize(work->csrBlob, CSR_BUFFER_SIZE);
    if (blobSize < 0) return blobSize;
    // The only step that writes to `output`, so the caller never gets the request in plain form.
    if ((result = createSecureObject(work->csrBlob, static_cast<size_t>(blobSize), output, outputLength, tid,
                                     tidLength)) != RK_OK)
        LOG_E("Failed to make secure object of CSR with error %d.", result);
    return result;
}

}  // namespace

// explicit_bzero is used because the compiler may remove a plain memset whose result is not read
// again. Length 0 is what installCertificate() tests to see that no key is pending.
void clearPendingCsrKey() {
    explicit_bzero(pendingCsrKey.key, sizeof pendingCsrKey.key);
    pendingCsrKey.length = 0;
}

// The key is encoded into a local buffer first and reaches `output`, plain or sealed, only once
// its length is known to fit. Each step runs only if the one before it succeeded, and all outcomes
// meet at the common cleanup.
int generateRsaKeyPair(uint8_t* output, size_t* outputLength, int seal) {
    if (output == nullptr || outputLength == nullptr) {
        LOG_E("%s : Invalid argument.", "generateRsaKeyPair");
        return RK_ERR_INVALID_ARGUMENT;
    }
    KEY* key = KEY_new(KEY_TYPE_RSA);
    if (key == nullptr) {
        LOG_E("Failed to allocate key.");
        return RK_ERR_NO_MEMORY;
    }
    uint8_t der[PENDING_CSR_KEY_CAPACITY];
    size_t derLength = sizeof der;
    const KeyGenParams params = {DRK_KEY_BITS, getTlvExponent()};
    int result = KEY_generate(key, &params);
    if (result != RK_OK) {
        LOG_E("Failed to generate key with error %d.", result);
    } else if ((result = KEY_buildPrivateKey(key, der, &derLength)) != RK_OK) {
        LOG_E("Failed to build ASN.1 encoded private key with error %d.", result);
    } else if (*outputLength < derLength) {
        LOG_E("Not enough memory to save key. %d %d.", static_cast<int>(*outputLength),
              static_cast<int>(derLength));
        result = RK_ERR_INVALID_ARGUMENT;
    } else if (seal != 0) {
        // The test above compares the plain DER length with the capacity. The sealed form has its
        // own length, which createSecureObject() reports through `outputLength`.
        if ((result = createSecureObject(der, derLength, output, outputLength, kSkmUuid, sizeof kSkmUuid)) !=
            RK_OK)
            LOG_E("Failed to create secure object with error %d.", result);
    } else {
        std::memcpy(output, der, derLength);
        *outputLength = derLength;
    }
    // Needed on success as well: the caller has its own copy, and this one would otherwise stay on
    // the stack.
    explicit_bzero(der, sizeof der);
    KEY_free(key);
    return result;
}

// Makes and stores the key first, then lets build_request() read it back from pendingCsrKey. The
// pending key outlives this call only if the sealed request was produced.
int generateCertificateSigningRequest(const uint8_t* dc, size_t dcLength, const uint8_t* uid,
                                      size_t uidLength, const uint8_t*, size_t, const uint8_t* field28,
                                      size_t field28Length, uint8_t* output, size_t* outputLength) {
    LOG_E("%s start...", "generateCertificateSigningRequest");
    // Comes before the pending key is cleared, so a call with bad arguments leaves an earlier
    // request's key usable.
    if (dc == nullptr || dcLength == 0 || uid == nullptr || uidLength == 0 || output == nullptr ||
        outputLength == nullptr || *outputLength == 0) {
        LOG_E("%s : Invalid agrument.", "generateCertificateSigningRequest");
        return RK_ERR_INVALID_ARGUMENT;
    }
    // A new request replaces a pending one.
    clearPendingCsrKey();
    size_t keyLength = sizeof pendingCsrKey.key;
    int result = generateRsaKeyPair(pendingCsrKey.key, &keyLength, 0);
    if (result != RK_OK) {
        LOG_E("Failed to generate key.");
        clearPendingCsrKey();
        return result;
    }
    // Set only after generation succeeded, because a nonzero length is what marks the key as
    // pending.
    pendingCsrKey.length = static_cast<uint32_t>(keyLength);

    KEY* key = KEY_new(KEY_TYPE_RSA);
    CsrWork* work = static_cast<CsrWork*>(cryptoMalloc(sizeof(CsrWork)));
    // Both allocations are tried before this test, so either may have succeeded alone; the cleanup
    // below handles both cases.
    if (key == nullptr || work == nullptr) {
        LOG_E("Failed to allocate key.");
        result = RK_ERR_NO_MEMORY;
    } else {
        result = build_request(work, key, dc, dcLength, uid, uidLength, field28, field28Length, output,
                               outputLength);
    }
    // The wipe writes through the pointer, so it must be skipped when the allocation failed.
    if (work != nullptr) {
        explicit_bzero(work, sizeof *work);
        cryptoFree(work);
    }
    KEY_free(key);
    // Without a delivered request no certificate can come back for this key, so it is not kept.
    if (result != RK_OK) clearPendingCsrKey();
    return result;
}
