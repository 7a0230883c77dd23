// Both certificate-request handlers (commands 39 and 44) with arbitrary EEK chains, key lists,
// key counts and challenges. Keys MACed under the test MAC key (the committed corpus holds
// some) pass the key check of test requests, so chains are reached with and without keys; a
// request with keys in production mode stops at the factory-key chain, which needs a VAK.
//
// Input: byte 0 (bit 0: command 44, else 39; bit 1: test mode; bit 2: the challenge is in
// the parameters already; bit 3: no key list), byte 1 the key count, then the challenge and
// the EEK chain, each behind a 16-bit big-endian length, then up to eight MACed keys, each
// behind one.
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "params/km_params.h"
#include "provisioning/km_rkp_csr.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"
#include "km_commands.h"

namespace {

constexpr size_t kMaxKeys = 8;

struct reader {
    const uint8_t* data;
    size_t size;
    size_t pos;
    // The next length-prefixed field, cut to what is left.
    km_asn1_string* field() {
        if (pos + 2 > size) return km_set_ASN1_OCTET_STRING(nullptr, 0);
        size_t len = static_cast<size_t>(data[pos]) << 8 | data[pos + 1];
        pos += 2;
        len = std::min(len, size - pos);
        km_asn1_string* s = km_set_ASN1_OCTET_STRING(data + pos, len);
        pos += len;
        return s;
    }
};

void check_answer(bool v2, int32_t r, const KM_OUTDATA* out) {
    bool known = v2 ? (r == 0 || r == KM_RKP_STATUS_FAILED || r == KM_RKP_STATUS_INVALID_MAC ||
                       r == KM_RKP_STATUS_TEST_KEY_IN_PRODUCTION_REQUEST)
                    : (r >= KM_RKP_STATUS_OK && r <= KM_RKP_STATUS_INVALID_EEK);
    if (!known) abort();
    if (r != 0) {
        // A refused request answers nothing of a request.
        if (out->bin0 || out->bin1) abort();
        return;
    }
    if (!out->bin0 || out->bin0->length < 2 || out->bin0->data[0] != 0x84) abort();
    if (v2) {
        if (out->bin0->data[1] != 0x01) abort();
        return;
    }
    if (!out->bin1 || out->bin1->length != 32 || km_sk_num(out->par) != 1) abort();
    if (km_get_tag(out->par, KM_TAG_VORLANE_RKP_DEVICE_INFO, 0, nullptr) != 1) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool device = (muraven::device::reset(), true);
    (void)device;
    if (size < 2) return 0;
    platform::log::Capture quiet;
    const bool v2 = (data[0] & 1) != 0;
    KM_INDATA* in = KM_INDATA_new();
    KM_OUTDATA* out = KM_OUTDATA_new();
    if (!in || !out) abort();
    in->int0 = km_set_ASN1_INTEGER((data[0] >> 1) & 1);
    in->long0 = km_set_ASN1_INTEGER(data[1]);
    in->par = km_sk_new_null();
    reader r = {data, size, 2};
    km_asn1_string* challenge = r.field();
    (v2 ? in->bin0 : in->bin2) = challenge;
    in->bin1 = r.field();
    if (data[0] & 4) {
        km_blob value = {challenge->data, challenge->length};
        km_add_tag(in->par, KM_TAG_ATTESTATION_CHALLENGE, &value, 0);
    }
    if (!(data[0] & 8)) {
        in->sk_bin = km_sk_new_null();
        while (r.pos + 2 <= size && km_sk_num(in->sk_bin) < static_cast<int>(kMaxKeys)) km_sk_push(in->sk_bin, r.field());
    }
    if (v2) {
        // Command 44 has no test mode and no EEK chain.
        km_asn1_string_free(in->int0);
        in->int0 = nullptr;
        km_asn1_string_free(in->bin1);
        in->bin1 = nullptr;
    }
    int32_t result = v2 ? swd_generate_rkp_csr_v2(in, out) : swd_generate_rkp_csr(in, out);
    check_answer(v2, result, out);
    KM_INDATA_free(in);
    KM_OUTDATA_free(out);
    km_log_lines_free();
    return 0;
}
