// LAL router: one pass of the state thread (user changes, device transmit, fan-out to the
// users, due timers) and the fan-out of one received message.
#include <string.h>

#include "betp/betp_send.h"
#include "codec/osp_codec.h"
#include "lal/lal_router.h"
#include "lal/lal_router_internal.h"
#include "lal/lal_state.h"
#include "lal/lal_timer.h"
#include "util/config_mgr.h"
#include "util/ex_alloc.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_log.h"

using lal_router_detail::router;
using lal_router_detail::router_t;

namespace {

lal_registered_user_t* user_at(const array_t& users, uint32_t i) {
    return reinterpret_cast<lal_registered_user_t*>(users.items[i]);
}

// Set on the thread inside lal_router_process_pending.
thread_local bool t_in_pass = false;

// Puts the user into its array or takes it out; the remote array under the users lock.
void update_array(router_t& r, lal_registered_user_t* user, bool add) {
    const bool local = user->flags & LAL_USER_FLAG_LOCAL;
    const auto word = reinterpret_cast<array_word_t>(user);
    array_t& users = local ? r.local_users : r.remote_users;
    if (!local) pthread_mutex_lock(&r.users_lock);
    if (add) array_push_back(&users, word);
    else array_remove_item(&users, word);
    (local ? r.local_count : r.remote_count).store(static_cast<int>(users.count));
    if (!local) pthread_mutex_unlock(&r.users_lock);
}

// Additions and removals in the order they were asked for; a removal takes the user out of
// its array, waits until no other thread holds it and frees it.
void process_changes(router_t& r) {
    void* data = nullptr;
    int32_t change = 0;
    while (threaded_list_pop(&r.changes, &data, &change)) {
        auto* user = static_cast<lal_registered_user_t*>(data);
        const bool add = change == lal_router_detail::kChangeAdd;
        update_array(r, user, add);
        if (add) {
            lal_router_send_opstate(user);  // nothing for a user already leaving
            continue;
        }
        // Outside the users lock: destroying the XPORT joins its receive thread, which may
        // be logging through the direct file write that takes that lock.
        lal_router_detail::settle_user(user);
        lal_router_detail::free_user(user);
    }
}

// How soon a pass comes back to connections that still hold unwritten bytes.
constexpr uint32_t kWriteRetryMs = 10;

void write_retry_timer(void*) {
    router().write_retry.store(false);
    lal_state_operation_pending();
}

// The state thread never waits for a socket: while a connection holds bytes it could not
// write yet, a timer brings the next pass, which writes on.
void come_back_later(router_t& r) {
    if (!r.write_retry.exchange(true) && lal_timer_add_ptr(kWriteRetryMs, write_retry_timer, nullptr) < 0)
        r.write_retry.store(false);
}

// True while the device's link still holds bytes of an earlier frame (writing what it can).
bool device_busy(router_t& r, xport_t* device) {
    if (!device || XPORT_Pending(device) <= 0) return false;
    come_back_later(r);
    return true;
}

// Writes on what the users' connections hold; a user whose connection failed leaves.
void flush_users(router_t& r) {
    bool held = false;
    for (uint32_t i = 0; i < r.remote_users.count; i++) {
        lal_registered_user_t* user = user_at(r.remote_users, i);
        if (lal_router_detail::user_leaving(user)) continue;
        const int pending = XPORT_Pending(user->xport);
        if (pending < 0) lal_router_detail::request_removal(user);
        held |= pending > 0;
    }
    if (held) come_back_later(r);
}

void process_tx(router_t& r, bool wait_for_device_opstate) {
    if (wait_for_device_opstate && !lal_router_detail::opstate_enabled()) return;
    xport_t* device = lal_get_device_xport();
    for (int n = 0; n < LAL_ROUTER_ITEMS_PER_PASS; n++) {
        if (device_busy(r, device)) break;
        void* data = nullptr;
        if (!threaded_list_pop(&r.tx, &data, nullptr)) break;
        auto* item = static_cast<lal_tx_msg_t*>(data);
        bool written = true;
        bool consumed = LAL_Is_Filtered(r.device_filter, item->proto, item->msgid) != 0;
        for (uint32_t i = 0; !consumed && i < r.interceptors.count; i++) {
            auto* icp = reinterpret_cast<lal_chip_interceptor_t*>(r.interceptors.items[i]);
            consumed = icp->from_user && icp->from_user(item->frame, item->length, item->proto, item->msgid);
        }
        if (!consumed && device) {
            if (device->cb.before_transmit) device->cb.before_transmit(device->user_data);
            written = XPORT_TX_Data(device, item->frame, static_cast<int>(item->length));
            if (device->cb.after_transmit) device->cb.after_transmit(device->user_data);
        }
        lal_router_detail::free_tx_item(item);
        if (!written) break;
    }
}

void process_rx(router_t& r) {
    for (int n = 0; n < LAL_ROUTER_ITEMS_PER_PASS; n++) {
        void* data = nullptr;
        if (!threaded_list_pop(&r.rx, &data, nullptr)) break;
        auto* item = static_cast<lal_rx_msg_t*>(data);
        const bool delivered = lal_router_rx2users(item);
        lal_rx_msg_free(item);
        if (!delivered) break;
    }
}

void tx_frame_to_xport_user(lal_registered_user_t* user, const uint8_t* frame, uint32_t length,
                            const lal_rx_msg_t* item) {
    if (lal_router_detail::user_leaving(user)) return;  // a failed send made it leave: never again
    if (LAL_Is_Filtered(user->filter, item->proto, item->msgid)) return;
    if (item->source && user->xport == item->source) return;  // no echo to the sender
    XPORT_TX_Data(user->xport, frame, static_cast<int>(length));
}

// One frame per message for every remote user; the state thread is the only caller.
uint8_t g_frame[BETP_FRAME_BUFFER];

int encode_for_users(const lal_rx_msg_t* item, uint32_t* frame_length) {
    // Re-encoded the way it was decoded: a device message by its output layout, a user's by
    // its input layout; one the catalogue lists the other way only (a local sender's TGT
    // output, for example) by whichever row it has.
    const unsigned dir = item->from_device ? OSP_DIR_OUTPUT : OSP_DIR_INPUT;
    int rc = betp_encode_for_send(item->proto, item->data, item->length, item->msgid, dir, g_frame, frame_length,
                                  item->sequence);
    if (rc == OSP_ERR_NO_MSGDEF)
        rc = betp_encode_for_send(item->proto, item->data, item->length, item->msgid, OSP_DIR_ANY, g_frame,
                                  frame_length, item->sequence);
    return rc;
}

}  // namespace

