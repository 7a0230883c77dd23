// Device identifier attestation. Identifiers and stored MACs are handled in 32-byte working
// buffers; longer values are refused, and a mismatch is logged by tag and length only, so no
// identifier of the device reaches the log.
#include "attestation/km_device_ids.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "km_errors.h"
#include "attestation/km_attest_keys.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tee/tz_keys.h"

// Proves device identifiers in two separate ways. swd_attest_ids_params decodes the KM_DEVICE_IDS
// record in the request, compares the HMACs of the requested identifiers with those stored in
// id_par, then checks the HMAC over the whole record, both under one key from tz_get_key_ex.
// swd_attest_check_device_id instead hashes IMEI and serial and compares the digest with text in
// the issuer certificate's subject. It also rewrites the parameter set, so it must run before the
// key description is built from that set. The tag arrays tie the request order, the stored tags
// and the MAC order together.
const uint32_t km_request_id_tags[KM_DEVICE_ID_COUNT] = {
    KM_TAG_ATTESTATION_ID_BRAND, KM_TAG_ATTESTATION_ID_DEVICE, KM_TAG_ATTESTATION_ID_PRODUCT,
    KM_TAG_ATTESTATION_ID_SERIAL, KM_TAG_ATTESTATION_ID_IMEI, KM_TAG_ATTESTATION_ID_MEID,
    KM_TAG_ATTESTATION_ID_MANUFACTURER, KM_TAG_ATTESTATION_ID_MODEL,
};
// Entry i is the stored counterpart of km_request_id_tags[i]. swd_compare_device_ids pairs the two
// by index alone, so both arrays must keep the same order.
const uint32_t km_stored_id_tags[KM_DEVICE_ID_COUNT] = {
    KM_TAG_DEVICE_ID_BRAND, KM_TAG_DEVICE_ID_DEVICE,       KM_TAG_DEVICE_ID_PRODUCT,      KM_TAG_DEVICE_ID_SERIAL,
    KM_TAG_DEVICE_ID_IMEI,  KM_TAG_DEVICE_ID_MEID,         KM_TAG_DEVICE_ID_MANUFACTURER, KM_TAG_DEVICE_ID_MODEL,
};
// This order decides which bytes swd_hmac_device_ids_record authenticates; moving an entry changes
// the HMAC, and records made with the old order stop matching.
const uint32_t km_stored_id_order[KM_DEVICE_ID_COUNT + 1] = {
    KM_TAG_DEVICE_ID_BRAND, KM_TAG_DEVICE_ID_DEVICE, KM_TAG_DEVICE_ID_PRODUCT,      KM_TAG_DEVICE_ID_SERIAL,
    KM_TAG_DEVICE_ID_IMEI,  KM_TAG_DEVICE_ID_IMEI2,  KM_TAG_DEVICE_ID_MEID,         KM_TAG_DEVICE_ID_MANUFACTURER,
    KM_TAG_DEVICE_ID_MODEL,
};

