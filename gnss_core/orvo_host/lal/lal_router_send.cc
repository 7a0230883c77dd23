// LAL router: the sending side. Every entry point only copies and queues, then wakes the
// state thread; nothing here waits for the device or a user.
#include <string.h>

#include "betp/betp_send.h"
#include "codec/osp_codec.h"
#include "config/lal_config.h"
#include "lal/lal_router.h"
#include "lal/lal_router_internal.h"
#include "lal/lal_state.h"
#include "util/ex_alloc.h"
#include "util/log/lal_log.h"

using lal_router_detail::router;
using lal_router_detail::router_t;

namespace {

// OSP messages an ISM client may send; anything else it sends is skipped.
constexpr uint16_t kIsmClientOspIds[] = {0xFF96, 0x03DC, 0x0465, 0xFF1C, 0x0540, 0x07DC};

bool found_in(unsigned proto, unsigned dir, uint16_t msgid) {
    const msg_structure_t* table = lookupTableTable[proto][dir];
    return table && getMessageStructureFromTable(static_cast<uint8_t>(msgid & 0xFF), static_cast<uint8_t>(msgid >> 8),
                                                 table, lookupTableSize[proto][dir]) != nullptr;
}

bool fans_out(unsigned proto) { return proto != KAXO_PARSER_BOOTLOADER && proto != KAXO_PARSER_RAW5; }

// Set while LAL_SendBETP queues one message on both queues: the state thread is woken once,
// after both, instead of once per queue (the second wake-up would meet the thread taking the
// state mutex on its way out of the first).
thread_local bool t_defer_wake = false;

void wake() {
    if (!t_defer_wake) lal_state_operation_pending();
}

}  // namespace

extern "C" {

bool lal_router_output_only(unsigned proto, uint16_t msgid) {
    if (proto > KAXO_PARSER_TGT) return false;
    return found_in(proto, OSP_DIR_OUTPUT, msgid) && !found_in(proto, OSP_DIR_INPUT, msgid) &&
           !found_in(proto, OSP_DIR_INOUT, msgid);
}

int LAL_SendBETP(const void* data, int length, unsigned proto, uint16_t msgid) {
    if (!lal_router_initialised()) {
        lal_router_detail::report_not_ready("LAL_SendBETP");
        return 0;
    }
    if (proto > KAXO_PARSER_RAW5) log_uni_text_stated_source_util(LAL_LOG_ERR, "Unknown proto: %d", static_cast<int>(proto));
    int queued = 0;
    t_defer_wake = true;
    if (proto <= KAXO_PARSER_TGT && !lal_router_output_only(proto, msgid))
        queued |= lal_SendBETPToDevice(data, length, proto, msgid);
    if (fans_out(proto)) queued |= lal_SendBETPToUsers(data, length, proto, msgid);
    t_defer_wake = false;
    if (queued) lal_state_operation_pending();
    return queued;
}

int LAL_SendOSP(const void* data, int length, uint16_t msgid) { return LAL_SendBETP(data, length, KAXO_PARSER_OSP, msgid); }

int lal_SendBETPToDevice(const void* data, int length, unsigned proto, uint16_t msgid) {
    if (length < 0 || (length > 0 && !data)) return 0;
    return betp_encode_and_send(proto, data, static_cast<uint32_t>(length), msgid, lal_router_tx_queue_internal,
                                OSP_DIR_INPUT) == 0;
}

static int tx_queue(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid, uint32_t limit) {
    if (!lal_router_initialised()) {
        lal_router_detail::report_not_ready("lal_router_tx_queue_internal");
        return 0;
    }
    router_t& r = router();
    if (length > limit || !frame) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: Invalid len=%u, tx.list.count=%d", "lal_router_tx_queue_internal",
                                        length, lal_router_detail::queue_length(r.tx));
        return 0;
    }
    // One block: the record, then its copy of the frame.
    auto* item = static_cast<lal_tx_msg_t*>(ExMalloc(sizeof(lal_tx_msg_t) + length));
    item->frame = reinterpret_cast<uint8_t*>(item + 1);
    memcpy(item->frame, frame, length);
    item->length = length;
    item->proto = proto;
    item->msgid = msgid;
    item->account = lal_router_detail::charge_current(lal_router_detail::tx_item_size(length));
    threaded_list_push(&r.tx, item, 0);
    wake();
    return 1;
}

