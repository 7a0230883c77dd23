/*
 * Turns a request's elements into arguments for the operations on service keys, the device root
 * key and its certificate. A handler that takes elements looks them up by tag and returns at the
 * first mandatory one that fails, so the operation behind it does not run. The elements stay in
 * the request payload and are passed on as pointers with lengths. The newer service-key command
 * instead copies its descriptive fields into the shared serviceKeyInfo record, which the
 * dispatcher zeroes before each command.
 */
#include "skm/cmd_handlers.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tlv/tlv.h"
#include "skm/csr/csr.h"
#include "skm/drk/drk_commands.h"
#include "skm/service_key/service_key.h"
#include "skm/service_key_info.h"
#include "skm/skm_tags.h"

#include <cstring>

namespace {

// The service-key commands take the blob as 0xB811 sealed it, which is far smaller than this.
constexpr uint16_t kServiceKeyBlobMax = 4096;
// A first-generation request's attributes and blob share what the request record leaves.
constexpr size_t kV1ElementRoom = 8060;
// One byte of certificate type followed by a four-byte key size.
constexpr uint16_t kKeyInfoSize = 5;

// A borrowed view: `value` points into the request payload, so it is valid only while the command
// runs and is not to be freed. A null `value` with length 0 stands for an absent optional element.
struct Element {
    uint16_t length;
    const uint8_t* value;
};

int required(const CmdRequest* request, uint8_t tag, Element* element) {
    return cmdGetElement(request, tag, &element->length, &element->value);
}

// An absent attributes element (or one whose stated length runs past the request) means none;
// the two command generations word the information line differently.
Element optional_attributes(const CmdRequest* request, bool firstGeneration) {
    Element element{0, nullptr};
    int result =
        tlvGet(request->payload, request->length, SKM_TAG_ATTRIBUTES, &element.length, &element.value);
    if (result != RK_OK) {
        if (firstGeneration) {
            LOG_I("ATTRS value is not exist %d.", result);
        } else {
            LOG_I("ATTRS value is not exist. %d", result);
        }
        // Built anew instead of returning `element`, so nothing a failed lookup may have written
        // to it reaches the caller.
        return Element{0, nullptr};
    }
    return element;
}

// Shared by both service-key commands, so that they refuse the same blobs. The device-root-key
// commands fetch the same tag through required() and are not held to this limit.
int service_key_blob(const CmdRequest* request, Element* blob) {
    int result = required(request, SKM_TAG_DRK_BLOB, blob);
    // Exactly 4096 bytes still passes. The first-generation handler relies on this bound when it
    // subtracts the blob length from the shared room.
    if (result == RK_OK && blob->length > kServiceKeyBlobMax) {
        LOG_E("Encrypted blob size(%d) is invalid.", blob->length);
        result = RK_ERR_INVALID_ARGUMENT;
    }
    return result;
}

// Copies the first min(length, capacity) bytes of an element into a zeroed field.
void copy_field(char* field, size_t capacity, const Element& element) {
    // Zeroing first means a short value leaves no old bytes behind it: with a capacity of 32 and 5
    // bytes given, 27 zeros follow. A longer value is cut without an error.
    std::memset(field, 0, capacity);
    size_t n = element.length < capacity ? element.length : capacity;
    // An empty element may have a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (n != 0) std::memcpy(field, element.value, n);
}

}  // namespace

// Serves several table rows that differ only in `certType`. The record goes on as raw bytes; only
// its length is checked here, not its contents.
int cmdGenerateServiceKeyV1(const CmdRequest* request, uint32_t certType, uint8_t* output,
                            size_t* outputLength) {
    Element record, blob;
    int result;
    if ((result = required(request, SKM_TAG_KEY_INFO, &record)) != RK_OK ||
        (result = service_key_blob(request, &blob)) != RK_OK)
        return result;
    Element attributes = optional_attributes(request, true);
    // The subtraction cannot wrap, because service_key_blob() has capped the blob at 4096. A blob
    // of that size leaves 8060 - 4096 = 3964 bytes for attributes. Absent attributes skip the
    // test.
    if (attributes.value != nullptr && attributes.length > kV1ElementRoom - blob.length) {
        LOG_E("Attr size(%d) is invalid.", attributes.length);
        return RK_ERR_INVALID_ARGUMENT;
    }
    // The record is read at fixed offsets up to its end: a shorter element is refused whole.
    if (record.length < SERVICE_KEY_REQUEST_V1_SIZE) {
        LOG_E("Invalid service key request size. %d", record.length);
        return RK_ERR_WRONG_TAG;
    }
    return generateServiceKeyV1(record.value, blob.value, blob.length, output, outputLength, attributes.value,
                                attributes.length, static_cast<uint8_t>(certType));
}

