// The key-description record: versions, security levels, challenge, unique id and the two
// authorization lists with the root of trust.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <cstring>

#include "attestation/km_attest_cert.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "attestation/km_device_ids.h"
#include "attestation/km_key_attest.h"
#include "keys/km_root_of_trust.h"
#include "params/km_auth_list.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tee/tz_keys.h"

namespace {

// Builds the key-description record of an attestation certificate from the key's parameters and
// the attestation request. build_attestation_record() runs the steps in a fixed order: versions
// and challenge, a missing EC curve, the authorization lists with the root of trust, then the
// optional unique id. The curve step writes into the key's own parameter set, which the list step
// reads afterwards, so the two cannot be swapped. Each step reports plain success or failure, and
// a failure frees the whole record. The unique id is a truncated HMAC under a key obtained from
// the TEE.
constexpr uint32_t kAttestationVersion = 200;
constexpr uint32_t kKeyMintVersion = 200;
constexpr uint32_t kSecurityLevelTee = 1;
constexpr uint64_t kIdRotationPeriodMs = 2592000000ull;  // 30 days
constexpr size_t kUniqueIdWork = 12288;
constexpr size_t kUniqueIdZeros = 32;

struct curve_of_size {
    uint32_t size;
    uint32_t curve;
};
// Key size in bits to curve value: 256 gives 1, 521 gives 3. A size outside the table makes
// attest_add_ec_curve() fail.
constexpr curve_of_size kCurves[] = {{224, 0}, {256, 1}, {384, 2}, {521, 3}};

// The new value is made before the old one is freed, so a failed allocation leaves the field as it
// was.
bool set_enumerated(km_asn1_string** field, uint32_t value) {
    km_asn1_string* v = km_set_ASN1_ENUMERATED(value);
    if (!v) return false;
    km_asn1_string_free(*field);
    *field = v;
    return true;
}

bool set_integer(km_asn1_string** field, uint32_t value) {
    km_asn1_string* v = km_set_ASN1_INTEGER(value);
    if (!v) return false;
    km_asn1_string_free(*field);
    *field = v;
    return true;
}

int set_versions_and_challenge(KM_KEY_DESCRIPTION* desc, const km_stack* attest_par) {
    if (!set_integer(&desc->attestation_version, kAttestationVersion) ||
        !set_enumerated(&desc->attestation_security_level, kSecurityLevelTee) ||
        !set_integer(&desc->key_mint_version, kKeyMintVersion) ||
        !set_enumerated(&desc->keymint_security_level, kSecurityLevelTee)) {
        KM_LOGE("%sASN1_set() failed");
        return -1;
    }
    // The challenge is mandatory and must occur exactly once; a repeated one is refused like a
    // missing one.
    const km_asn1_string* challenge = km_get_tag(attest_par, KM_TAG_ATTESTATION_CHALLENGE, 0, nullptr) == 1
                                          ? km_get_km_param_value(attest_par, KM_TAG_ATTESTATION_CHALLENGE, 0)
                                          : nullptr;
    if (!challenge) {
        KM_LOGE("%sInvalid attest_challenge");
        return -1;
    }
    if (!km_asn1_string_set(desc->attestation_challenge, challenge->data, challenge->length)) {
        KM_LOGE("%sSet value of attest_challenge failed");
        return -1;
    }
    return 0;
}

// An EC key without exactly one curve gets the curve of its size.
int attest_add_ec_curve(km_stack* key_par) {
    // Zero curves, several curves and a failed lookup all go on to the key size.
    if (km_get_tag(key_par, KM_TAG_EC_CURVE, 0, nullptr) == 1) return 0;
    uint32_t size = 0;
    if (km_get_tag(key_par, KM_TAG_KEY_SIZE, 0, &size) != 1) {
        KM_LOGE("%sfailed to get KM_TAG_KEY_SIZE");
        return -1;
    }
    for (const curve_of_size& c : kCurves) {
        if (c.size == size) {
            // The curve is added to the caller's set, not to a copy, so the key's parameters stay
            // changed after the record is built.
            if (km_add_tag(key_par, KM_TAG_EC_CURVE, &c.curve, 0) == 1) return 0;
            break;
        }
    }
    KM_LOGE("%sfailed to add KM_TAG_KEY_SIZE");
    return -1;
}

// The requested device identifiers go into the hardware-enforced list as the request gives
// them (after the maker's check has reset or set them).
int add_requested_ids(const km_stack* attest_par, KM_AUTH_LIST* tee) {
    km_stack* ids = km_sk_new_null();
    int r = ids ? 0 : -1;
    for (size_t i = 0; i < KM_DEVICE_ID_COUNT && r == 0; i++) {
        KM_PARAM* p = km_get_tag(attest_par, km_request_id_tags[i], 0, nullptr) == 1
                          ? km_get_km_param(attest_par, km_request_id_tags[i], 0)
                          : nullptr;
        // An identifier that is absent or given more than once is left out without an error.
        if (!p) continue;
        // The temporary set frees its members, so it gets copies and the request keeps its own
        // parameters.
        KM_PARAM* copy = km_dup_param(p);
        if (!copy || !km_sk_push(ids, copy)) {
            // A failed push leaves the copy outside the set, so it has to be released here.
            KM_PARAM_free(copy);
            r = -1;
        }
    }
    // No software list is passed, as these entries belong to the hardware-enforced list. That list
    // was already filled from the key's parameters, so this is a second pass over it.
    if (r == 0) r = km_build_auth_list(ids, tee, nullptr);
    km_param_set_free(ids);
    return r;
}

int fill_lists(KM_KEY_DESCRIPTION* desc, const km_stack* key_par, const km_stack* attest_par) {
    if (km_build_auth_list(key_par, desc->tee_enforced, desc->software_enforced) != 0 ||
        add_requested_ids(attest_par, desc->tee_enforced) != 0) {
        KM_LOGE("%skm_build_auth_list() failed");
        return -1;
    }
    if (km_build_auth_attestation_application_id(attest_par, desc->software_enforced) != 0) {
        KM_LOGE("%skm_build_auth_attestation_application_id failed");
        return -1;
    }
    KM_ROOT_OF_TRUST* rot = swd_get_root_of_trust();
    if (!rot) {
        KM_LOGE("%sswd_get_root_of_trust() failed");
        return -1;
    }
    // The new record's own root of trust is released before being replaced. From here the
    // description owns `rot` and frees it with itself.
    KM_ROOT_OF_TRUST_free(desc->tee_enforced->root_of_trust);
    desc->tee_enforced->root_of_trust = rot;
    return 0;
}

int swd_attest_set_uniq_id(KM_KEY_DESCRIPTION* desc, const km_stack* key_par, const km_stack* attest_par) {
    int include = km_get_tag(key_par, KM_TAG_INCLUDE_UNIQUE_ID, 0, nullptr);
    if (include < 0) {
        KM_LOGE("%skm_get_tag() failed");
        return -1;
    }
    // A key that did not ask for a unique id is a success, and the field keeps its initial value.
    if (include == 0) return 0;
    uint64_t created = 0;
    if (km_get_tag(key_par, KM_TAG_CREATION_DATETIME, 0, &created) != 1) {
        KM_LOGE("%sCan't get valid KM_TAG_CREATION_DATETIME tag value from key parameters.");
        return -1;
    }
    // The tag's count becomes the reset byte: 0 when absent, 1 when present once. Either is valid;
    // only a failed lookup is an error.
    int resets = km_get_tag(attest_par, KM_TAG_RESET_SINCE_ID_ROTATION, 0, nullptr);
    if (resets < 0) {
        KM_LOGE("%sCan't get valid KM_TAG_RESET_SINCE_ID_ROTATION tag value from attest parameters.");
        return -1;
    }
    // The application id is optional. Unless there is exactly one, the id is computed over an
    // empty one.
    int app_count = km_get_tag(key_par, KM_TAG_ATTESTATION_APPLICATION_ID, 0, nullptr);
    const km_asn1_string* app_id =
        app_count == 1 ? km_get_km_param_value(key_par, KM_TAG_ATTESTATION_APPLICATION_ID, 0) : nullptr;
    if (app_count < 0 || (app_count == 1 && !app_id)) {
        KM_LOGE("%sCan't get valid KM_TAG_ATTESTATION_APPLICATION_ID tag value from key parameters.");
        return -1;
    }
    uint8_t id[KM_UNIQUE_ID_SIZE];
    if (calculate_unique_id(created, app_id ? app_id->data : nullptr, app_id ? app_id->length : 0,
                            static_cast<uint8_t>(resets), id) != 0) {
        KM_LOGE("%scalculate_unique_id() failed");
        return -1;
    }
    return km_asn1_string_set(desc->unique_id, id, sizeof(id)) ? 0 : -1;
}

}  // namespace

