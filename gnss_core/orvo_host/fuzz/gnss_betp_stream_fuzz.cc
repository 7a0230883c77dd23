// An arbitrary byte stream through the BETP reader and the stream helper, delivered in
// arbitrary chunks. The first byte picks the helper (device or remote user) and the reader's
// check mode; the rest is a sequence of (chunk length, chunk) pairs. Every delivered message
// is read whole, so a length that overstates the buffer is caught.

#include "betp/betp_frame.h"
#include "betp/betp_helper.h"
#include "betp/betp_send.h"
#include "fuzz/fuzz_quiet_log.h"

#include <stdint.h>
#include <stdlib.h>

#include <vector>

namespace {

volatile uint8_t g_sink;

int touch_message(const void* data, uint32_t length, unsigned, uint16_t, intptr_t) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint8_t x = 0;
    for (uint32_t i = 0; i < length; i++) x ^= p[i];
    g_sink = x;
    return 1;
}

void touch_frame(const uint8_t* frame, uint32_t length) {
    if (length < 10 || frame[0] != 0xA0 || frame[length - 1] != 0xB3) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = (data[0] & 1) ? BETP_CHECK_LENGTH_CRC : BETP_CHECK_CRC32;
    betp_helper_t* helper = (data[0] & 2) ? betp_ruser_helper_create(0, touch_frame, touch_message)
                                          : betp_helper_create(1, touch_frame, touch_message, mode);
    std::vector<uint8_t> whole;
    size_t at = 1;
    while (at < size) {
        size_t n = data[at++] * 4u + 1;
        if (n > size - at) n = size - at;
        std::vector<uint8_t> chunk(data + at, data + at + n);  // exact size: over-reads are caught
        whole.insert(whole.end(), chunk.begin(), chunk.end());
        betp_helper_rx(helper, chunk.data(), static_cast<uint32_t>(chunk.size()), nullptr);
        at += n;
    }
    betp_helper_rx(helper, nullptr, 0, nullptr);
    betp_helper_close(helper);

    // The reader and the single-frame decoder over the whole stream at once.
    betp_unwrapped_t r;
    if (BETP_Unwrapper_Ex(whole.data(), static_cast<uint32_t>(whole.size()), BETP_MAX_PAYLOAD, &r, mode) == 0) {
        if (r.consumed > whole.size() || r.payload + r.length > whole.data() + whole.size()) abort();
    }
    std::vector<uint8_t> structure(0x10000);
    uint32_t length = 0;
    SingleRawBetpToDecodedOSP(whole.data(), static_cast<uint32_t>(whole.size()), structure.data(), &length);
    return 0;
}
