// Outside input of attestation requests: the subject text and DER name, the DER certificate
// serial and dates, and the KM_DEVICE_IDS record with requested identifiers. The first byte
// chooses the path; the rest is the input.
#include <muraven/device.h>
#include <openssl/x509.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstdlib>

#include "attestation/km_attest_cert.h"
#include "attestation/km_cert_helpers.h"
#include "attestation/km_device_ids.h"
#include "params/km_params.h"
#include "log/km_log.h"

namespace {

// Wraps the bytes in a blob that points straight at the fuzzer's input, with no copy made here.
void add_bytes(km_stack* set, uint32_t tag, const uint8_t* data, size_t size) {
    km_blob b = {data, size};
    km_add_tag(set, tag, &b, 0);
}

// The flag picks the tag the input is stored under and also tells create_subject which form to
// read, so the two agree.
void fuzz_subject(km_stack* set, const uint8_t* data, size_t size, int der_form) {
    add_bytes(set, der_form ? KM_TAG_CERTIFICATE_SUBJECT : KM_TAG_VORLANE_CERTIFICATE_SUBJECT, data, size);
    X509_NAME* name = nullptr;
    // Refusing the input is fine, but a return of 0 without a name aborts, so that the fuzzer
    // reports it.
    if (create_subject(set, &name, der_form) == 0 && !name) abort();
    X509_NAME_free(name);
}

void fuzz_cert_shell(km_stack* set, const uint8_t* data, size_t size) {
    add_bytes(set, KM_TAG_CERTIFICATE_SERIAL, data, size);
    add_bytes(set, KM_TAG_ATTESTATION_KEY_ISSUER_SUBJECT, data, size);
    uint64_t when = 0;
    // Big-endian over at most eight bytes: 01 02 gives 0x0102, which is 258, and empty input gives
    // 0. Both dates get this same value.
    for (size_t i = 0; i < size && i < 8; i++) when = (when << 8) | data[i];
    km_add_tag(set, KM_TAG_CERTIFICATE_NOT_BEFORE, &when, 0);
    km_add_tag(set, KM_TAG_CERTIFICATE_NOT_AFTER, &when, 0);
    X509* cert = swd_cert_new(set);
    if (cert) {
        swd_attest_set_issuer_name(nullptr, cert, set, KM_ATTEST_CALLER_KEY);
        swd_attest_set_not_before(set, nullptr, cert);
        swd_attest_set_not_after(set, nullptr, cert);
    }
    X509_free(cert);
    X509* issuer = swd_get_issuer_cert(set, KM_TAG_CERTIFICATE_SERIAL);
    X509_free(issuer);
}

void fuzz_device_ids(km_stack* set, const uint8_t* data, size_t size) {
    add_bytes(set, KM_TAG_DEVICE_IDS, data, size);
    // Identifiers are cut to 40 bytes while the record above keeps its full length: 100 input
    // bytes give a 100-byte record and 40-byte identifiers.
    for (uint32_t tag : km_request_id_tags) add_bytes(set, tag, data, size < 40 ? size : 40);
    swd_attest_ids_params(set);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The comma expression resets the device once per process, on the first input, not between
    // inputs.
    static bool device = (muraven::device::reset(), true);
    (void)device;
    // Without a selector byte, size - 1 below would wrap around.
    if (size == 0) return 0;
    platform::log::Capture quiet;
    km_stack* set = km_sk_new_null();
    switch (data[0] % 4) {
        case 0:
            fuzz_subject(set, data + 1, size - 1, 0);
            break;
        case 1:
            fuzz_subject(set, data + 1, size - 1, 1);
            break;
        case 2:
            fuzz_cert_shell(set, data + 1, size - 1);
            break;
        default:
            fuzz_device_ids(set, data + 1, size - 1);
            break;
    }
    // The paths only borrow the set; it is freed here once for all of them.
    km_param_set_free(set);
    km_log_lines_free();
    return 0;
}
