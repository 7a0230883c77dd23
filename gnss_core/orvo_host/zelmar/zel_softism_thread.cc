// Soft ISM receive thread: polls the control block at the start of the DDR window and copies
// what each channel's ring has gained since the last look. It runs pinned to the highest
// processor and sleeps (1 ms) only when a pass moved nothing.
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "betp/betp_frame.h"
#include "util/ex_alloc.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"
#include "zelmar/zel_softism.h"

namespace {

// Written by the state thread (start, stop) and by the receive thread (running, set once).
std::atomic<bool> g_started{false};
std::atomic<bool> g_running{false};
pthread_t g_thread;

bool read_control(uint8_t* control) {
    codeload_image_t request = {ZEL_SOFTISM_BLOCK, zel_softism_window_start(), control};
    return softism_read_firmware(&request);
}

// Copies what one active channel's ring gained; true when its position moved.
bool copy_channel(int index, zel_softism_channel_t* ch, const zel_softism_descriptor_t& d, pcie_ctx_t* ctx) {
    const int64_t delta = static_cast<int64_t>(d.write_position - ch->last_position);
    if (delta < 1) return false;
    // Size and place come from the chip: a ring that is empty or leaves the window cannot
    // be read. Its data is passed over, so the line comes once per advance, not every pass.
    if (d.ring_blocks == 0 || static_cast<uint32_t>(d.first_block) + d.ring_blocks > ZEL_SOFTISM_WINDOW_BLOCKS) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "zel_softism - channel %d ring of %u blocks at block %u outside the window",
                                        index, d.ring_blocks, d.first_block);
        ch->last_position = d.write_position;
        return false;
    }
    const uint64_t ring_bytes = static_cast<uint64_t>(d.ring_blocks) * ZEL_SOFTISM_BLOCK;
    const zel_softism_range_t header = {d.stream_word, d.channel, d.format, d.sample_format, 0, nullptr};
    // A whole ring or more since the last look: the oldest block the chip may be writing over
    // now is skipped. Exactly one ring is no overflow, but would otherwise read as an empty
    // range (start = end) and lose the whole ring.
    if (static_cast<uint64_t>(delta) >= ring_bytes) {
        if (static_cast<uint64_t>(delta) > ring_bytes && ch->last_position != 0)
            log_uni_text_stated_source_util(
                LAL_LOG_ERR,
                "STREAMING HOST-SHARED-DDR OVERFLOW channel: %d format: %d sample format: %d 0x%08llx 0x%08llx dt:0x%08llx",
                d.channel, d.format, d.sample_format, static_cast<unsigned long long>(d.write_position),
                static_cast<unsigned long long>(ch->last_position), static_cast<unsigned long long>(delta));
        ch->last_position = d.write_position - ring_bytes + ZEL_SOFTISM_BLOCK;
    }
    const uint32_t first = d.first_block;
    const auto start = static_cast<uint32_t>((ch->last_position % ring_bytes) / ZEL_SOFTISM_BLOCK) + first;
    const auto end = static_cast<uint32_t>((d.write_position % ring_bytes) / ZEL_SOFTISM_BLOCK) + first;
    ch->last_position = d.write_position;
    if (ctx)
        zel_softism_pcie_transfer(ctx, &header, start, end, first + d.ring_blocks, first);
    else
        zel_softism_drv_transfer(&header, start, end, first + d.ring_blocks, first);
    return true;
}

}  // namespace

extern "C" {

void zel_softism_parse_descriptor(const uint8_t* bytes, zel_softism_descriptor_t* out) {
    uint32_t low = 0, high = 0;
    BETP_Get_Unaligned_UINT32(&bytes, &low);
    BETP_Get_Unaligned_UINT32(&bytes, &high);
    out->write_position = low | static_cast<uint64_t>(high) << 32;
    BETP_Get_Unaligned_UINT32(&bytes, &out->stream_word);
    BETP_Get_Unaligned_UINT16(&bytes, &out->ring_blocks);
    BETP_Get_Unaligned_UINT16(&bytes, &out->first_block);
    BETP_Get_Unaligned_UINT8(&bytes, &out->stopped);
    BETP_Get_Unaligned_UINT8(&bytes, &out->channel);
    BETP_Get_Unaligned_UINT8(&bytes, &out->format);
    BETP_Get_Unaligned_UINT8(&bytes, &out->sample_format);
}

bool zel_softism_scan_control(zel_softism_rx_state_t* state, pcie_ctx_t* ctx) {
    bool moved = false;
    for (int i = 0; i < ZEL_SOFTISM_CHANNELS; i++) {
        zel_softism_descriptor_t d;
        zel_softism_parse_descriptor(state->control + i * ZEL_SOFTISM_DESCRIPTOR_SIZE, &d);
        zel_softism_channel_t* ch = &state->channels[i];
        if (!d.stopped && !ch->active && d.format != 0) {
            ch->active = 1;
            ch->last_position = 0;
            log_uni_text_stated_source_util(LAL_LOG_INFO, "zel_softism - starting format: %u", d.format);
        }
        if (ch->active) moved |= copy_channel(i, ch, d, ctx);
        if (d.stopped && ch->active) {
            ch->active = 0;
            log_uni_text_stated_source_util(LAL_LOG_INFO, "zel_softism - stopping format: %u", d.format);
        }
    }
    return moved;
}

bool zel_softism_receive_pass(zel_softism_rx_state_t* state) {
    pcie_ctx_t* ctx = zel_softism_pcie_ctx();
    // On the copy engine a pass that moved data is followed by one on the same control copy.
    if (!(ctx && state->moved) && !read_control(state->control)) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "zel_softism - read error");
        state->moved = 0;
        return false;
    }
    state->moved = zel_softism_scan_control(state, ctx) ? 1 : 0;
    return state->moved != 0;
}

void* zel_softism_receive_thread(void*) {
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "zel_softism_receive_thread - running");
    logthreadid("zel_softism_receive_thread");
    // Zeroed: every channel inactive.
    auto* state = static_cast<zel_softism_rx_state_t*>(ExCalloc(sizeof(zel_softism_rx_state_t)));
    softism_set_maximum_cpu_affinity();
    if (zel_softism_pcie_ctx()) read_control(state->control);
    g_running.store(true);
    while (g_running.load())
        if (!zel_softism_receive_pass(state)) ThreadSleep(1);
    ExFree(state);
    return nullptr;
}

void zel_softism_start_thread(void) {
    if (g_started.load()) return;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "zel_softism - startThread");
    if (pthread_create(&g_thread, nullptr, zel_softism_receive_thread, nullptr) != 0) {
        log_uni_text_stated_source_util(LAL_LOG_EMERG, "Unable to start Dump thread");
        return;
    }
    while (!g_running.load()) ThreadSleep(1);
    g_started.store(true);
}

void zel_softism_stop_thread(void) {
    if (!g_started.load()) return;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "zel_softism - stopThread");
    g_running.store(false);
    pthread_join(g_thread, nullptr);
    g_started.store(false);
}

void softism_set_maximum_cpu_affinity(void) {
    const int last = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 1;
    const int before = sched_getcpu();
    if (last >= 0 && last <= 31) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(last, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "zel_softism - setting affinity %d, cpu %d (was %d)", last, sched_getcpu(),
                                    before);
}

}  // extern "C"