int lal_router_tx_queue_internal(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    return tx_queue(frame, length, proto, msgid, LAL_ROUTER_MAX_ITEM);
}

int lal_router_tx_queue_codeload(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid) {
    return tx_queue(frame, length, proto, msgid, BETP_FRAME_MAX);
}

int lal_SendBETPToUsers(const void* data, int length, unsigned proto, uint16_t msgid) {
    return lal_SendBETPToUsersEx(data, length, proto, msgid, nullptr, BETP_SEQ_NONE);
}

static int queue_for_users(const void* data, int length, unsigned proto, uint16_t msgid, xport_t* source,
                           int32_t sequence, bool from_device) {
    if (!lal_router_initialised()) {
        lal_router_detail::report_not_ready("lal_SendBETPToUsersEx");
        return 0;
    }
    router_t& r = router();
    if (length < 0 || length > LAL_ROUTER_MAX_ITEM || (length > 0 && !data)) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: Invalid len=%u, rx.list.count=%d", "lal_SendBETPToUsersEx",
                                        static_cast<unsigned>(length), lal_router_detail::queue_length(r.rx));
        return 0;
    }
    // One block: the record, then its copy of the decoded structure (aligned for any field).
    auto* item = static_cast<lal_rx_msg_t*>(ExCalloc(lal_router_detail::kRxItemHeader + static_cast<size_t>(length)));
    item->proto = proto;
    item->msgid = msgid;
    item->data = length ? memcpy(lal_router_detail::rx_inline_data(item), data, static_cast<size_t>(length)) : nullptr;
    item->length = static_cast<uint16_t>(length);
    item->sequence = sequence;
    item->source = source;
    item->from_device = from_device ? 1 : 0;
    item->account = lal_router_detail::charge_current(lal_router_detail::rx_item_size(static_cast<uint32_t>(length)));
    threaded_list_lock(&r.rx);
    do_threaded_list_insert(&r.rx, r.rx.list.tail, item, 0);
    const int count = r.rx.list.count;
    threaded_list_unlock(&r.rx);
    int seen = r.max_rx.load();
    while (count > seen && !r.max_rx.compare_exchange_weak(seen, count)) {
    }
    wake();
    return 1;
}

int lal_SendBETPToUsersEx(const void* data, int length, unsigned proto, uint16_t msgid, xport_t* source,
                          int32_t sequence) {
    return queue_for_users(data, length, proto, msgid, source, sequence, false);
}

int lal_router_queue_device_message(const void* data, int length, unsigned proto, uint16_t msgid, int32_t sequence) {
    return queue_for_users(data, length, proto, msgid, nullptr, sequence, true);
}

int lal_ruser_rx_betp(const void* data, uint32_t length, unsigned proto, uint16_t msgid, intptr_t source) {
    if (proto > KAXO_PARSER_RAW5) log_uni_text_stated_source_util(LAL_LOG_WARNING, "Unknown proto: %d", static_cast<int>(proto));
    if (proto <= KAXO_PARSER_TGT && !lal_router_output_only(proto, msgid))
        lal_SendBETPToDevice(data, static_cast<int>(length), proto, msgid);
    if (fans_out(proto))
        lal_SendBETPToUsersEx(data, static_cast<int>(length), proto, msgid, reinterpret_cast<xport_t*>(source), BETP_SEQ_NONE);
    return 1;
}

int lal_ism_ruser_rx_betp(const void* data, uint32_t length, unsigned proto, uint16_t msgid, intptr_t source) {
    bool taken = false;
    if (proto == KAXO_PARSER_OSP)
        for (uint16_t id : kIsmClientOspIds) taken |= id == msgid;
    if (!taken) {
        uint8_t dir = 0;
        getMessageStructure_proto(proto, msgid, OSP_DIR_ANY, &dir);
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: Skipped message from ISM Client: 0x%x (%d, %d), proto: %d, dir: %d",
                                        "lal_ism_ruser_rx_betp", msgid, msgid & 0xFF, msgid >> 8, static_cast<int>(proto), dir);
        return 1;
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: OSP message from ISM Client: 0x%x (%d, %d)", "lal_ism_ruser_rx_betp",
                                    msgid, msgid & 0xFF, msgid >> 8);
    if (!lal_router_output_only(proto, msgid)) lal_SendBETPToDevice(data, static_cast<int>(length), proto, msgid);
    lal_SendBETPToUsersEx(data, static_cast<int>(length), proto, msgid, reinterpret_cast<xport_t*>(source), BETP_SEQ_NONE);
    return 1;
}

}  // extern "C"

