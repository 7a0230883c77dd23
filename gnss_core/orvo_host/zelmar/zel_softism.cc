// Soft ISM: the "ZelSoftIsm" user that answers the chip's block notifications, the
// "ZelSoftIsmInterceptor" that starts and stops the receive thread on the host's stream
// request, the raw ISM processor and the chip-memory reads both paths share.
#include "zelmar/zel_softism.h"

#include <string.h>

#include <atomic>

#include "betp/betp_frame.h"
#include "betp/betp_send.h"
#include "chpp/chpp_xport.h"
#include "codec/osp_catalogue.h"
#include "codec/osp_messages.h"
#include "config/lal_chip_types.h"
#include "config/lal_config.h"
#include "config/lal_filter.h"
#include "util/ex_alloc.h"
#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"

namespace {

// Starts as the default processor, and set_process_raw_ism_func turns null into the default, so
// the pointer loaded in zel_softism_deliver is never null. It is atomic so that a swap on one
// thread and a delivery on another need no lock.
std::atomic<zel_softism_process_fn> g_process{zel_softism_process_raw_ism};

lal_chip_interceptor_t g_interceptor = {"ZelSoftIsmInterceptor", zel_softism_intercept_from_user, nullptr, nullptr};

xport_connection_t* device_connection() { return XPORT_GetXPortConnection(lal_host_services()->device_xport()); }

}  // namespace

extern "C" {

zel_softism_process_fn initialize_zelmar_softism(void) {
    // A new filter blocks raw protocol 4, which is the one this user is for; it hears the
    // boot loader and the two raw streams only.
    lal_filter_t* filter = LAL_Init_Filter();
    LAL_UnFilter_PROTO(filter, KAXO_PARSER_RAW4);
    LAL_Filter_PROTO(filter, KAXO_PARSER_TGT);
    LAL_Filter_PROTO(filter, KAXO_PARSER_OSP);
    LAL_Filter_PROTO(filter, KAXO_PARSER_COMMON);
    lal_registration_t registration = {"ZelSoftIsm", nullptr, nullptr, zel_softism_user_rx};
    lal_host_services()->register_user(&registration, filter);
    lal_host_services()->add_interceptor(&g_interceptor);
    // Null selects the default, so this call replaces a processor installed earlier; a custom one
    // has to be set after initialization.
    return set_process_raw_ism_func(nullptr);
}

// Returns the function now in force, not the one it replaced, so a caller cannot use the result to
// restore the previous processor.
zel_softism_process_fn set_process_raw_ism_func(zel_softism_process_fn fn) {
    if (!fn) fn = zel_softism_process_raw_ism;
    g_process.store(fn);
    return fn;
}

// Sends whole blocks only: a range of 2500 bytes gives 2 records and drops the last 452 bytes.
void zel_softism_process_raw_ism(zel_softism_range_t* range) {
    if (!range) return;
    const uint32_t blocks = range->length / ZEL_SOFTISM_BLOCK;
    if (range->length % ZEL_SOFTISM_BLOCK)
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "zel_softism - truncating ISM data from %d to %d bytes",
                                        static_cast<int>(range->length), static_cast<int>(blocks * ZEL_SOFTISM_BLOCK));
    uint8_t record[ZEL_SOFTISM_RECORD_SIZE];
    const uint32_t word = range->stream_word;
    // Shifting puts the word out low byte first whatever the host's byte order: 0x11223344 becomes
    // 44 33 22 11.
    for (int i = 0; i < 4; i++) record[i] = static_cast<uint8_t>(word >> (8 * i));
    record[4] = range->channel;
    record[5] = range->format;
    record[6] = range->sample_format;
    record[7] = 0;
    for (uint32_t b = 0; b < blocks; b++) {
        // The 8 header bytes are filled once and shared by all records of the range; only the 1024
        // bytes after them change, which makes up the 1032 bytes of a record.
        memcpy(record + 8, range->data + static_cast<size_t>(b) * ZEL_SOFTISM_BLOCK, ZEL_SOFTISM_BLOCK);
        lal_host_services()->send_to_users(record, ZEL_SOFTISM_RECORD_SIZE, ZEL_SOFTISM_RAW_PROTO, ZEL_SOFTISM_RECORD_MSGID);
    }
    // The processor ends the buffer's life, since zel_softism_deliver does not free it. A
    // replacement must do the same or every range leaks.
    ExFree(range->data);
    range->data = nullptr;
}

