// Arbitrary MACed public keys through validateAndExtractPubkeys. Byte 0 chooses the request's
// mode; the rest is a list of keys, each behind a 16-bit big-endian length. The keys are checked
// under the test MAC key, which needs no TEE, so a well-formed test key reaches every step.
#include <platform/log_capture.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_request.h"
#include "provisioning/km_rkp_pubkeys.h"

namespace {
constexpr size_t kMaxKeys = 16;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    platform::log::Capture quiet;
    fuzz_request_end end_of_input;
    const bool test_mode = (data[0] & 1) != 0;
    std::vector<km_rkp_bytes> keys;
    size_t pos = 1;
    while (pos + 2 <= size && keys.size() < kMaxKeys) {
        size_t len = static_cast<size_t>(data[pos]) << 8 | data[pos + 1];
        pos += 2;
        len = std::min(len, size - pos);
        keys.push_back({data + pos, static_cast<uint32_t>(len)});
        pos += len;
    }
    km_rkp_pubkeys result = validateAndExtractPubkeys(test_mode, static_cast<uint32_t>(keys.size()), keys.data(),
                                                      rkp_test_mac_function);
    if (result.status < KM_RKP_STATUS_OK || result.status > KM_RKP_STATUS_TEST_KEY_IN_PRODUCTION_REQUEST) abort();
    if (result.status != KM_RKP_STATUS_OK) {
        if (result.keys) abort();
        return 0;
    }
    // Every accepted key is a COSE_Key map, one per input key, that encodes.
    if (vcbor::ArraySize(result.keys.get()) != keys.size()) abort();
    for (size_t i = 0; i < keys.size(); i++) {
        if (!vcbor::IsMap(vcbor::ArrayAt(result.keys.get(), i))) abort();
    }
    if (vcbor::Encode(result.keys).empty()) abort();
    return 0;
}
