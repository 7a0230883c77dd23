// Opens arbitrary bytes as a key blob the normal world sent back, on a configured device, with
// the deserialization parameters of a begin request.
#include <platform/log_capture.h>

#include <cstdint>

#include "keys/km_root_of_trust.h"
#include "keys/km_key_objects.h"
#include "keys/km_integrity.h"
#include "keys/km_key_blob.h"
#include "params/km_params.h"
#include "log/km_log.h"

namespace {

km_stack* deserialization_params() {
    km_stack* set = km_sk_new_null();
    static const char kAppId[] = "com.example.app";
    // The - 1 drops the terminating NUL, so the application id is 15 bytes long.
    km_blob id = {reinterpret_cast<const uint8_t*>(kAppId), sizeof(kAppId) - 1};
    uint32_t one = 1;
    km_add_tag(set, KM_TAG_APPLICATION_ID, &id, KM_PARAM_FLAG_TRANSIENT | KM_PARAM_FLAG_HIDDEN);
    km_add_tag(set, KM_TAG_EKEY_BLOB_INC_USE_COUNT, &one, KM_PARAM_FLAG_TRANSIENT | KM_PARAM_FLAG_HIDDEN);
    swd_add_rot(set);
    swd_add_integrity_status(set);
    return set;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::log::Capture quiet;
    // Set-up runs once per process and its outcome is kept: if generating the root of trust fails,
    // this input and every later one return at once. It has to come before deserialization_params,
    // which adds the root of trust to the set.
    static bool configured = [] {
        swd_init_bootloader_data(swd_get_rot());
        return swd_generate_root_of_trust_in_asn1() == 0;
    }();
    if (!configured) return 0;
    km_asn1_string* blob = km_asn1_string_new(KM_V_OCTET_STRING);
    km_stack* set = deserialization_params();
    if (blob && set && km_asn1_string_set(blob, data, size)) {
        KM_KEY_BLOB* key = nullptr;
        // The key is freed only after a return of 0; on any other return the target leaves the
        // pointer alone.
        if (swd_key_deserialize(blob, set, &key) == 0) KM_KEY_BLOB_free(key);
    }
    km_param_set_free(set);
    km_asn1_string_free(blob);
    km_key_objects_clean();
    km_log_lines_free();
    return 0;
}
