/*
 * Makes a key pair for a registered service, has the device root key certify it, and packs
 * certificates, private key and TID into one TLV blob. generateServiceKeyV1 unpacks a fixed-offset
 * record into the shared serviceKeyInfo and calls generateServiceKey, which gets the plain blob
 * from generateServiceKeyBlob and seals it for the service's TID. generateServiceKeyBlob checks
 * name, key length and attributes before it allocates anything, then leaves the key work to
 * make_blob. Buffers that hold private keys are wiped and freed by the function that allocated
 * them.
 */
#include "skm/service_key/service_key.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/service/service_name_table.h"
#include "common/tee/crypto_alloc.h"
#include "common/tee/tee_adapter.h"
#include "crypto/key.h"
#include "crypto/x509/cert_attr_subst.h"
#include "crypto/x509/cert_generator.h"
#include "crypto/x509/cert_verify.h"
#include "skm/drk/drk_blob.h"
#include "skm/service_key_info.h"

#include <cstring>

namespace {

constexpr uint32_t kEcDefaultBits = 256;
constexpr uint32_t kRsaDefaultBits = 2048;
constexpr uint32_t kServiceOnlyBits = 1984;
constexpr size_t kPartCapacity = 2048;  // each certificate and key buffer of the generation
// The blob's parts are checked against what is left of the working buffer as they are placed.
constexpr int kBlobRoom = 8186;

// First-generation request record offsets.
constexpr size_t kV1UidPart2 = 52;
// The record holds the second UID part ahead of the first, so these offsets run against the part
// numbers.
constexpr size_t kV1UidPart1 = 84;
// The last four bytes of the 128-byte record, least significant byte first.
constexpr size_t kV1KeyBits = 124;

// One heap allocation holds everything make_blob works in, so a single explicit_bzero clears both
// private keys and the assembled blob. The two KEY pointers are owned by this record and are
// released by generateServiceKeyBlob, not by make_blob.
struct ServiceKeyWork {
    uint8_t drkKey[DRK_PART_MAX];
    uint8_t drkCert[DRK_PART_MAX];
    uint8_t serviceCert[kPartCapacity];
    uint8_t serviceKey[kPartCapacity];
    uint8_t blob[SERVICE_KEY_BLOB_SIZE];
    ParsedCert drkParsed;
    KEY* drk;
    KEY* service;
};

// Writes one entry: a tag byte, a two-byte length with the low byte first, then the value; returns
// where the next entry starts. A length of 1200 (0x04B0) is written as B0 04. Nothing is bounded
// here: the caller must have checked the room, and a length above 65535 would lose its upper bits.
uint8_t* put_element(uint8_t* out, uint8_t tag, const uint8_t* value, size_t length) {
    *out++ = tag;
    *out++ = static_cast<uint8_t>(length);
    *out++ = static_cast<uint8_t>(length >> 8);
    std::memcpy(out, value, length);
    return out + length;
}

// Steps 6 to 15 of the generation; the caller releases the work on every path.
int make_blob(ServiceKeyWork* work, const uint8_t* blob, size_t blobLength, uint8_t* output,
              size_t* outputLength, const ServiceKeyInfo* info, uint32_t bits, const uint8_t* tid) {
    // The lengths go in as capacities and come back as the sizes of the opened parts.
    size_t drkKeyLength = sizeof work->drkKey;
    size_t drkCertLength = sizeof work->drkCert;
    int result =
        getDeviceRootKey(blob, blobLength, work->drkKey, &drkKeyLength, work->drkCert, &drkCertLength);
    if (result != RK_OK) {
        LOG_E("Failed to get device root key with error %d.", result);
        return result;
    }
    if ((result = verifyCertificateWithCA(work->drkCert, drkCertLength, nullptr)) != RK_OK) {
        LOG_E("Failed to verify device root key with error %d.", result);
        return result;
    }
    // Fills both work->drk, which signs below, and work->drkParsed, from which generateCertificate
    // takes the issuer's side.
    if ((result = populateKeyExt(work->drkCert, drkCertLength, work->drkKey, drkKeyLength, &work->drk,
                                 &work->drkParsed)) != RK_OK) {
        LOG_E("Failed to populate key with error %d.", result);
        return result;
    }
    // Checked before the key signs anything: a private key that did not match would give service
    // certificates that fail under the DRK certificate packed beside them.
    if ((result = KEY_checkKeyPair(work->drk)) != RK_OK) {
        LOG_E("Failed to verify key pair with error %d.", result);
        return result;
    }

    uint32_t keyType;
    uint32_t exponent;
    // RSA needs a public exponent and EC has none, hence the zero. Another type is refused here
    // and not earlier: with keyBits 0 it passes checkServiceKeyLength as 2048.
    if (info->certType == SERVICE_CERT_TYPE_RSA) {
        keyType = KEY_TYPE_RSA;
        exponent = getTlvExponent();
    } else if (info->certType == SERVICE_CERT_TYPE_EC) {
        keyType = KEY_TYPE_EC;
        exponent = 0;
    } else {
        LOG_E("Supoorted cert type : %d", info->certType);
        return RK_ERR_INVALID_ARGUMENT;
    }
    // Stored in the work record at once, so the caller releases the key whichever later step
    // fails.
    work->service = KEY_new(keyType);
    if (work->service == nullptr) {
        LOG_E("Failed to allocate service key structure.");
        return RK_ERR_NO_MEMORY;
    }
    const KeyGenParams params = {bits, exponent};
    if ((result = KEY_generate(work->service, &params)) != RK_OK) {
        LOG_E("Failed to generate service key with error %d.", result);
        return result;
    }
    // The fresh pair must prove consistent before the DRK certifies its public half.
    if ((result = KEY_checkKeyPair(work->service)) != RK_OK) {
        LOG_E("Failed to verify service key pair with error %d.", result);
        return result;
    }
    size_t certLength = sizeof work->serviceCert;
    if ((result = generateCertificate(work->serviceCert, &certLength, info, &work->drkParsed, work->service,
                                      work->drk)) != RK_OK) {
        LOG_E("Failed to generate service certificate with error %d.", result);
        return result;
    }
    size_t keyLength = sizeof work->serviceKey;
    if ((result = KEY_buildPrivateKey(work->service, work->serviceKey, &keyLength)) != RK_OK) {
        LOG_E("Failed to build service private key with error %d.", result);
        return result;
    }

    // Signed copies, because the room left may fall below zero and an unsigned difference would
    // wrap to a huge one. Each check takes off the parts already accepted: with d 1000 and s 900,
    // s had to be below 7186 and p must be below 8186 - 1000 - 900 - 3 = 6283. The last check
    // leaves d + s + p + t at 8179 at most; with four 3-byte entry headers that makes 8191, which
    // fits the 8192-byte blob. A new entry needs its own check here.
    const int d = static_cast<int>(drkCertLength);
    const int s = static_cast<int>(certLength);
    const int p = static_cast<int>(keyLength);
    const int t = static_cast<int>(SERVICE_TID_SIZE);
    if (d > kBlobRoom + 2) {
        LOG_E("drkCertLen (%d) is too big.", d);
        return RK_ERR_LENGTH;
    }
    if (s >= kBlobRoom - d) {
        LOG_E("serviceCertLen (%d) is too big.", s);
        return RK_ERR_LENGTH;
    }
    if (p >= kBlobRoom - d - s - 3) {
        LOG_E("privKeyLen (%d) is too big.", p);
        return RK_ERR_LENGTH;
    }
    if (t >= kBlobRoom - d - s - p - 6) {
        LOG_E("TIDLen (%d) is too big.", t);
        return RK_ERR_LENGTH;
    }
    // Both certificates carry the same tag, so their order, DRK first, is what tells them apart.
    uint8_t* end = put_element(work->blob, SERVICE_BLOB_TAG_CERTIFICATE, work->drkCert, drkCertLength);
    end = put_element(end, SERVICE_BLOB_TAG_CERTIFICATE, work->serviceCert, certLength);
    end = put_element(end, SERVICE_BLOB_TAG_PRIVATE_KEY, work->serviceKey, keyLength);
    end = put_element(end, SERVICE_BLOB_TAG_TID, tid, SERVICE_TID_SIZE);
    const size_t size = static_cast<size_t>(end - work->blob);
    // The size is known once the entries are in place, so a short output buffer is refused here,
    // before a byte of it is written.
    if (*outputLength < size) {
        LOG_E("service blob len(%d) is too small. %d.", static_cast<int>(*outputLength),
              static_cast<int>(size));
        return RK_ERR_LENGTH;
    }
    // Clears the full capacity, so no old bytes remain behind the blob. It has to run before
    // *outputLength is overwritten with the size.
    std::memset(output, 0, *outputLength);
    std::memcpy(output, work->blob, size);
    *outputLength = size;
    return RK_OK;
}

}  // namespace

