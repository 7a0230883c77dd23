/*
 * Produces 32-byte keys by type, fetched from the gatekeeper driver or derived from a fixed label
 * and a salt. tz_get_key_ex checks the type, sends the auth-token type to the driver, and for the
 * rest picks a salt with tz_choose_salt and passes it to tz_rek_kdf. The driver record, the
 * derivation object and the answer of the compromise query are globals; tz_check_oem keeps that
 * answer from its first call on.
 */
#include "tee/tz_keys.h"

#include <fcntl.h>
#include <errno.h>
#include <tee_dev.h>
#include <tee_internal_api.h>
#include <teeq_ext.h>

#include <openssl/crypto.h>

#include <cstring>

#include "km_errors.h"
#include "log/km_log.h"

namespace {

constexpr uint32_t kTransientGenericSecret = 0xA0000000;
constexpr uint32_t kAttrSecretValue = 0xC0000000;
constexpr size_t kMinCallerSalt = 4;
constexpr size_t kMaxDefaultSalt = 34;

// Every derived key depends on these constants: a device keeps them unchanged for life.
// Each built-in salt is SHA-256("ostrakey key type N") for its type N.
constexpr char kDerivationLabel[] = "ostrakey tee key derivation 1";
static_assert(sizeof(kDerivationLabel) - 1 == 29, "the derivation label is 29 characters");
// The terminating zero is part of this salt, since sizeof counts it: 33 characters and the zero
// make 34 bytes. The label is passed without its zero, as 29 bytes.
constexpr char kDefaultSalt[] = "ostrakeydefaultsaltforkeytype0v1x";
static_assert(sizeof(kDefaultSalt) == kMaxDefaultSalt, "the default salt is 33 characters and a zero");

constexpr uint8_t kSaltUniqueId[32] = {
    0x7d, 0xe0, 0x03, 0x35, 0xa2, 0x68, 0x9f, 0x51, 0xdb, 0x85, 0x87, 0xf1, 0x40, 0x43, 0x4e, 0x12,
    0x16, 0x07, 0x6d, 0xd8, 0x93, 0x9d, 0xe4, 0xc9, 0x70, 0xd8, 0x9c, 0x8d, 0x23, 0x0d, 0x5d, 0xb3};
constexpr uint8_t kSaltRkpMac[32] = {
    0xf8, 0x91, 0x3b, 0x98, 0xc2, 0x52, 0x63, 0x0a, 0x54, 0x7f, 0xe0, 0x0d, 0x57, 0x76, 0x28, 0xdf,
    0x46, 0x35, 0x64, 0x35, 0x02, 0xf4, 0xd2, 0xd7, 0x35, 0xa8, 0x7b, 0x23, 0xdd, 0xda, 0x3c, 0x28};
constexpr uint8_t kSaltRkpSeed[32] = {
    0x43, 0xf2, 0xa5, 0x58, 0x33, 0x25, 0xa9, 0xe9, 0x3e, 0x1d, 0x18, 0x2d, 0xde, 0x8c, 0xe0, 0x2f,
    0x4b, 0x64, 0xa5, 0xf5, 0x2a, 0xf6, 0x4b, 0xb4, 0xdd, 0x15, 0x79, 0xe1, 0xe3, 0x44, 0x94, 0x9f};
constexpr uint8_t kSaltDeviceIdHmac[32] = {
    0x64, 0xa6, 0xfc, 0x54, 0xd4, 0xe3, 0xcd, 0x6b, 0xe4, 0x17, 0x94, 0x7c, 0x1e, 0x28, 0x64, 0x07,
    0x8b, 0xbb, 0xe5, 0x76, 0x85, 0xef, 0xdd, 0x2b, 0x45, 0xf0, 0x89, 0x0c, 0xdd, 0x3e, 0x04, 0x8f};

// Filled by the driver and wiped after every use.
gatekeeper_key_record g_gatekeeper_record;

bool g_oem_checked;
TEE_Result g_oem_result;
uint32_t g_oem_value;

int tz_get_gatekeeper_key(uint8_t out[TZ_KEY_SIZE]) {
    int fd = tee_dev_open(TEE_DEV_GATEKEEPER, O_RDWR);
    if (fd < 0) {
        KM_LOGE("%sFailed to connect to gatekeeper, errno = %d", errno);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int result = KM_ERROR_UNKNOWN_ERROR;
    if (tee_dev_ioctl(fd, GATEKEEPER_IOCTL_GET_HMAC_KEY, &g_gatekeeper_record) != 0) {
        KM_LOGE("%sGatekeeper ioctl failed, errno = %d", errno);
    } else if (g_gatekeeper_record.status >= 2) {
        KM_LOGE("%sCMD_IOCTL_GET_HMAC_KEY failed, errno = %d\n", static_cast<int>(g_gatekeeper_record.status));
    } else {
        memcpy(out, g_gatekeeper_record.key, TZ_KEY_SIZE);
        result = 0;
    }
    // The ioctl's failure paths reach this point too, so neither the record's contents nor the
    // descriptor outlives the call.
    OPENSSL_cleanse(&g_gatekeeper_record, sizeof(g_gatekeeper_record));
    tee_dev_close(fd);
    return result;
}

// The salt of a derived key type: built in, or the caller's within the type's limits.
bool tz_choose_salt(uint32_t type, const uint8_t* salt, size_t salt_len, const uint8_t** chosen, size_t* chosen_len) {
    switch (type) {
        case TZ_KEY_DEFAULT:
            // A missing or empty salt selects the built-in one, and a 40-byte salt is cut to its
            // first 34 bytes. A 3-byte salt is still chosen here and then refused by the final
            // length check, not replaced by the default.
            if (salt && salt_len) {
                *chosen = salt;
                *chosen_len = salt_len < kMaxDefaultSalt ? salt_len : kMaxDefaultSalt;
            } else {
                *chosen = reinterpret_cast<const uint8_t*>(kDefaultSalt);
                *chosen_len = sizeof(kDefaultSalt);
            }
            break;
        case TZ_KEY_UNIQUE_ID:
            *chosen = kSaltUniqueId, *chosen_len = sizeof(kSaltUniqueId);
            break;
        case TZ_KEY_RKP_MAC:
            *chosen = kSaltRkpMac, *chosen_len = sizeof(kSaltRkpMac);
            break;
        case TZ_KEY_RKP_SEED:
            *chosen = kSaltRkpSeed, *chosen_len = sizeof(kSaltRkpSeed);
            break;
        case TZ_KEY_DEVICE_ID_HMAC:
            *chosen = kSaltDeviceIdHmac, *chosen_len = sizeof(kSaltDeviceIdHmac);
            break;
        // A null salt gets length 0 whatever salt_len says, and the check below refuses it.
        default:  // types 3 and 4
            *chosen = salt, *chosen_len = salt ? salt_len : 0;
            break;
    }
    return *chosen && *chosen_len >= kMinCallerSalt;
}

// The transient object every derived key passes through: allocated on first use and kept, so a
// derivation allocates nothing. It is reset after each derivation, so no key stays in it.
TEE_ObjectHandle g_derivation_object = TEE_HANDLE_NULL;

// Derives into the shared object, then copies the secret value out of it. The 32-bit cast of
// salt_len relies on the bound that tz_get_key_ex checks first.
int tz_rek_kdf(uint8_t out[TZ_KEY_SIZE], const uint8_t* salt, size_t salt_len) {
    if (g_derivation_object == TEE_HANDLE_NULL) {
        TEE_Result r = TEE_AllocateTransientObject(kTransientGenericSecret, TZ_KEY_SIZE * 8, &g_derivation_object);
        if (r != TEE_SUCCESS) {
            KM_LOGE("%sCannot allocate transient object: %u", r);
            return -1;
        }
    }
    TEE_ObjectHandle object = g_derivation_object;
    TEE_Result r = TEEQ_DeriveKeyKDF(kDerivationLabel, sizeof(kDerivationLabel) - 1, salt,
                                     static_cast<uint32_t>(salt_len), TZ_KEY_SIZE, object);
    if (r != TEE_SUCCESS) {
        KM_LOGE("%sCannot derive key: %u", r);
    } else {
        uint32_t size = TZ_KEY_SIZE;
        r = TEE_GetObjectBufferAttribute(object, kAttrSecretValue, out, &size);
        if (r != TEE_SUCCESS || size != TZ_KEY_SIZE) {
            KM_LOGE("%sCannot get derived key from transient object: %u", r);
            // A read that succeeds with the wrong length leaves r at TEE_SUCCESS, so it needs an
            // error of its own or the function would return 0.
            r = r != TEE_SUCCESS ? r : TEE_ERROR_GENERIC;
        }
    }
    TEE_ResetTransientObject(object);
    return r == TEE_SUCCESS ? 0 : -1;
}

}  // namespace

int tz_get_key_ex(uint8_t out[TZ_KEY_SIZE], uint32_t type, const uint8_t* salt, size_t salt_len) {
    // The upper bound also protects tz_choose_salt, whose default case would derive from the
    // caller's salt for an unknown type. The type is judged before out, so type 7 with a null out
    // still gives the wrong-type error.
    if (type > TZ_KEY_DEVICE_ID_HMAC || type == TZ_KEY_REFUSED) {
        KM_LOGE("%sWrong key type");
        return KM_ERROR_WRONG_KEY_TYPE;
    }
    if (!out) return KM_ERROR_UNKNOWN_ERROR;
    // Has to come before the salt choice, where type 1 would fall into the default case and be
    // derived.
    if (type == TZ_KEY_AUTH_TOKEN) return tz_get_gatekeeper_key(out);
    const uint8_t* chosen = nullptr;
    size_t chosen_len = 0;
    if (!tz_choose_salt(type, salt, salt_len, &chosen, &chosen_len) || chosen_len > UINT32_MAX) {
        KM_LOGE("%ssalt is absent or shorter than expected");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int r = tz_rek_kdf(out, chosen, chosen_len);
    if (r != 0) {
        // A derivation that failed late may have left key bytes in out.
        OPENSSL_cleanse(out, TZ_KEY_SIZE);
        KM_LOGE("%stz_rek_kdf() failed: %d", r);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

int tz_check_oem() {
    // A failed query is remembered like a successful one, so later calls return the same error
    // without asking again.
    if (!g_oem_checked) {
        uint32_t flag = TEEQ_IRS_FLAG_COMPROMISED;
        g_oem_value = 0;
        g_oem_result = TEEQ_GetIrsFlagValue(&flag, &g_oem_value);
        g_oem_checked = true;
    }
    // An error from the query counts as compromised, just as a nonzero flag does.
    if (g_oem_result != TEE_SUCCESS || g_oem_value != 0) {
        KM_LOGE("%sDevice is compromized: status=%d, value=%u", static_cast<int>(g_oem_result), g_oem_value);
        return KM_ERROR_DEVICE_COMPROMISED;
    }
    return 0;
}

int tz_is_unfused_device() { return 0; }

void tz_keys_reset_for_testing() {
    // Freeing a null handle does nothing, so this also works before the first derivation. The
    // handle must become null afterwards, or tz_rek_kdf would use a freed object.
    TEE_FreeTransientObject(g_derivation_object);
    g_derivation_object = TEE_HANDLE_NULL;
    g_oem_checked = false;
    g_oem_result = TEE_SUCCESS;
    g_oem_value = 0;
}
