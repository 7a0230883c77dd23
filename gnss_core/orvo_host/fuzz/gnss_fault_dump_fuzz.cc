// Fault information from the chip through the decoding and the image saving: the first byte
// of the input chooses the options (bit 0: DSP images off, bit 1: chip type 12, bits 2 to 7:
// the images location used when the decoding gives none), the rest is the information. The
// images are streamed as remote chunks (the router is down, so they go nowhere), which reads
// every byte an image would hold: nothing outside the information may be read.
#include <stdint.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_quiet_log.h"
#include "lal/lal_router.h"
#include "util/config_mgr.h"
#include "zelmar/zel_memdump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        fuzz_support::quiet_log();
        config_init();
        return true;
    }();
    (void)once;
    if (size < 1 || size > ZEL_FAULT_INFO_MAX) return 0;
    const uint8_t options = data[0];
    config_replace_db("ChipCfg_DspMemdumpEnable", options & 1 ? "0" : "1", 0);
    lal_Get_Device_Opstate()->chip_type = options & 2 ? 12 : 17;
    const uint32_t info_size = static_cast<uint32_t>(size - 1);
    // Whole words only as far as the information goes: a read past it is caught.
    std::vector<uint32_t> words((info_size + 3) / 4);
    if (info_size) memcpy(words.data(), data + 1, info_size);
    lal_common_fault_t report;
    int location = zelmar_log_fault("fuzz", words.empty() ? nullptr : words.data(), info_size, &report);
    if (location < 0) location = options >> 2;
    if (strnlen(report.text, sizeof report.text) > 1023) __builtin_trap();
    zelmar_save_ram_dumps("memdump_fuzz_", words.empty() ? nullptr : words.data(), info_size, location, &report, true);
    return 0;
}