namespace {

// Positions in km_request_id_tags, to be kept in step with it: BRAND is 0, DEVICE 1 and PRODUCT 2,
// so SERIAL is 3.
constexpr size_t kIdxSerial = 3;
constexpr size_t kIdxImei = 4;
constexpr size_t kIdxMeid = 5;
constexpr size_t kMacSize = 32;
constexpr size_t kDiagnosisBuffer = 2048;
constexpr size_t kUserIdBuffer = 256;
constexpr size_t kHuidSeparatorOffset = 26;
constexpr char kIdAttestOk[] = "ID_Attestation:OK";
constexpr char kIdAttestAbnormal[] = "ID_Attestation:Abnormal";

// A byte value present exactly once, else none.
const km_asn1_string* single_value(const km_stack* set, uint32_t tag) {
    // Two values under the tag, or a negative result, give null just as absence does, so callers
    // never choose among duplicates.
    return km_get_tag(set, tag, 0, nullptr) == 1 ? km_get_km_param_value(set, tag, 0) : nullptr;
}

// The stored MAC under `tag`: present, exactly 32 bytes and equal to `mac`.
bool stored_mac_matches(const KM_DEVICE_IDS* ids, uint32_t tag, const uint8_t mac[kMacSize]) {
    // The length is tested first because the comparison reads a fixed 32 bytes. CRYPTO_memcmp
    // takes the same time wherever the bytes differ.
    const km_asn1_string* stored = single_value(ids->id_par, tag);
    return stored && stored->length == kMacSize && CRYPTO_memcmp(stored->data, mac, kMacSize) == 0;
}

// For diagnosis of a mismatch of a plain identifier: the stored value's length (never its bytes).
void swd_deserialize_device_ids(const KM_DEVICE_IDS* ids, uint32_t tag) {
    KM_LOGW("%sdevice ids blob version : %u", km_get_ASN1_INTEGER_u32(ids->ver));
    // enc_par holds the sealed identifier under the same tag that id_par uses for its MAC. A
    // missing or undecodable value leaves ekey null and ends in the failure branch below.
    const km_asn1_string* sealed = single_value(ids->enc_par, tag);
    KM_EKEY_BLOB* ekey = sealed ? d2i_KM_EKEY_BLOB(sealed->data, sealed->length) : nullptr;
    km_bytes plain = {nullptr, kDiagnosisBuffer};
    int r = ekey ? deserialize_attestation_key_blob(ekey, &plain) : KM_ERROR_UNKNOWN_ERROR;
    KM_EKEY_BLOB_free(ekey);
    if (r != 0) {
        KM_LOGE("%sdeserialize_attestation_key_blob failed. %d", r);
        KM_LOGE("%sswd_deserialize_device_ids failed");
        return;
    }
    KM_LOGW("%ssaved tag : 0x%X, len : %u", tag, static_cast<unsigned>(plain.len));
    // The buffer holds the identifier in the clear, so it is wiped before it goes back to the
    // heap.
    OPENSSL_cleanse(plain.data, plain.len);
    free(plain.data);
}

// Returns 0 when the requested identifiers all match, which includes a request for none, and stops
// at the first mismatch. The loop ends through r instead of returning, so the key is wiped on both
// outcomes.
int swd_compare_device_ids(const km_stack* attest_par, const KM_DEVICE_IDS* ids) {
    uint8_t key[TZ_KEY_SIZE];
    if (tz_get_key_ex(key, TZ_KEY_DEVICE_ID_HMAC, nullptr, 0) != 0) {
        KM_LOGE("%sFailed to calculate HBK");
        return -1;
    }
    int r = 0;
    for (size_t i = 0; i < KM_DEVICE_ID_COUNT && r == 0; i++) {
        uint32_t tag = km_request_id_tags[i];
        int count = km_get_tag(attest_par, tag, 0, nullptr);
        if (count == 0) continue;
        const km_asn1_string* id = single_value(attest_par, tag);
        uint8_t mac[kMacSize];
        // A duplicated or unreadable tag leaves id null and counts as a mismatch, and mac is read
        // only after the HMAC succeeded. The IMEI may match either stored slot: at i = 4 the first
        // IMEI's MAC is tried, then the second's.
        bool match = id && id->length <= KM_DEVICE_ID_MAX && swd_hmac_device_id(key, id->data, id->length, mac) == 0 &&
                     (stored_mac_matches(ids, km_stored_id_tags[i], mac) ||
                      (i == kIdxImei && stored_mac_matches(ids, KM_TAG_STORED_SECOND_IMEI, mac)));
        if (match) continue;
        unsigned len = id ? static_cast<unsigned>(id->length) : 0;
        KM_LOGW("%sDevice id mismatched. current tag : 0x%X, len : %u", tag, len);
        // Serial, IMEI and MEID are never unsealed for diagnosis; a wrong model (i = 7) is. The
        // diagnosis has no influence on the result.
        if (i != kIdxSerial && i != kIdxImei && i != kIdxMeid) swd_deserialize_device_ids(ids, km_stored_id_tags[i]);
        r = -1;
    }
    OPENSSL_cleanse(key, sizeof(key));
    return r;
}

// Recomputes the HMAC over the values in id_par and compares it with ids->hmac. This binds the
// stored MACs as a set: replacing or dropping one changes the result.
int swd_check_device_hmac(const KM_DEVICE_IDS* ids) {
    uint8_t key[TZ_KEY_SIZE];
    if (tz_get_key_ex(key, TZ_KEY_DEVICE_ID_HMAC, nullptr, 0) != 0) {
        KM_LOGE("%sFailed to calculate HBK");
        return -1;
    }
    uint8_t mac[kMacSize];
    int r = swd_hmac_device_ids_record(key, ids->id_par, mac);
    OPENSSL_cleanse(key, sizeof(key));
    // r comes first because mac is not filled when the record could not be hashed.
    if (r != 0 || !ids->hmac || ids->hmac->length != kMacSize || CRYPTO_memcmp(ids->hmac->data, mac, kMacSize) != 0) {
        KM_LOGW("%sDevice ids hmac mismatched.");
        return -1;
    }
    return 0;
}

// Base64 of the digest with '+' as '-' and '/' as '_', padding kept (44 characters).
void huid_of(const uint8_t digest[SHA256_DIGEST_LENGTH], char out[45]) {
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), digest, SHA256_DIGEST_LENGTH);
    for (size_t i = 0; out[i]; i++) {
        if (out[i] == '+') out[i] = '-';
        if (out[i] == '/') out[i] = '_';
    }
}