void zel_softism_user_rx(const void* data, uint32_t length, unsigned proto, uint16_t msgid) {
    if (proto != ZEL_SOFTISM_RAW_PROTO || msgid != ZEL_SOFTISM_NOTIFY_MSGID) return;
    // 20 bytes are the 4-byte block number and four entries of 4 bytes each, so this one check
    // covers every cursor read below.
    if (!data || length < ZEL_SOFTISM_NOTIFICATION_SIZE) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "zel_softism - short block notification: %u bytes", length);
        return;
    }
    const auto* cursor = static_cast<const uint8_t*>(data);
    uint32_t next = 0;
    BETP_Get_Unaligned_UINT32(&cursor, &next);
    // The chip's block number names a block of the window: taken modulo the window, the
    // reads below stay inside it whatever the chip sent.
    int32_t block = static_cast<int32_t>(next % ZEL_SOFTISM_WINDOW_BLOCKS) - 1;
    // The block position carries over from channel to channel: with a first block of 10 and counts
    // 2, 0, 3, 0, channel 0 gets blocks 10 and 11 and channel 2 gets 12 to 14.
    for (int c = 0; c < ZEL_SOFTISM_NOTIFIED_CHANNELS; c++) {
        uint16_t new_blocks = 0;
        uint8_t format = 0, sample_format = 0;
        BETP_Get_Unaligned_UINT16(&cursor, &new_blocks);
        BETP_Get_Unaligned_UINT8(&cursor, &format);
        BETP_Get_Unaligned_UINT8(&cursor, &sample_format);
        uint32_t count = new_blocks;
        // More new blocks than the window holds would read blocks the chip has already
        // written over again: the window's worth is all there can be.
        if (count > ZEL_SOFTISM_WINDOW_BLOCKS) {
            log_uni_text_stated_source_util(LAL_LOG_ERR, "zel_softism - channel %d: %u new blocks, more than the window", c,
                                            count);
            count = ZEL_SOFTISM_WINDOW_BLOCKS;
        }
        // The notification carries no stream word, so records from this path have 0 there. Length
        // and data are filled in on delivery.
        zel_softism_range_t header = {0, static_cast<uint8_t>(c), format, sample_format, 0, nullptr};
        for (uint32_t i = 0; i < count; i++) {
            // Block 1023 is followed by block 0. Reading one block per call means no range ever
            // spans that wrap.
            if (++block == static_cast<int32_t>(ZEL_SOFTISM_WINDOW_BLOCKS)) block = 0;
            zel_softism_read_blocks(&header, static_cast<uint32_t>(block), static_cast<uint32_t>(block) + 1);
        }
    }
    // Names the last block read, 14 in the example above, and goes out only after all reads of
    // this notification have returned.
    osp_ism_block_ack_t ack = {static_cast<uint16_t>(block)};
    lal_host_services()->send_to_device(&ack, sizeof ack, KAXO_PARSER_OSP, ZEL_SOFTISM_BLOCK_ACK_MSGID);
}

// Only watches the request: every path returns false, even when decoding fails or the transport is
// unsupported.
bool zel_softism_intercept_from_user(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    if (proto != KAXO_PARSER_OSP || msgid != ZEL_SOFTISM_STREAM_REQ_MSGID) return false;
    xport_connection_t* conn = device_connection();
    if (!conn) return false;
    osp_ism_stream_req_t request;
    if (!lal_interceptor_decode(frame, length, proto, msgid, &request, sizeof request)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "zel_softism - invalid KAXO_MSG_QTD_ISM_STREAM msg");
        return false;
    }
    // These are the same connection kinds softism_read_firmware can read from; on others a receive
    // thread would have no way to fetch blocks.
    if (conn->kind != XPORT_KIND_ZELMAR_DRV && conn->kind != XPORT_KIND_CHPP && conn->kind != XPORT_KIND_ZELSLIM) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "zel_softism - XPORT_TYPE %d unsupported", conn->kind);
        return false;
    }
    bool requested = false;
    // One thread serves all channels: a single nonzero word0 is enough to start it, and it stops
    // only when all are zero.
    for (const auto& channel : request.channels) requested |= channel.word0 != 0;
    if (requested)
        zel_softism_start_thread();
    else
        zel_softism_stop_thread();
    return false;  // the request still goes to the chip
}

bool softism_read_firmware(codeload_image_t* request) {
    xport_connection_t* conn = device_connection();
    if (!conn || !request) return false;
    switch (conn->kind) {
        case XPORT_KIND_ZELMAR_DRV:
            return xport_zeldrv_read_firmware(conn, request);
        case XPORT_KIND_ZELSLIM:
        case XPORT_KIND_CHPP: {
            pcie_ctx_t* ctx = conn->kind == XPORT_KIND_ZELSLIM ? xport_slim_spi_get_pcie_context(conn)
                                                                : xport_chpp_get_pcie_context(conn);
            // A negative count is failure and anything from 0 up is success; request->size is left
            // as given, so a caller cannot see a short count here.
            return pcie_read_firmware(ctx, request->data, request->address, request->size) >= 0;
        }
        default:
            return false;
    }
}

pcie_ctx_t* zel_softism_pcie_ctx(void) {
    xport_connection_t* conn = device_connection();
    if (!conn) return nullptr;
    if (conn->kind == XPORT_KIND_ZELSLIM) return xport_slim_spi_get_pcie_context(conn);
    if (conn->kind == XPORT_KIND_CHPP) return xport_chpp_get_pcie_context(conn);
    return nullptr;
}

uint32_t zel_softism_window_start(void) { return get_ddr_mem_start(lal_get_host_config()->device_cfg.type); }

void zel_softism_read_blocks(const zel_softism_range_t* header, uint32_t first, uint32_t end) {
    // An empty or reversed range has to leave before the unsigned subtraction below, which would
    // wrap to a huge length.
    if (!header || end <= first) return;
    const uint32_t length = (end - first) * ZEL_SOFTISM_BLOCK;
    // Zero-filled: a failed read delivers zeros, never what the heap held before.
    auto* data = static_cast<uint8_t*>(ExCalloc(length));
    // Block numbers count from the window start, so block 3 lies 3072 bytes past it in chip
    // memory.
    codeload_image_t request = {length, zel_softism_window_start() + first * ZEL_SOFTISM_BLOCK, data};
    softism_read_firmware(&request);
    zel_softism_deliver(header, data, length);
}

// Works on a copy, so one header can serve many ranges. The buffer passes to the processor and
// must not be touched by the caller afterwards; the range itself lives on this stack frame, so a
// processor must not keep its address.
void zel_softism_deliver(const zel_softism_range_t* header, uint8_t* data, uint32_t length) {
    zel_softism_range_t range = *header;
    range.length = length;
    range.data = data;
    g_process.load()(&range);
}

}  // extern "C"
