// Arbitrary daemon messages through the glue's receive handler (GlBETPHandler): every copy it
// makes for the callback thread must stay inside the received bytes. Input: the interface
// type byte, the 16-bit message id, then the decoded message bytes. What the handler queues
// is taken off and freed after every input.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "fuzz/fuzz_quiet_log.h"
#include "glue/gl_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        fuzz_support::quiet_log();
        threaded_list_init(&lal_pending_cb);
        return true;
    }();
    (void)ready;
    if (size < 3) return 0;
    targetInfo.ifType = static_cast<int8_t>(data[0] % 11);
    const uint16_t msgid = static_cast<uint16_t>(data[1] | data[2] << 8);
    // Exactly the payload's bytes of its own, so a read past the message is caught.
    std::vector<uint8_t> copy(data + 3, data + size);
    vendor::vorlane::hardware::gnss::V2_0::implementation::GlBETPHandler(
        copy.empty() ? nullptr : copy.data(), static_cast<unsigned>(copy.size()), 3, msgid);
    void* block = nullptr;
    int32_t id = 0;
    while (threaded_list_pop(&lal_pending_cb, &block, &id)) free(block);
    return 0;
}