// Encode, frame and queue: the send path frames with the device link's check mode (the length
// CRC-8 only on SPI links) and hands the frame to the queue it names.
namespace {

// The 64 KiB frame buffer of betp_encode_and_send, one per sending thread, made on the
// thread's first send and released when the thread ends. It is on the heap because callers
// include binder threads, whose stacks are not ours to size, and it is kept because a block
// of that size taken and returned for every message cost more than encoding a short one.
// A send callback that sends again on the same thread (a log line that is itself sent) finds
// it busy and gets a block of its own for that nested call. Code-load frames, larger than
// the buffer, take a block of their size for each send.
struct frame_buffer_t {
    uint8_t* bytes = nullptr;
    bool busy = false;
    ~frame_buffer_t() { ExFree(bytes); }
};
thread_local frame_buffer_t t_frame_buffer;

uint8_t* take_frame_buffer(uint32_t capacity) {
    frame_buffer_t& b = t_frame_buffer;
    if (b.busy || capacity != BETP_FRAME_BUFFER) return static_cast<uint8_t*>(ExMalloc(capacity));
    if (!b.bytes) b.bytes = static_cast<uint8_t*>(ExMalloc(BETP_FRAME_BUFFER));
    b.busy = true;
    return b.bytes;
}

void give_back_frame_buffer(uint8_t* frame) {
    frame_buffer_t& b = t_frame_buffer;
    if (frame == b.bytes) b.busy = false;
    else ExFree(frame);
}

// The device link's check mode, read only for the catalogue protocols that use it.
uint8_t check_mode_for(unsigned protocol) {
    return protocol <= KAXO_PARSER_TGT ? betp_check_mode_for_port(betp_device_port_type()) : BETP_CHECK_CRC32;
}

int encode_and_send(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid, betp_send_fn send,
                    unsigned direction, uint32_t capacity) {
    uint8_t* frame = take_frame_buffer(capacity);
    uint32_t frame_length = 0;
    int rc = betp_encode_frame(protocol, structure, length, msgid, direction, check_mode_for(protocol), frame, capacity,
                               &frame_length, BETP_SEQ_NONE);
    if (rc) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "Error encoding proto %d mid:%d sid:%d len %d, dir %d",
                                        static_cast<int>(protocol), msgid & 0xFF, msgid >> 8, static_cast<int>(length),
                                        static_cast<int>(direction));
    } else if (send) {
        send(frame, frame_length, protocol, msgid);
    }
    give_back_frame_buffer(frame);
    return rc;
}

}  // namespace

extern "C" {

int betp_device_port_type(void) { return lal_get_host_config()->device_cfg.data_port.type; }

uint8_t betp_check_mode_for_port(int port_type) {
    return (port_type == LAL_PORT_SPI || port_type == LAL_PORT_ZELSLIM) ? BETP_CHECK_LENGTH_CRC : BETP_CHECK_CRC32;
}

int betp_encode_for_send(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                         unsigned direction, uint8_t* frame_out, uint32_t* frame_length_out, int32_t sequence) {
    return betp_encode_for_send_in(protocol, structure, length, msgid, direction, frame_out, BETP_FRAME_BUFFER,
                                   frame_length_out, sequence);
}

int betp_encode_for_send_in(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                            unsigned direction, uint8_t* frame_out, uint32_t capacity, uint32_t* frame_length_out,
                            int32_t sequence) {
    return betp_encode_frame(protocol, structure, length, msgid, direction, check_mode_for(protocol), frame_out,
                             capacity, frame_length_out, sequence);
}

int betp_encode_and_send(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                         betp_send_fn send, unsigned direction) {
    return encode_and_send(protocol, structure, length, msgid, send, direction, BETP_FRAME_BUFFER);
}

int betp_encode_and_send_large(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                               betp_send_fn send, unsigned direction) {
    return encode_and_send(protocol, structure, length, msgid, send, direction, BETP_FRAME_MAX);
}

}  // extern "C"