// Zero is replaced by the type's default before the test, so defaults obey the same rule as
// explicit lengths. EC with 0 becomes 256 and passes; RSA with 256 matches none of the three cases
// and gives RK_ERR_SIZE_RANGE. On refusal *bits is left as it was.
int checkServiceKeyLength(const ServiceKeyInfo* info, uint32_t* bits) {
    uint32_t asked = info->keyBits;
    if (asked == 0) asked = info->certType == SERVICE_CERT_TYPE_EC ? kEcDefaultBits : kRsaDefaultBits;
    // The one service allowed 1984 bits is compared whole, over the longer of the two names.
    const bool onlyService = strncmp(info->serviceName, SERVICE_NAME_1984_BITS, SERVICE_NAME_SIZE) == 0;
    const bool allowed = asked == kRsaDefaultBits || (asked == kServiceOnlyBits && onlyService) ||
                         (asked == kEcDefaultBits && info->certType != SERVICE_CERT_TYPE_RSA);
    if (!allowed) {
        LOG_E("Not allowed service key length : %d.", static_cast<int>(asked));
        return RK_ERR_SIZE_RANGE;
    }
    *bits = asked;
    return RK_OK;
}

int generateServiceKeyBlob(const uint8_t* blob, size_t blobLength, uint8_t* output, size_t* outputLength,
                           const ServiceKeyInfo* info, const uint8_t* attributes, size_t attributesLength) {
    LOG_I("%s start...", "generateServiceKeyBlob");
    if (blob == nullptr || blobLength == 0 || output == nullptr || outputLength == nullptr ||
        *outputLength == 0 || info == nullptr) {
        LOG_E("%s : Invalid argument.", "generateServiceKeyBlob");
        return RK_ERR_INVALID_ARGUMENT;
    }
    int result = RK_OK;
    uint32_t bits = 0;
    // The "PROV" row names where signing requests go, not a service: the provisioning
    // application forwards what it opens to the server, so a service key made for it would leave
    // the device with its private key.
    if (!isServiceNameRegistered(info->serviceName) ||
        strncmp(info->serviceName, SERVICE_NAME_PROV, SERVICE_NAME_SIZE) == 0) {
        LOG_E("%s is not registered SKM..", info->serviceName);
        result = RK_ERR_SERVICE_NOT_REGISTERED;
    } else {
        result = checkServiceKeyLength(info, &bits);
    }
    // Shared exit for a refused name and a refused length; no key material has been opened yet.
    if (result != RK_OK) {
        LOG_E("Invalid service key infomation with error %d.", result);
        return result;
    }
    uint8_t tid[SERVICE_TID_SIZE];
    size_t tidLength = sizeof tid;
    if ((result = getTidByServiceName(info->serviceName, tid, &tidLength)) != RK_OK) {
        LOG_E("Failed to get TID of service(%s). It seems not be registered in SKM.", info->serviceName);
        return result;
    }
    // Attributes are optional: a null pointer or a zero length skips the parse. A failure can
    // return directly because nothing has been allocated so far.
    if (attributes != nullptr && attributesLength != 0 &&
        (result = parseAttrs(attributes, attributesLength)) != RK_OK) {
        LOG_E("Failed to parse attrs with error %d.", result);
        return result;
    }

    ServiceKeyWork* work = static_cast<ServiceKeyWork*>(cryptoMalloc(sizeof(ServiceKeyWork)));
    if (work == nullptr) return RK_ERR_NO_MEMORY;
    result = make_blob(work, blob, blobLength, output, outputLength, info, bits, tid);
    // The keys go first: wiping the record before this would erase the pointers needed to release
    // them.
    KEY_free(work->service);
    KEY_free(work->drk);
    // The DRK's and the service's private keys and the blob that carried one.
    explicit_bzero(work, sizeof *work);
    cryptoFree(work);
    LOG_I("%s end...", "generateServiceKeyBlob");
    return result;
}

