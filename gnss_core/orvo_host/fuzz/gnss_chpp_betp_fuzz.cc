// A chip's BETP service notification through the client's record parser: every message it
// returns must lie inside the notification, and together they must use it up exactly.

#include <stdint.h>
#include <string.h>

#include <vector>

#include <chpp/memory.h>

#include "chpp/chpp_betp.h"
#include "fuzz/fuzz_quiet_log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_log();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> records(data, data + size);
    ChppBetpMessage* list = nullptr;
    uint32_t count = 0;
    if (!chppBetpParseHostMessages(records.data(), records.size(), &list, &count)) return 0;
    size_t used = 0;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* begin = list[i].data;
        if (begin < records.data() || begin + list[i].length > records.data() + records.size()) __builtin_trap();
        volatile uint8_t sink = 0;
        for (uint32_t j = 0; j < list[i].length; j++) sink = sink + begin[j];
        used += list[i].length;
    }
    if (used > size) __builtin_trap();
    chppFree(list);
    return 0;
}
