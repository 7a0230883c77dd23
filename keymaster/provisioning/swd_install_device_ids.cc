// Command 40: the factory binds the device's identifiers to this device. Each identifier is
// MACed under the hardware-bound key (HBK) and sealed as an attestation-key blob; the normal
// world keeps the resulting KM_DEVICE_IDS record and hands it back with attestation requests,
// whose device-identifier check recomputes the MACs. The keymaster keeps nothing.
//
// The HBK lives only inside swd_hmac_device_ids and is wiped on every path behind its
// derivation. Identifiers never reach the log: lines name tags and lengths only.
#include <openssl/crypto.h>

#include <cstring>

#include "attestation/km_attest_keys.h"
#include "attestation/km_device_ids.h"
#include "km_errors.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "tee/tz_keys.h"

namespace {

// The whole record, as attestation reads it back within a parameter of the response.
constexpr size_t kDeviceIdsMax = 4096;
constexpr size_t kMacSize = 32;

// One identifier of the request in `buf` (KM_DEVICE_ID_MAX bytes): 1 when the tag is there
// exactly once, 0 when it is absent or repeated (a repeated tag counts as absent), -1 when it is
// longer than the buffer. The input checks let values of up to 12288 bytes through; a longer
// identifier is refused rather than cut, as a cut one would never match at attestation.
int swd_get_device_id(const km_stack* par, uint32_t tag, uint8_t* buf, size_t* len) {
    if (km_get_tag(par, tag, 0, nullptr) != 1) return 0;
    const km_asn1_string* value = km_get_km_param_value(par, tag, 0);
    if (!value) {
        KM_LOGE("%sdevice id without bytes: tag 0x%08X", tag);
        return -1;
    }
    if (value->length > KM_DEVICE_ID_MAX) {
        KM_LOGE("%sdevice id too long: tag 0x%08X, len %zu > %zu", tag, value->length, KM_DEVICE_ID_MAX);
        return -1;
    }
    km_bytes out = {buf, KM_DEVICE_ID_MAX};
    if (km_get_tag(par, tag, 0, &out) != 1) return -1;
    *len = out.len;
    return 1;
}

// id_par with each present identifier's MAC, and hmac over all of them.
int swd_hmac_device_ids(const km_stack* par, KM_DEVICE_IDS* ids) {
    uint8_t hbk[TZ_KEY_SIZE];
    if (tz_get_key_ex(hbk, TZ_KEY_DEVICE_ID_HMAC, nullptr, 0) != 0) {
        KM_LOGE("%sFailed to calculate HBK");
        return -1;
    }
    int r = 0;
    for (uint32_t tag : km_stored_id_order) {
        uint8_t id[KM_DEVICE_ID_MAX];
        size_t len = 0;
        int found = swd_get_device_id(par, tag, id, &len);
        if (found == 0) continue;
        uint8_t mac[kMacSize];
        r = found < 0 ? -1 : swd_hmac_device_id(hbk, id, len, mac);
        OPENSSL_cleanse(id, sizeof(id));
        if (r != 0) break;
        km_blob value = {mac, sizeof(mac)};
        if (km_add_tag(ids->id_par, tag, &value, 0) != 1) {
            KM_LOGE("%skm_add_tag failed");
            r = -1;
            break;
        }
    }
    uint8_t mac[kMacSize];
    if (r == 0 && swd_hmac_device_ids_record(hbk, ids->id_par, mac) != 0) {
        KM_LOGE("%sHMAC failed");
        r = -1;
    }
    OPENSSL_cleanse(hbk, sizeof(hbk));
    if (r == 0 && !km_asn1_string_set(ids->hmac, mac, sizeof(mac))) {
        KM_LOGE("%sASN1_OCTET_STRING_set failed");
        r = -1;
    }
    return r;
}

// enc_par with each present identifier sealed as an attestation-key blob.
int swd_serialize_device_ids(const km_stack* par, KM_DEVICE_IDS* ids) {
    for (uint32_t tag : km_stored_id_order) {
        uint8_t id[KM_DEVICE_ID_MAX];
        size_t len = 0;
        int found = swd_get_device_id(par, tag, id, &len);
        if (found == 0) continue;
        km_asn1_string* blob = nullptr;
        int r = found < 0 ? -1 : serialize_attestation_key_blob(&blob, id, len, 0);
        OPENSSL_cleanse(id, sizeof(id));
        if (r != 0 || !blob) {
            KM_LOGE("%sserialize_attestation_key_blob failed");
            return -1;
        }
        km_blob value = {blob->data, blob->length};
        int added = km_add_tag(ids->enc_par, tag, &value, 0);
        km_asn1_string_free(blob);
        if (added != 1) {
            KM_LOGE("%skm_add_tag failed for tag : %u", tag);
            return -1;
        }
    }
    return 0;
}

// The DER record, at most kDeviceIdsMax bytes, into `der`; its length or 0.
size_t encode_device_ids(KM_DEVICE_IDS* ids, uint8_t (&der)[kDeviceIdsMax]) {
    int len = i2d_KM_DEVICE_IDS(ids, nullptr, 0);
    if (len <= 0 || static_cast<size_t>(len) > kDeviceIdsMax || i2d_KM_DEVICE_IDS(ids, der, sizeof(der)) != len) {
        return 0;
    }
    return static_cast<size_t>(len);
}

}  // namespace

int32_t swd_install_device_ids(const KM_INDATA* in, KM_OUTDATA* out) {
    KM_DEVICE_IDS* ids = KM_DEVICE_IDS_new();
    if (!ids) {
        KM_LOGE("%sKM_DEVICE_IDS_new() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int32_t r = KM_ERROR_UNKNOWN_ERROR;
    km_stack* resp_par = nullptr;
    uint8_t der[kDeviceIdsMax];
    size_t der_len = 0;
    ids->id_par = km_sk_new_null();
    ids->enc_par = km_sk_new_null();
    resp_par = km_sk_new_null();
    if (!ids->id_par || !ids->enc_par || !resp_par) {
        KM_LOGE("%ssk_KM_PARAM_new_null() failed");
    } else if (!km_ASN1_INTEGER_assign(&ids->ver, KM_DEVICE_IDS_VERSION)) {
        // No line of its own.
    } else if (swd_hmac_device_ids(in->par, ids) != 0) {
        KM_LOGE("%sFailed to hmac device ids");
    } else if (swd_serialize_device_ids(in->par, ids) != 0) {
        KM_LOGE("%sFailed to serialize device ids");
    } else if ((der_len = encode_device_ids(ids, der)) == 0) {
        KM_LOGE("%si2d_KM_DEVICE_IDS() failed");
    } else {
        km_blob value = {der, der_len};
        if (km_add_tag(resp_par, KM_TAG_DEVICE_IDS, &value, 0) != 1) {
            KM_LOGE("%skm_add_tag failed");
        } else if (out->par && km_add_params(out->par, resp_par) != 0) {
            KM_LOGE("%skm_add_tag failed");
        } else {
            if (!out->par) {
                out->par = resp_par;
                resp_par = nullptr;
            }
            r = 0;
        }
    }
    km_param_set_free(resp_par);
    KM_DEVICE_IDS_free(ids);
    return r;
}