// The HUID that the VAK certificate's subject user id carries after "VAK_V1"/"VAK_V2" and a
// ':' at offset 26 or later; none when there is none.
const char* vak_huid(X509* issuer, char text[kUserIdBuffer]) {
    X509_NAME* name = issuer ? X509_get_subject_name(issuer) : nullptr;
    if (!name) {
        KM_LOGE("%sfailed to get issuer name");
        return nullptr;
    }
    if (X509_NAME_get_text_by_NID(name, NID_userId, text, static_cast<int>(kUserIdBuffer)) <= 0) {
        KM_LOGE("%sfailed X509_NAME_get_text_by_NID");
        return nullptr;
    }
    // The search starts at index 26, so a ':' at index 10 is passed over, while one at index 30
    // makes the HUID start at index 31.
    const char* colon = strlen(text) > kHuidSeparatorOffset ? strchr(text + kHuidSeparatorOffset, ':') : nullptr;
    if ((strncmp(text, "VAK_V2", 6) != 0 && strncmp(text, "VAK_V1", 6) != 0) || !colon) {
        KM_LOGE("%sFailed to get huid from NID_userId");
        return nullptr;
    }
    return colon + 1;
}

// Serial and IMEI leave the record: they are replaced by empty values.
bool reset_serial_imei(km_stack* attest_par) {
    km_blob empty = {reinterpret_cast<const uint8_t*>(""), 0};
    for (uint32_t tag : {KM_TAG_ATTESTATION_ID_SERIAL, KM_TAG_ATTESTATION_ID_IMEI}) {
        // Deleting nothing is acceptable, but the add must report exactly one value. The tags stay
        // present with length 0, so a second run of swd_attest_check_device_id on this set fails
        // its length test.
        if (km_del_tag(attest_par, tag) < 0 || km_add_tag(attest_par, tag, &empty, KM_PARAM_FLAG_HIDDEN) != 1) {
            KM_LOGE("%sSERIAL, IMEI buf reset failed.");
            return false;
        }
    }
    return true;
}

}  // namespace

int km_has_device_id_request(const km_stack* attest_par) {
    for (uint32_t tag : km_request_id_tags) {
        // A negative result also counts as a request, so an unreadable tag leads into the
        // identifier check instead of past it.
        if (km_get_tag(attest_par, tag, 0, nullptr) != 0) return 1;
    }
    return 0;
}

int swd_hmac_device_id(const uint8_t key[32], const uint8_t* id, size_t len, uint8_t mac[32]) {
    unsigned int mac_len = 0;
    static const uint8_t kEmpty = 0;
    // With len 0 the address of a static byte is passed, so HMAC gets a valid pointer even if id
    // is null.
    return HMAC(EVP_sha256(), key, TZ_KEY_SIZE, len ? id : &kEmpty, len, mac, &mac_len) && mac_len == kMacSize ? 0
                                                                                                                : -1;
}

// Joins the stored values without separators, skipping absent tags: four 32-byte MACs give 128
// bytes of input. A duplicated tag fails the call.
int swd_hmac_device_ids_record(const uint8_t key[32], const km_stack* id_par, uint8_t mac[32]) {
    uint8_t all[(KM_DEVICE_ID_COUNT + 1) * kMacSize];
    size_t len = 0;
    for (uint32_t tag : km_stored_id_order) {
        int count = km_get_tag(id_par, tag, 0, nullptr);
        if (count == 0) continue;
        const km_asn1_string* v = single_value(id_par, tag);
        // The 32-byte limit on each value is what keeps nine of them within the 288 bytes of all.
        if (!v || v->length > kMacSize) return -1;
        memcpy(all + len, v->data, v->length);
        len += v->length;
    }
    return swd_hmac_device_id(key, all, len, mac);
}

