// Chip values through the soft ISM receiver: the first 20 bytes of the input are a block
// notification (fewer: a short one), every following 120 bytes the control block of one
// receive pass, at most four passes. The reads go to the simulated chip driver, whose DDR
// window tags every block with its number: a read outside the window, or a range that is not
// whole blocks, stops the run.
#include <stdint.h>
#include <string.h>

#include <platform/gnss_sim_chip.h>
#include <platform/gnss_sim_ism.h>

#include "config/lal_config.h"
#include "fuzz/fuzz_quiet_log.h"
#include "lal/lal_state_internal.h"
#include "util/ex_alloc.h"
#include "zelmar/zel_softism.h"

namespace {

namespace sim = platform::gnss;

constexpr uint32_t kWindowStart = 0x200000;  // chip type 17
constexpr size_t kControlBytes = 120;
constexpr int kMaxPasses = 4;

void check_range(zel_softism_range_t* range) {
    if (range->length == 0 || range->length % ZEL_SOFTISM_BLOCK ||
        range->length > ZEL_SOFTISM_WINDOW_BLOCKS * ZEL_SOFTISM_BLOCK)
        __builtin_trap();
    for (uint32_t at = 0; at < range->length; at += ZEL_SOFTISM_BLOCK)
        if (sim::SimIsmWindow::block_of(range->data + at) == sim::SimIsmWindow::kNoBlock) __builtin_trap();
    ExFree(range->data);
}

sim::SimChipDriver* open_chip() {
    fuzz_support::quiet_log();
    auto* driver = new sim::SimChipDriver("/dev/gnss_zeldrv");
    sim::SimIsmWindow window(kWindowStart, sim::SimIsmWindow::writer_of(*driver));  // written once, read only
    lal_device_config_t& dev = lal_get_host_config()->device_cfg;
    dev.type = 17;
    dev.data_port.type = LAL_PORT_SHMIPC;
    dev.data_port.port.shmipc.device = "/dev/gnss_zeldrv";
    if (!lal_open_device_port()) __builtin_trap();
    set_process_raw_ism_func(check_range);
    return driver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::SimChipDriver* driver = open_chip();
    driver->clear_ioctls();
    const size_t notification = size < ZEL_SOFTISM_NOTIFICATION_SIZE ? size : ZEL_SOFTISM_NOTIFICATION_SIZE;
    zel_softism_user_rx(data, static_cast<uint32_t>(notification), ZEL_SOFTISM_RAW_PROTO, ZEL_SOFTISM_NOTIFY_MSGID);
    auto* state = static_cast<zel_softism_rx_state_t*>(ExCalloc(sizeof(zel_softism_rx_state_t)));
    int passes = 0;
    for (size_t at = notification; at < size && passes < kMaxPasses; at += kControlBytes, passes++) {
        memset(state->control, 0, sizeof state->control);
        memcpy(state->control, data + at, size - at < kControlBytes ? size - at : kControlBytes);
        zel_softism_scan_control(state, nullptr);
    }
    ExFree(state);
    return 0;
}