int generateServiceKey(const uint8_t* blob, size_t blobLength, uint8_t* output, size_t* outputLength,
                       ServiceKeyInfo* info, const uint8_t* attributes, size_t attributesLength) {
    LOG_I("%s start...", "generateServiceKey");
    if (blob == nullptr || blobLength == 0 || output == nullptr || outputLength == nullptr ||
        info == nullptr) {
        LOG_E("%s : Invalid argument.", "generateServiceKey");
        return RK_ERR_INVALID_ARGUMENT;
    }
    // This TID is the one the blob is sealed for; generateServiceKeyBlob looks it up again for the
    // entry inside the blob.
    uint8_t tid[SERVICE_TID_SIZE];
    size_t tidLength = sizeof tid;
    int result = getTidByServiceName(info->serviceName, tid, &tidLength);
    if (result != RK_OK) {
        LOG_E("Failed to get TID of service(%s). It seems not be registered in SKM.", info->serviceName);
        return result;
    }
    uint8_t* plain = static_cast<uint8_t*>(cryptoMalloc(SERVICE_KEY_BLOB_SIZE));
    if (plain == nullptr) return RK_ERR_NO_MEMORY;
    size_t plainLength = SERVICE_KEY_BLOB_SIZE;
    // The refusal of the "PROV" name lives in this call, so the sealed and the plain path share
    // it.
    result =
        generateServiceKeyBlob(blob, blobLength, plain, &plainLength, info, attributes, attributesLength);
    if (result != RK_OK) {
        LOG_E("Failed to generate service key blob with error %d.", result);
    } else {
        // Reached after a successful generation, so an earlier failure leaves output as the caller
        // had it.
        std::memset(output, 0, *outputLength);
        result = createSecureObject(plain, plainLength, output, outputLength, tid, tidLength);
        if (result != RK_OK) LOG_E("Failed to make secure object for RSA service key with error %d", result);
    }
    // Runs on success and failure alike, over the whole buffer, since the plain blob contains the
    // service's private key.
    explicit_bzero(plain, SERVICE_KEY_BLOB_SIZE);
    cryptoFree(plain);
    LOG_I("%s end...", "generateServiceKey");
    return result;
}