int swd_attest_ids_params(const km_stack* attest_par) {
    const km_asn1_string* der = single_value(attest_par, KM_TAG_DEVICE_IDS);
    if (!der) {
        KM_LOGE("%skm_get_tag failed");
        return KM_ERROR_CANNOT_ATTEST_IDS;
    }
    KM_DEVICE_IDS* ids = d2i_KM_DEVICE_IDS(der->data, der->length);
    if (!ids) {
        KM_LOGE("%sd2i_KM_DEVICE_IDS failed");
        return KM_ERROR_CANNOT_ATTEST_IDS;
    }
    // Both checks are needed: the first ties the request to the record, the second ties the record
    // to the device key.
    int r = swd_compare_device_ids(attest_par, ids) == 0 && swd_check_device_hmac(ids) == 0 ? 0 : -1;
    KM_DEVICE_IDS_free(ids);
    if (r != 0) {
        KM_LOGE("%sswd_compare_device_ids or swd_check_device_hmac failed");
        return KM_ERROR_CANNOT_ATTEST_IDS;
    }
    return 0;
}

int swd_attest_check_device_id(const km_stack* key_par, km_stack* attest_par, X509* issuer) {
    const km_asn1_string* serial = single_value(attest_par, KM_TAG_ATTESTATION_ID_SERIAL);
    const km_asn1_string* imei = single_value(attest_par, KM_TAG_ATTESTATION_ID_IMEI);
    if (!serial || !imei) {
        KM_LOGE("%sEmpty serial and imei input");
        return KM_ERROR_CANNOT_ATTEST_IDS;
    }
    // Exactly 32 bytes are required, since the hash below copies that many from each; a bare
    // 15-character IMEI is refused.
    if (serial->length != KM_DEVICE_ID_MAX || imei->length != KM_DEVICE_ID_MAX) {
        KM_LOGE("%sinvalid serial->length[%u] or imei->length[%u]", static_cast<unsigned>(serial->length),
                static_cast<unsigned>(imei->length));
        return KM_ERROR_CANNOT_ATTEST_IDS;
    }
    uint32_t origin = 0;
    if (km_get_tag(key_par, KM_TAG_ORIGIN, 0, &origin) > 0 && origin != 0) {
        KM_LOGE("%sOnly key generated in KM is allowed to attest VAK device id, origin:%u", origin);
        return KM_ERROR_CANNOT_ATTEST_IDS;
    }
    uint8_t both[2 * KM_DEVICE_ID_MAX];
    // IMEI first, then serial: the digest depends on this order and must agree with the one the
    // certificate carries.
    memcpy(both, imei->data, KM_DEVICE_ID_MAX);
    memcpy(both + KM_DEVICE_ID_MAX, serial->data, KM_DEVICE_ID_MAX);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(both, sizeof(both), digest);
    OPENSSL_cleanse(both, sizeof(both));
    if (!reset_serial_imei(attest_par)) return KM_ERROR_CANNOT_ATTEST_IDS;
    char expected[45];
    huid_of(digest, expected);
    char text[kUserIdBuffer];
    const char* huid = vak_huid(issuer, text);
    if (!huid) return KM_ERROR_CANNOT_ATTEST_IDS;
    bool same = strlen(huid) == strlen(expected) && memcmp(huid, expected, strlen(expected)) == 0;
    // A mismatch is not an error here. The attestation goes on, and the certificate's reader tells
    // the cases apart by this text.
    const char* outcome = same ? kIdAttestOk : kIdAttestAbnormal;
    if (same) {
        KM_LOGW("%sVAK device attestation success");
    } else {
        KM_LOGE("%sVAK HUID mismatch!");
    }
    // strlen leaves out the terminating zero, so the success text is stored as 17 bytes.
    km_blob value = {reinterpret_cast<const uint8_t*>(outcome), strlen(outcome)};
    return km_add_tag(attest_par, KM_TAG_ATTESTATION_ID_DEVICE, &value, 0) == 1 ? 0 : KM_ERROR_CANNOT_ATTEST_IDS;
}
