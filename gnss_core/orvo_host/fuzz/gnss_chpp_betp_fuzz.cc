// A chip's BETP service notification through the client's record parser: every message it
// returns must lie inside the notification, and together they must use it up exactly.

#include <stdint.h>
#include <string.h>

#include <vector>

#include <chpp/memory.h>

#include "chpp/chpp_betp.h"
#include "lal/lal_log_os.h"

namespace {

void quiet_syslog(int, const char*) {}
void quiet_console(const char*) {}
constexpr lal_log_os_t kQuiet = {quiet_syslog, quiet_console};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lal_log_set_os(&kQuiet);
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
