// The request steps that commands 39 and 44 share. The key list only views the request's
// `sk_bin`: the keys stay where the request decoded them, for as long as the request lives.
#include "provisioning/km_rkp_request.h"

#include <cstdlib>

#include "km_errors.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"

km_rkp_bytes km_rkp_range(const km_asn1_string* field) {
    if (!field) return {nullptr, 0};
    return {field->data, static_cast<uint32_t>(field->length)};
}

int32_t km_rkp_request_read(const KM_INDATA* in, const km_asn1_string* challenge, km_rkp_request* req) {
    *req = {};
    if (km_get_ASN1_INTEGER_u64(in->long0, &req->key_count) != 0) {
        KM_LOGE("%skm_get_ASN1_INTEGER_BN failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    KM_LOGW("%skey_count: %llu", static_cast<unsigned long long>(req->key_count));
    if (req->key_count != 0) {
        int listed = km_sk_num(in->sk_bin);
        size_t count = listed > 0 ? static_cast<size_t>(listed) : 0;
        if (count != req->key_count) {
            KM_LOGE("%sinvalid keys_to_sign count, key_count:%llu, sk_bin count:%zu",
                    static_cast<unsigned long long>(req->key_count), count);
            return KM_ERROR_INVALID_ARGUMENT;
        }
        req->keys.keys = static_cast<km_rkp_bytes*>(calloc(count, sizeof(km_rkp_bytes)));
        if (!req->keys.keys) {
            KM_LOGE("%skeys_to_sign memory allocation failed");
            return KM_ERROR_MEMORY_ALLOCATION_FAILED;
        }
        req->keys.count = count;
        for (size_t i = 0; i < count; i++) {
            req->keys.keys[i] = km_rkp_range(static_cast<const km_asn1_string*>(km_sk_value(in->sk_bin, static_cast<int>(i))));
        }
    }
    req->challenge = km_rkp_range(challenge);
    int32_t r = get_device_info(in->par, &req->info);
    if (r != 0) {
        KM_LOGE("%sget_device_info() failed. ret: %d", r);
        return r;
    }
    if (req->challenge.data) {
        // The factory-key certificate chain is made from the request's parameters, challenge
        // included. A challenge the client already put there is refused (km_add_tag gives 0).
        km_blob value = {req->challenge.data, req->challenge.len};
        if (km_add_tag(in->par, KM_TAG_ATTESTATION_CHALLENGE, &value, 0) != 1) {
            KM_LOGE("%sAdding tag for challenge failed");
            return KM_ERROR_UNKNOWN_ERROR;
        }
    }
    return 0;
}

void km_rkp_request_release(km_rkp_request* req) {
    free(req->keys.keys);
    req->keys = {nullptr, 0};
}