// The request comes without a length, and reads reach its byte 127, so the caller must have made
// sure of 128 bytes. The other pointers are checked by generateServiceKey.
int generateServiceKeyV1(const uint8_t* request, const uint8_t* blob, size_t blobLength, uint8_t* output,
                         size_t* outputLength, const uint8_t* attributes, size_t attributesLength,
                         uint8_t certType) {
    LOG_I("%s start...", "generateServiceKeyV1");
    if (request == nullptr) {
        LOG_E("%s : Invalid argument.", "generateServiceKeyV1");
        return RK_ERR_INVALID_ARGUMENT;
    }
    // The record is shared by the whole manager, so its contents hold for one request at a time.
    ServiceKeyInfo* info = &serviceKeyInfo;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->serviceName, request, SERVICE_NAME_MAX_LENGTH);
    std::memcpy(info->uidPart1, request + kV1UidPart1, SERVICE_UID_PART_SIZE);
    std::memcpy(info->uidPart2, request + kV1UidPart2, SERVICE_UID_PART_SIZE);
    // Built byte by byte, which needs no alignment and does not depend on the host's byte order:
    // 00 08 00 00 gives 0x0800, that is 2048. The casts come before the shifts because a byte of
    // 0x80 or more shifted by 24 would not fit a signed int.
    info->keyBits = static_cast<uint32_t>(request[kV1KeyBits]) |
                    static_cast<uint32_t>(request[kV1KeyBits + 1]) << 8 |
                    static_cast<uint32_t>(request[kV1KeyBits + 2]) << 16 |
                    static_cast<uint32_t>(request[kV1KeyBits + 3]) << 24;
    info->certType = certType;
    return generateServiceKey(blob, blobLength, output, outputLength, info, attributes, attributesLength);
}
