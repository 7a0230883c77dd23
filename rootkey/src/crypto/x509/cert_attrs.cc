/*
 * Reads single values out of certificate names and checks the form of such values. getX509NameAttr
 * does the lookup that getCertUid and getCertUidDcTlv run after parsing a certificate, while the
 * date, alphabet and UID token helpers work on values already read. The tokenizer keeps its
 * position in one global cursor, so rkSetUidCursor must come before getNextUidToken, and only one
 * text can be split at a time.
 */
#include "crypto/x509/cert_attrs.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tlv/tlv.h"
#include "crypto/x509/x509_parser.h"

#include <cstring>

namespace {

// The UID being split by the profile check; it points into that check's own buffer.
char* g_uidCursor = nullptr;

// 2024 and 2000 are leap years; 2100 is not, since it divides by 100 but not by 400.
bool is_leap(uint32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

int getX509NameAttr(const X509Name* name, uint32_t type, char* output, size_t capacity) {
    if (name == nullptr || output == nullptr) {
        LOG_E("%s : Invalid argument.", "getX509NameAttr");
        return RK_ERR_INVALID_ARGUMENT;
    }
    // The clamp keeps the loop within the maximum number of attributes even if the stored count is
    // larger.
    uint32_t count = name->count < X509_NAME_MAX_ATTRIBUTES ? name->count : X509_NAME_MAX_ATTRIBUTES;
    for (uint32_t i = 0; i < count; ++i) {
        const X509NameAttribute& attribute = name->attributes[i];
        if (attribute.type != type) continue;
        // A length equal to the capacity passes and leaves no room for a terminator.
        if (attribute.length > capacity) {
            LOG_E("Data buffer is too small - %zu %zu", capacity, static_cast<size_t>(attribute.length));
            return RK_ERR_LENGTH;
        }
        std::memset(output, 0, capacity);
        // An empty value may come with a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (attribute.length != 0) std::memcpy(output, attribute.value, attribute.length);
        return RK_OK;
    }
    LOG_E("Failed to find type %d in name.", static_cast<int>(type));
    return RK_ERR_ATTR_NOT_FOUND;
}

int getCertUid(const uint8_t* der, size_t length, char* output, size_t capacity) {
    ParsedCert cert;
    int result = x509v3ParseCertificate(der, length, &cert);
    if (result != 0) {
        LOG_E("Cannot parse certificate. Error code: %d", result + RK_ERR_CERT_BASE);
        return result + RK_ERR_CERT_BASE;
    }
    return getX509NameAttr(&cert.subject, X509_ATTR_UID, output, capacity);
}

#if defined(ROOTKEY_VARIANT_SKM)
namespace {

constexpr uint8_t kTagUid = 19;
constexpr uint8_t kTagDc = 18;
constexpr size_t kUidDcContainerCapacity = 1000;

}  // namespace

int getCertUidDcTlv(const uint8_t* der, size_t length, uint8_t* output, size_t* outputLength) {
    if (output == nullptr || outputLength == nullptr) {
        LOG_E("%s : Invalid argument.", "getCertUidDcTlv");
        return RK_ERR_INVALID_ARGUMENT;
    }
    ParsedCert cert;
    int result = x509v3ParseCertificate(der, length, &cert);
    if (result != 0) {
        LOG_E("Cannot parse certificate. Error code: %d", result + RK_ERR_CERT_BASE);
        return result + RK_ERR_CERT_BASE;
    }
    // One spare byte beyond each capacity keeps a value that fills it terminated.
    char uid[RK_UID_CAPACITY + 1] = {};
    char dc[RK_DC_CAPACITY + 1] = {};
    result = getX509NameAttr(&cert.subject, X509_ATTR_UID, uid, RK_UID_CAPACITY);
    if (result == RK_OK) result = getX509NameAttr(&cert.subject, X509_ATTR_DC, dc, RK_DC_CAPACITY);
    if (result != RK_OK) {
        LOG_E("Cannot parce DC at certificate. Error code : %d", result);
        return result + RK_ERR_CERT_BASE;
    }
    // The container is built locally and copied out at the end, so a failure leaves output and
    // *outputLength untouched.
    uint8_t container[kUidDcContainerCapacity];
    result = tlvInit(container, sizeof container);
    if (result != RK_OK) {
        LOG_E("TlvInit failed with error %d.", result);
        return result + RK_ERR_CERT_BASE;
    }
    const struct {
        uint8_t tag;
        const char* text;
    } entries[] = {{kTagUid, uid}, {kTagDc, dc}};
    for (const auto& entry : entries) {
        result = tlvAdd(container, sizeof container, entry.tag, reinterpret_cast<const uint8_t*>(entry.text),
                        static_cast<uint16_t>(std::strlen(entry.text)));
        if (result != RK_OK) {
            LOG_E("TlvAdd failed with error %d for Tag %d", result, entry.tag);
            return result + RK_ERR_CERT_BASE;
        }
    }
    // At the largest this is 3 + (3 + 128) + (3 + 32) = 169 bytes, which is RK_UID_DC_TLV_MAX and
    // well within the local container.
    int size = tlvGetSize(container, sizeof container);
    if (size < 0) return size + RK_ERR_CERT_BASE;
    std::memcpy(output, container, static_cast<size_t>(size));
    *outputLength = static_cast<size_t>(size);
    return RK_OK;
}
#endif

int isValidateLeapYear(const X509Time* time) {
    if (time == nullptr) {
        LOG_E("%s : Invalid argument.", "isValidateLeapYear");
        return 0;
    }
    // Only February is looked at: 29 February 2023 gives 0, while 31 April gives 1.
    return time->month == 2 && time->day >= 29 && !is_leap(time->year) ? 0 : 1;
}

#if defined(ROOTKEY_VARIANT_SKM)
int isEncodedSafeB64(const char* text) {
    if (text == nullptr) {
        LOG_E("%s : Invalid argument.", "isEncodedSafeB64");
        return 0;
    }
    // RFC 4648 section 5 alphabet, with its padding character.
    for (const char* c = text; *c != '\0'; ++c) {
        bool ok = (*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '-' ||
                  *c == '_' || *c == '=';
        if (!ok) return 0;
    }
    return 1;
}
#endif

// Splits in place: "a::b" yields "a", an empty string and "b". For "a:" the cursor stops on the
// terminator after the separator, so no empty last field is returned.
char* getNextUidToken() {
    if (g_uidCursor == nullptr || *g_uidCursor == '\0') return nullptr;
    char* token = g_uidCursor;
    char* separator = std::strchr(token, ':');
    if (separator != nullptr) {
        *separator = '\0';
        g_uidCursor = separator + 1;
    } else {
        g_uidCursor = token + std::strlen(token);
    }
    return token;
}

// The text must be writable and stay alive while it is split, because the tokens point into it.
void rkSetUidCursor(char* text) { g_uidCursor = text; }