namespace lal_router_detail {

void free_user(lal_registered_user_t* user) {
    if (!(user->flags & LAL_USER_FLAG_LOCAL)) {
        XPORT_Destroy(user->xport);
        betp_ruser_helper_close(user->reader);
        release_account(user->account);
    }
    LAL_Destroy_Filter(user->filter);
    ExFree(user);
}

void free_tx_item(lal_tx_msg_t* item) {
    release_charge(item->account, tx_item_size(item->length));
    ExFree(item);  // the record and its frame are one block (lal_router_tx_queue_internal)
}

bool in_pass() { return t_in_pass; }

void broadcast_opstate() {
    router_t& r = router();
    if (!r.opstate_changed.exchange(false)) return;
    for (uint32_t i = 0; i < r.local_users.count; i++) lal_router_send_opstate(user_at(r.local_users, i));
    for (uint32_t i = 0; i < r.remote_users.count; i++) lal_router_send_opstate(user_at(r.remote_users, i));
}

}  // namespace lal_router_detail

extern "C" {

void lal_rx_msg_free(lal_rx_msg_t* item) {
    if (!item) return;
    lal_router_detail::release_charge(item->account, lal_router_detail::rx_item_size(item->length));
    // The record and its data are one block (queue_for_users).
    ExFree(item);
}

void lal_router_process_pending(bool wait_for_device_opstate) {
    if (!lal_router_initialised()) return;
    router_t& r = router();
    t_in_pass = true;
    // A changed op-state reaches the users it was changed for before any user change.
    lal_router_detail::broadcast_opstate();
    process_changes(r);
    process_tx(r, wait_for_device_opstate);
    process_rx(r);
    flush_users(r);
    process_pending_timers();
    t_in_pass = false;
    // Wake-ups are coalesced, so a step that stopped at its cap asks for the next pass
    // itself; otherwise what is left waits for an unrelated wake-up. A busy device is
    // come back to by its retry timer, not by a pass after pass.
    const bool tx_open = !wait_for_device_opstate || lal_router_detail::opstate_enabled();
    xport_t* device = lal_get_device_xport();
    if ((tx_open && lal_router_detail::queue_length(r.tx) > 0 && device && XPORT_Pending(device) == 0) ||
        lal_router_detail::queue_length(r.rx) > 0)
        lal_state_operation_pending();
}

bool lal_router_rx2users(lal_rx_msg_t* item) {
    if (!item || !lal_router_initialised()) return false;
    router_t& r = router();
    if (item->proto == LAL_OPSTATE_PROTO && item->msgid == LAL_OPSTATE_MSGID) {
        tBETP_COMMON_OPSTATE_tag reported;
        memset(&reported, 0, sizeof reported);
        if (item->data) memcpy(&reported, item->data, item->length < sizeof reported ? item->length : sizeof reported);
        tBETP_COMMON_OPSTATE_tag* op = lal_Get_Device_Opstate();
        pthread_mutex_lock(&r.opstate_lock);
        op->chip_type = reported.chip_type;
        op->hardware_id = reported.hardware_id;
        op->rom_sw_id = reported.rom_sw_id;
        pthread_mutex_unlock(&r.opstate_lock);
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: Handle received tBETP_COMMON_OPSTATE", "lal_router_rx2users");
        lal_router_opstate(reported.enabled != 0);
        // Transmission may just have opened: the queued items go in the next pass.
        if (reported.enabled && lal_router_detail::queue_length(r.tx) > 0) lal_state_operation_pending();
        return true;
    }
    if (item->proto != KAXO_PARSER_RAW4) {
        for (uint32_t i = 0; i < r.interceptors.count; i++) {
            auto* icp = reinterpret_cast<lal_chip_interceptor_t*>(r.interceptors.items[i]);
            if (icp->from_chip && icp->from_chip(item)) return true;
        }
    }
    for (uint32_t i = 0; i < r.local_users.count; i++) {
        lal_registered_user_t* user = user_at(r.local_users, i);
        if (LAL_Is_Filtered(user->filter, item->proto, item->msgid)) continue;
        if (item->proto == KAXO_PARSER_OSP && user->local.osp_cb)
            user->local.osp_cb(item->data, item->length, item->msgid);
        else if (user->local.betp_cb)
            user->local.betp_cb(item->data, item->length, item->proto, item->msgid);
    }
    uint32_t frame_length = 0;
    if (encode_for_users(item, &frame_length) != 0) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "Error encoding proto %d mid:%d sid:%d len %d for FileWriter",
                                        static_cast<int>(item->proto), item->msgid & 0xFF, item->msgid >> 8,
                                        static_cast<int>(item->length));
        return false;
    }
    for (uint32_t i = 0; i < r.remote_users.count; i++) {
        lal_registered_user_t* user = user_at(r.remote_users, i);
        xport_connection_t* c = XPORT_GetXPortConnection(user->xport);
        if (c && c->kind == XPORT_KIND_LOG_CLIENT) tx_frame_to_xport_user(user, g_frame, frame_length, item);
    }
    betp_remove_sequence_number(g_frame, &frame_length);
    const bool fault = item->proto == LAL_COMMON_PROTO && item->msgid == LAL_COMMON_FAULT_MSGID;
    if (fault && config_int("AssertBigData_Collect_Enable", 0) == 0) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: COMMON_FAULT_MSG dropped", "lal_router_rx2users");
        return true;
    }
    for (uint32_t i = 0; i < r.remote_users.count; i++) {
        lal_registered_user_t* user = user_at(r.remote_users, i);
        xport_connection_t* c = XPORT_GetXPortConnection(user->xport);
        if (!c || c->kind != XPORT_KIND_LOG_CLIENT) tx_frame_to_xport_user(user, g_frame, frame_length, item);
    }
    return true;
}

}  // extern "C"
