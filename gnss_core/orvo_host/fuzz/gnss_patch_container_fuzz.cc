// A patch container as outside input: the whole input is a container file walked from its
// end for "T021" (every info record parsed on the way), and its last 42 bytes are parsed as
// one record on their own. A found image must lie inside the input.
#include <stdint.h>
#include <stdio.h>

#include "codeload/lal_codeload.h"
#include "config/lal_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lal_get_host_config()->device_cfg.rf_chip_id = 0x55200001;
    codeload_patch_info_t info;
    const int tail = size < CODELOAD_INFO_RECORD_SIZE ? static_cast<int>(size) : CODELOAD_INFO_RECORD_SIZE;
    parse_patch_info(data + size - static_cast<size_t>(tail), tail, -tail, "T021", &info);
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size ? size : 1, "rb");
    if (!f) return 0;
    if (read_embedded_patchinfo(f, "T021", &info)) {
        if (info.offset > 0 || static_cast<uint64_t>(-static_cast<int64_t>(info.offset)) > size ||
            static_cast<int64_t>(info.offset) + info.size > 0)
            __builtin_trap();
    }
    fclose(f);
    return 0;
}