// HMAC-SHA256 over the message laid out below, cut to KM_UNIQUE_ID_SIZE bytes. Equal inputs give
// the same id within one 30-day period, and `out` is left untouched on failure.
int calculate_unique_id(uint64_t creation_ms, const uint8_t* app_id, size_t app_id_len, uint8_t reset_count,
                        uint8_t out[KM_UNIQUE_ID_SIZE]) {
    // period (8, little-endian) | application id | reset count (1) | 32 zero bytes
    size_t len = 8 + app_id_len + 1 + kUniqueIdZeros;
    // The first test catches a length so large that the sum above wrapped round. With 41 fixed
    // bytes, the longest application id accepted is 12247 bytes.
    if (app_id_len > kUniqueIdWork || len > kUniqueIdWork) {
        KM_LOGE("%sfailed: too big");
        return -1;
    }
    uint8_t key[TZ_KEY_SIZE];
    if (tz_get_key_ex(key, TZ_KEY_UNIQUE_ID, nullptr, 0) != 0) {
        KM_LOGE("%sFailed to calculate HBK");
        return -1;
    }
    // Zeroed memory supplies the 32 trailing zero bytes, which are not written again below.
    uint8_t* msg = static_cast<uint8_t*>(calloc(1, len));
    uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int mac_len = 0;
    bool ok = false;
    if (msg) {
        // Whole periods only: a creation time of 5184000001 ms gives 2, as does each later time
        // before 7776000000 ms.
        uint64_t period = creation_ms / kIdRotationPeriodMs;
        // Shifting byte by byte fixes the order whatever the processor's own; period 2 becomes 02
        // followed by seven zero bytes.
        for (int i = 0; i < 8; i++) msg[i] = static_cast<uint8_t>(period >> (8 * i));
        // With no application id the pointer is null, which memcpy() must not be given even for
        // zero bytes.
        if (app_id_len) memcpy(msg + 8, app_id, app_id_len);
        msg[8 + app_id_len] = reset_count;
        ok = HMAC(EVP_sha256(), key, sizeof(key), msg, len, mac, &mac_len) && mac_len >= KM_UNIQUE_ID_SIZE;
        free(msg);
    }
    // The key is wiped whether or not the HMAC succeeded.
    OPENSSL_cleanse(key, sizeof(key));
    if (ok) memcpy(out, mac, KM_UNIQUE_ID_SIZE);
    return ok ? 0 : -1;
}

int build_attestation_record(km_stack* key_par, const km_stack* attest_par, uint32_t algorithm,
                             KM_KEY_DESCRIPTION** out) {
    KM_KEY_DESCRIPTION* desc = KM_KEY_DESCRIPTION_new();
    // The chain stops at the first failure, and the curve step comes before fill_lists() so that a
    // derived curve reaches the authorization list.
    bool ok = desc && set_versions_and_challenge(desc, attest_par) == 0 &&
              (algorithm != KM_ALGORITHM_EC || attest_add_ec_curve(key_par) == 0) &&
              fill_lists(desc, key_par, attest_par) == 0 && swd_attest_set_uniq_id(desc, key_par, attest_par) == 0;
    if (!ok) {
        KM_KEY_DESCRIPTION_free(desc);
        // Whatever step failed, the caller sees this one code; the log tells most of them apart.
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    *out = desc;
    return 0;
}
