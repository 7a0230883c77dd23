// Outside text under the certificate-extension tags: extended-key-usage names, subject
// alternative names with their address reader, and the accessor lists of the TEE-properties
// value. The first byte chooses the path; the rest is the input. Values that are produced
// must read back as what they claim to be.
#include <openssl/x509v3.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstdlib>

#include "params/km_params.h"
#include "provisioning/km_cert_ext_values.h"
#include "log/km_log.h"

namespace {

void add_bytes(km_stack* set, uint32_t tag, const uint8_t* data, size_t size) {
    km_blob b = {data, size};
    km_add_tag(set, tag, &b, 0);
}

// Runs a builder over the input under `tag`; a value must decode with `check`.
template <typename T>
void fuzz_builder(uint32_t tag, int (*build)(const km_stack*, const km_stack*, km_asn1_string**),
                  T* (*decode)(T**, const unsigned char**, long), void (*release)(T*), const uint8_t* data,
                  size_t size) {
    km_stack* key = km_sk_new_null();
    km_stack* attest = km_sk_new_null();
    add_bytes(key, tag, data, size);
    km_asn1_string* value = nullptr;
    if (build(key, attest, &value) == 0 && value) {
        const unsigned char* p = value->data;
        T* back = decode(nullptr, &p, static_cast<long>(value->length));
        if (!back || p != value->data + value->length) abort();
        release(back);
    }
    km_asn1_string_free(value);
    km_param_set_free(attest);
    km_param_set_free(key);
}

// The same text as creator, administrators and accessors, and as the challenge.
void fuzz_tee_properties(const uint8_t* data, size_t size) {
    km_stack* key = km_sk_new_null();
    km_stack* attest = km_sk_new_null();
    for (uint32_t tag : {KM_TAG_VORLANE_CREATOR, KM_TAG_VORLANE_ADMINISTRATORS, KM_TAG_VORLANE_ACCESSORS}) {
        add_bytes(key, tag, data, size);
    }
    add_bytes(attest, KM_TAG_ATTESTATION_CHALLENGE, data, size);
    km_asn1_string* value = nullptr;
    // Within the parameter size limit the creator is there, so success always gives a value.
    if (km_build_tarq_properties(key, attest, &value) == 0 && !value && size <= KM_MAX_PARAM_BLOB) abort();
    km_asn1_string_free(value);
    km_param_set_free(attest);
    km_param_set_free(key);
}

void fuzz_scan_ip(const uint8_t* data, size_t size) {
    uint8_t out[16];
    size_t n = scan_ip(data, size, out);
    if (n != 0 && n != 4 && n != 16) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    platform::log::Capture quiet;
    switch (data[0] % 4) {
        case 0:
            fuzz_builder(KM_TAG_VORLANE_EXTENDED_KEY_USAGE, km_build_ext_key_usage, d2i_EXTENDED_KEY_USAGE,
                         EXTENDED_KEY_USAGE_free, data + 1, size - 1);
            break;
        case 1:
            fuzz_builder(KM_TAG_VORLANE_SUBJECT_ALT_NAME, km_build_subject_alt, d2i_GENERAL_NAMES, GENERAL_NAMES_free,
                         data + 1, size - 1);
            break;
        case 2:
            fuzz_tee_properties(data + 1, size - 1);
            break;
        default:
            fuzz_scan_ip(data + 1, size - 1);
            break;
    }
    km_log_lines_free();
    return 0;
}
