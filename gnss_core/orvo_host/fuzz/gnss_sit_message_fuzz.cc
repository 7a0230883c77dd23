// Bytes from the modem through the SIT message handler, read by read as the IPC read thread
// does: the first byte of the input is the size of each read (1 to 256), the rest the stream.
// The handler must consume only what it was given and queue only complete responses.

#include <stdint.h>
#include <string.h>

#include "fuzz/fuzz_quiet_log.h"
#include "util/ex_alloc.h"
#include "util/posix/posix_pcie_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        fuzz_support::quiet_log();
        return true;
    }();
    (void)once;
    if (size < 1) return 0;
    const size_t chunk = data[0] ? data[0] : 256;
    pcie_ctx_t ctx = {};
    pthread_mutex_init(&ctx.device_error_lock, nullptr);
    pthread_cond_init(&ctx.device_error_cond, nullptr);
    threaded_list_init(&ctx.responses);
    ctx.fault_size = -1;
    for (size_t at = 1; at < size; at += chunk) {
        uint8_t buffer[PCIE_MAX_MESSAGE];
        const size_t n = size - at < chunk ? size - at : chunk;
        memcpy(buffer, data + at, n);  // a read of its own, as on the node
        int offset = 0;
        while (offset < static_cast<int>(n)) {
            const int used = pcie_handle_message(&ctx, buffer + offset, static_cast<int>(n) - offset);
            if (used <= 0) break;
            if (used > static_cast<int>(n) - offset) __builtin_trap();
            offset += used;
        }
    }
    void* item = nullptr;
    while (threaded_list_pop(&ctx.responses, &item, nullptr)) {
        const auto* r = static_cast<const pcie_response_t*>(item);
        if (r->length != 3 && r->length != 7) __builtin_trap();
        ExFree(item);
    }
    if (ctx.fault_size < -1 || ctx.fault_size > static_cast<int32_t>(PCIE_MAX_TRANSFER)) __builtin_trap();
    threaded_list_destroy(&ctx.responses);
    pthread_cond_destroy(&ctx.device_error_cond);
    pthread_mutex_destroy(&ctx.device_error_lock);
    return 0;
}