// The certificate type comes from the request here, not from the table row, so the table argument
// is ignored. Every mandatory element and size is checked before serviceKeyInfo is written.
int cmdGenerateServiceKey(const CmdRequest* request, uint32_t, uint8_t* output, size_t* outputLength) {
    Element name, part1, part2, keyInfo, blob;
    int result;
    if ((result = required(request, SKM_TAG_SERVICE_NAME, &name)) != RK_OK ||
        (result = required(request, SKM_TAG_DC, &part1)) != RK_OK ||
        (result = required(request, SKM_TAG_UID_PART2, &part2)) != RK_OK ||
        (result = required(request, SKM_TAG_KEY_INFO, &keyInfo)) != RK_OK)
        return result;
    // Must match exactly, since the bytes at offsets 0 to 4 are read below without further checks.
    if (keyInfo.length != kKeyInfoSize) {
        LOG_E("Invalid key info size. %d", keyInfo.length);
        return RK_ERR_WRONG_TAG;
    }
    if ((result = service_key_blob(request, &blob)) != RK_OK) return result;
    Element attributes = optional_attributes(request, false);

    // The record is global, so it stays filled after this handler returns, until the dispatcher
    // clears it for the next command.
    ServiceKeyInfo* info = &serviceKeyInfo;
    copy_field(info->serviceName, SERVICE_NAME_MAX_LENGTH, name);
    // copy_field() may fill all SERVICE_NAME_MAX_LENGTH bytes, so the terminator goes in the one
    // after them. The two UID parts get no terminator and are handled as fixed-size fields.
    info->serviceName[SERVICE_NAME_MAX_LENGTH] = '\0';
    copy_field(info->uidPart1, SERVICE_UID_PART_SIZE, part1);
    copy_field(info->uidPart2, SERVICE_UID_PART_SIZE, part2);
    info->certType = keyInfo.value[0];
    // Little-endian, assembled by bytes so that alignment does not matter: 00 08 00 00 gives
    // 0x0800, a 2048-bit key. The casts come before the shifts to keep the top byte out of the
    // sign bit of an int.
    info->keyBits = static_cast<uint32_t>(keyInfo.value[1]) | static_cast<uint32_t>(keyInfo.value[2]) << 8 |
                    static_cast<uint32_t>(keyInfo.value[3]) << 16 |
                    static_cast<uint32_t>(keyInfo.value[4]) << 24;
    return generateServiceKey(blob.value, blob.length, output, outputLength, info, attributes.value,
                              attributes.length);
}

int cmdVerifyDeviceRootKey(const CmdRequest* request, uint32_t withAnswer, uint8_t* output,
                           size_t* outputLength) {
    Element blob;
    int result = required(request, SKM_TAG_DRK_BLOB, &blob);
    if (result == RK_OK) result = verifyDeviceRootKey(blob.value, blob.length, output, outputLength);
    // Runs on failure too, so the quiet form reports its outcome through the return code alone.
    // The verification itself is the same for both forms.
    if (withAnswer == 0) *outputLength = 0;
    return result;
}

int cmdReadDrkCertificateUid(const CmdRequest* request, uint32_t, uint8_t* output, size_t* outputLength) {
    Element blob;
    int result = required(request, SKM_TAG_DRK_BLOB, &blob);
    if (result != RK_OK) return result;
    return readDrkCertificateUID(output, outputLength, blob.value, blob.length);
}

int cmdGetDrkCertificate(const CmdRequest* request, uint32_t, uint8_t* output, size_t* outputLength) {
    Element blob;
    int result = required(request, SKM_TAG_DRK_BLOB, &blob);
    if (result != RK_OK) return result;
    return getDrkCertificate(output, outputLength, blob.value, blob.length);
}

int cmdGenerateCsr(const CmdRequest* request, uint32_t, uint8_t* output, size_t* outputLength) {
    Element dc, uid;
    int result;
    if ((result = required(request, SKM_TAG_DC, &dc)) != RK_OK ||
        (result = required(request, SKM_TAG_UID, &uid)) != RK_OK)
        return result;
    // Element 28 may be empty, and an empty element is never stored: absent means empty.
    Element field28{0, nullptr};
    // Looked up directly instead of through required(), because a missing element is no error
    // here.
    if (tlvGet(request->payload, request->length, SKM_TAG_CLIENT_FIELD, &field28.length, &field28.value) !=
        RK_OK)
        field28 = Element{0, nullptr};
    // The null and 0 fill two parameters that the operation does not read.
    return generateCertificateSigningRequest(dc.value, dc.length, uid.value, uid.length, nullptr, 0,
                                             field28.value, field28.length, output, outputLength);
}

// Depends on an earlier 0xB810: the certificate is paired with the private key that command left
// pending, and without one the operation refuses.
int cmdInstallCertificate(const CmdRequest* request, uint32_t, uint8_t* output, size_t* outputLength) {
    Element cert;
    int result = required(request, SKM_TAG_CERTIFICATE, &cert);
    if (result != RK_OK) return result;
    return installCertificate(cert.value, cert.length, output, outputLength);
}

int cmdReservedCommand(const CmdRequest*, uint32_t, uint8_t* output, size_t* outputLength) {
    return handleReservedCommand(output, outputLength);
}
