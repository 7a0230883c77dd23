// Arbitrary messages through the chip-family interceptors: as a decoded chip message to the
// receive hooks (fault reports split into parts, memory-dump chunks, legacy fault reports)
// and to the device reader's length rule, and as a frame to the transmit hooks (peek, poke,
// BLC and factory-reset requests). Input: protocol byte, 16-bit message id, a flags byte
// (bit 0: the layer is OPERATIONAL, so a fault report is taken; bit 1: the hooks get the
// bytes as they are instead of wrapped in a frame), then the message bytes. There is no
// device connection, so every boot command answers -1; replies are drained by router passes.
#include <stdint.h>

#include <vector>

#include "fuzz/fuzz_quiet_log.h"
#include "fuzz/hook_input.h"
#include "interceptors/family_interceptors.h"
#include "interceptors/lal_interceptor.h"
#include "lal/lal_router.h"
#include "lal/lal_state.h"

namespace {


volatile uint32_t g_sink;

void drain() {
    for (int i = 0; i < 64 && (LAL_GetPendingTxSize() || LAL_GetPendingRxSize()); i++) lal_router_process_pending(false);
}

void run_transmit_hooks(const std::vector<uint8_t>& frame, unsigned proto, uint16_t msgid) {
    const uint32_t n = static_cast<uint32_t>(frame.size());
    zel_common_intercept_from_user(frame.data(), n, proto, msgid);
    slim_spi_intercept_from_user(frame.data(), n, proto, msgid);
    pellam_intercept_from_user(frame.data(), n, proto, msgid);
    spi_intercept_from_user(frame.data(), n, proto, msgid);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_log();
    lal_router_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hook_input_t in;
    if (!hook_input_parse(data, size, &in)) return 0;
    const uint32_t length = static_cast<uint32_t>(in.body.size());
    lal_change_state((in.flags & 1) ? LAL_STATE_OPERATIONAL : LAL_STATE_UNUSABLE);
    lal_state_handle_transition();
    lal_rx_msg_t item = {};
    item.proto = in.proto;
    item.msgid = in.msgid;
    item.data = in.body.data();
    item.length = static_cast<uint16_t>(length);
    spi_intercept_from_chip(&item);
    pellam_intercept_from_chip(&item);
    g_sink = lal_device_message_used_length(in.body.data(), length, in.proto, in.msgid);

    const std::vector<uint8_t> frame = hook_input_frame(in, in.flags & 2);
    if (frame.empty()) return 0;
    run_transmit_hooks(frame, in.proto, in.msgid);
    for (uint16_t id : {3, 5, 9, 384}) run_transmit_hooks(frame, 0, id);
    drain();
    return 0;
}
