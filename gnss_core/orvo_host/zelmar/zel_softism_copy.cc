// Soft ISM block ranges: through the chip driver's memory read, or through the modem's copy
// engine into the shared-memory window. A range that wraps at the ring end is two reads; on
// the copy engine the second copy is started before the first is collected, to keep the
// engine busy.
#include <string.h>

#include "util/ex_alloc.h"
#include "util/log/lal_log.h"
#include "zelmar/zel_softism.h"

namespace {

// Asks the copy engine for `length` bytes of window block `block` at the same offset of the
// host window: true when the request went out.
bool start_copy(pcie_ctx_t* ctx, uint32_t block, uint32_t length) {
    const uint32_t offset = block * ZEL_SOFTISM_BLOCK;
    return pcie_copy_cp_to_ap_nonblocking(ctx, offset, zel_softism_window_start() + offset, length) == 0;
}

// Waits for a started copy and reads it out of the host window. A copy that failed leaves
// the buffer zero-filled: stale window content is never delivered as the chip's data.
void collect(pcie_ctx_t* ctx, bool started, uint32_t block, uint8_t* data, uint32_t length) {
    int result = started ? pcie_wait_for_cp_to_ap_response(ctx) : -1;
    if (result == 0) result = pcie_read_gnss_image(ctx, data, block * ZEL_SOFTISM_BLOCK, length) < 0 ? -1 : 0;
    if (result == 0) return;
    memset(data, 0, length);
    log_uni_text_stated_source_util(LAL_LOG_ERR, "zel_softism - copy error %d", result);
}

}  // namespace

extern "C" {

void zel_softism_drv_transfer(const zel_softism_range_t* header, uint32_t start, uint32_t end, uint32_t ring_end,
                              uint32_t ring_first) {
    if (end < start) {
        zel_softism_read_blocks(header, start, ring_end);
        zel_softism_read_blocks(header, ring_first, end);
    } else {
        zel_softism_read_blocks(header, start, end);
    }
}

void zel_softism_pcie_transfer(pcie_ctx_t* ctx, const zel_softism_range_t* header, uint32_t start, uint32_t end,
                               uint32_t ring_end, uint32_t ring_first) {
    // The copy engine and the host window are shared with the transport's other requests.
    pcie_set_mutex_locked(ctx, true);
    if (end < start && end == ring_first) {
        zel_softism_pcie_copy(ctx, header, nullptr, start, ring_end);  // ends exactly at the ring end
    } else if (end < start) {
        zel_softism_pending_t first_part;
        first_part.length = (ring_end - start) * ZEL_SOFTISM_BLOCK;
        first_part.data = static_cast<uint8_t*>(ExCalloc(first_part.length));
        first_part.block = start;
        first_part.started = start_copy(ctx, start, first_part.length);
        zel_softism_pcie_copy(ctx, header, &first_part, ring_first, end);
    } else if (end != start) {
        zel_softism_pcie_copy(ctx, header, nullptr, start, end);
    }
    pcie_set_mutex_locked(ctx, false);
}

void zel_softism_pcie_copy(pcie_ctx_t* ctx, const zel_softism_range_t* header, zel_softism_pending_t* pending,
                           uint32_t first, uint32_t end) {
    const uint32_t length = end > first ? (end - first) * ZEL_SOFTISM_BLOCK : 0;
    uint8_t* data = length ? static_cast<uint8_t*>(ExCalloc(length)) : nullptr;
    const bool started = data && start_copy(ctx, first, length);
    if (pending) {
        collect(ctx, pending->started, pending->block, pending->data, pending->length);
        zel_softism_deliver(header, pending->data, pending->length);
        pending->data = nullptr;
    }
    if (!data) return;
    collect(ctx, started, first, data, length);
    zel_softism_deliver(header, data, length);
}

}  // extern "C"
