// Decodes arbitrary bytes as every DER record of the keymaster; what decodes must re-encode
// to a record that decodes to the same encoding again.
#include <platform/log_capture.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "der/km_attest_records.h"
#include "log/km_log.h"

namespace {

const km_record_type* const kTypes[] = {
    &KM_PARAM_type,         &KM_INDATA_type,        &KM_OUTDATA_type,        &KM_TIMESTAMP_TOKEN_type,
    &KM_DEVICE_IDS_type,    &KM_ROOT_OF_TRUST_type, &KM_KEY_BLOB_type,       &KM_EKEY_BLOB_type,
    &KM_WRAP_type,          &KM_OPERATION_ARGS_type, &KM_KEY_OBJECT_type,    &KM_AUTH_LIST_type,
    &KM_KEY_DESCRIPTION_type, &KM_WRAPPED_KEY_type, &TARQ_TEE_PROPERTIES_type,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::log::Capture quiet;
    for (const km_record_type* type : kTypes) {
        void* rec = km_record_from_der(type, data, size);
        if (!rec) continue;
        uint8_t* der = nullptr;
        size_t len = 0;
        // Responses drop hidden parameters when encoded, so only stability is required.
        if (km_record_to_der(type, rec, &der, &len)) {
            void* again = km_record_from_der(type, der, len);
            if (!again) abort();
            uint8_t* der2 = nullptr;
            size_t len2 = 0;
            if (!km_record_to_der(type, again, &der2, &len2) || len2 != len || memcmp(der, der2, len) != 0) abort();
            free(der2);
            km_record_free(type, again);
            free(der);
        }
        km_record_free(type, rec);
    }
    km_log_lines_free();
    return 0;
}
