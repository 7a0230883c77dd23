// Arbitrary messages through the router's fan-out (lal_router_rx2users) and arbitrary frames
// through the common interceptors' hooks. Input: protocol byte, 16-bit message id, a flags
// byte (bit 0 the item came from the device, bit 1 it carries a sequence number, bit 2 the
// hooks get the bytes as they are instead of wrapped in a frame), then the message bytes.
// The fan-out reaches a local user, a remote user and a log client; what the hooks queue is
// drained by router passes, so nothing accumulates between inputs. The router owns a
// registered connection: when an input makes it drop one (a logging stop unregisters the
// remote users), it closes and destroys it, and the next input registers a fresh one.

#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "betp/betp_frame.h"
#include "fuzz/fuzz_quiet_log.h"
#include "fuzz/hook_input.h"
#include "interceptors/lal_interceptor.h"
#include "lal/lal_router.h"
#include "util/ex_alloc.h"

namespace {

volatile uint8_t g_sink;

void touch(const void* data, uint32_t length) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    uint8_t x = 0;
    for (uint32_t i = 0; i < length; i++) x ^= p[i];
    g_sink = x;
}
void on_betp(const void* data, uint32_t length, unsigned, uint16_t) { touch(data, length); }
void on_osp(const void* data, uint32_t length, uint16_t) { touch(data, length); }
void on_opstate(const tBETP_COMMON_OPSTATE_tag* op) { touch(op, sizeof *op); }

// A peer connection that takes every frame and reads nothing until it is closed.
struct sink_t {
    xport_connection_t common;
    int event;
};
// Per connection kind: registered and not yet destroyed by the router.
std::atomic<bool> g_tcp_live{false}, g_log_live{false};
std::atomic<bool>& live(uint8_t kind) { return kind == XPORT_KIND_LOG_CLIENT ? g_log_live : g_tcp_live; }
int sink_send(xport_connection_t*, const uint8_t* data, int length) {
    touch(data, static_cast<uint32_t>(length));
    return length;
}
int sink_receive(xport_connection_t* c, uint8_t*, int) {
    uint64_t v;
    (void)!read(reinterpret_cast<sink_t*>(c)->event, &v, sizeof v);
    return 0;
}
void sink_close(xport_connection_t* c) {
    const uint64_t one = 1;
    (void)!write(reinterpret_cast<sink_t*>(c)->event, &one, sizeof one);
}
void sink_destroy(xport_connection_t* c) {
    live(c->kind).store(false);
    close(reinterpret_cast<sink_t*>(c)->event);
    ExFree(c);
}
xport_connection_t* sink(uint8_t kind) {
    auto* s = static_cast<sink_t*>(ExCalloc(sizeof(sink_t)));
    s->common.kind = kind;
    s->common.ops.send = sink_send;
    s->common.ops.receive = sink_receive;
    s->common.ops.close = sink_close;
    s->common.ops.destroy = sink_destroy;
    s->event = eventfd(0, EFD_CLOEXEC);
    return &s->common;
}

// Registers a sink of each kind the router has dropped (or never had).
void register_sinks() {
    for (uint8_t kind : {uint8_t{XPORT_KIND_TCP_CLIENT}, uint8_t{XPORT_KIND_LOG_CLIENT}}) {
        if (live(kind).exchange(true)) continue;
        lal_register_connection(sink(kind));
    }
    lal_router_process_pending(false);
}

void file_writer_noop() {}
void debug_noop(int) {}
const lal_logging_calls_t kNoLogging = {file_writer_noop, file_writer_noop, debug_noop};

void drain() {
    for (int i = 0; i < 64 && (LAL_GetPendingTxSize() || LAL_GetPendingRxSize()); i++) lal_router_process_pending(false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::quiet_log();
    lal_router_init();
    lal_logging_calls_set(&kNoLogging);
    initialize_factory_reset_interceptor();
    initialize_pos_interceptor();
    initialize_logging_interceptor();
    static const lal_registration_t betp_user = {"fuzz", on_opstate, nullptr, on_betp};
    static const lal_registration_t osp_user = {"fuzz_osp", on_opstate, on_osp, nullptr};
    LAL_Register(&betp_user, nullptr);
    LAL_Register(&osp_user, nullptr);
    register_sinks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hook_input_t in;
    if (!hook_input_parse(data, size, &in)) return 0;
    register_sinks();
    const unsigned proto = in.proto;
    const uint16_t msgid = in.msgid;
    lal_rx_msg_t item = {};
    item.proto = proto;
    item.msgid = msgid;
    item.data = in.body.data();
    item.length = static_cast<uint16_t>(in.body.size());
    item.sequence = (in.flags & 2) ? 7 : BETP_SEQ_NONE;
    item.from_device = in.flags & 1;
    lal_router_rx2users(&item);

    const std::vector<uint8_t> frame = hook_input_frame(in, in.flags & 4);
    if (frame.empty()) return 0;
    factory_reset_intercept_from_user(frame.data(), static_cast<uint32_t>(frame.size()), proto, msgid);
    factory_reset_intercept_from_user(frame.data(), static_cast<uint32_t>(frame.size()), 2, 0xFF80);
    pos_req_intercept_from_user(frame.data(), static_cast<uint32_t>(frame.size()), proto, msgid);
    pos_req_intercept_from_user(frame.data(), static_cast<uint32_t>(frame.size()), 2, 357);
    drain();
    return 0;
}
