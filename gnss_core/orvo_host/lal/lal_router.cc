// LAL router: module state, user registration, op-state and queries. Sending is in
// lal_router_send.cc, the state thread's pass in lal_router_pass.cc.
#include "lal/lal_router.h"

#include <string.h>
#include <unistd.h>

#include "betp/betp_send.h"
#include "codec/osp_codec.h"
#include "lal/lal_assert.h"
#include "lal/lal_log.h"
#include "lal/lal_router_internal.h"
#include "lal/lal_state.h"
#include "lal/lal_config.h"
#include "util/ex_alloc.h"
#include "util/time_util.h"

using lal_router_detail::router;
using lal_router_detail::router_t;

namespace lal_router_detail {

router_t& router() {
    static router_t* r = [] {
        auto* state = new router_t;
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&state->users_lock, &attr);
        pthread_mutexattr_destroy(&attr);
        return state;
    }();
    return *r;
}

int queue_length(threaded_list_t& queue) {
    threaded_list_lock(&queue);
    const int n = queue.list.count;
    threaded_list_unlock(&queue);
    return n;
}

void report_not_ready(const char* who) {
    static thread_local bool reporting = false;
    if (reporting) return;
    reporting = true;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: LAL router not initialised, dropped", who);
    reporting = false;
}

}  // namespace lal_router_detail

namespace {

// ISM clients see only these OSP messages of the catalogue.
constexpr uint16_t kIsmOspIds[] = {0xFF1C, 0x0540, 0x0143, 0x09DC};

lal_registered_user_t* new_user(uint8_t flags) {
    auto* user = static_cast<lal_registered_user_t*>(ExCalloc(sizeof(lal_registered_user_t)));
    user->flags = flags;
    return user;
}

void queue_addition(lal_registered_user_t* user) {
    threaded_list_push(&router().additions, user, 0);
    lal_state_operation_pending();
}

// Receive callback of a remote user's XPORT: the bytes go to the user's stream reader, with
// the user's XPORT as the source of every message in them.
void remote_user_receive(void* user_data, const uint8_t* bytes, int length) {
    auto* user = static_cast<lal_registered_user_t*>(user_data);
    if (length > 0) betp_helper_rx(user->reader, bytes, static_cast<uint32_t>(length), user->xport);
}

void remote_user_disconnect(void* user_data) { LAL_Unregister(static_cast<lal_registered_user_t*>(user_data)); }

lal_registered_user_t* register_remote(xport_connection_t* connection, lal_filter_t* filter,
                                       betp_message_callback_t on_message) {
    lal_registered_user_t* user = new_user(0);
    user->filter = filter;
    user->reader = betp_ruser_helper_create(OSP_DIR_INPUT, nullptr, on_message);
    xport_callbacks_t cb;
    memset(&cb, 0, sizeof cb);
    cb.receive = remote_user_receive;
    cb.disconnect = remote_user_disconnect;
    user->xport = XPORT_Init(&cb, user, connection);
    return user;
}

void on_user_connection(xport_connection_t* c) { lal_register_connection(c); }
void on_ism_connection(xport_connection_t* c) { lal_register_ism_connection(c); }

void each_user(array_t& users, void (*fn)(lal_registered_user_t*)) {
    for (uint32_t i = 0; i < users.count; i++) fn(reinterpret_cast<lal_registered_user_t*>(users.items[i]));
}

}  // namespace

extern "C" {

tBETP_COMMON_OPSTATE_tag* lal_Get_Device_Opstate(void) {
    router_t& r = router();
    if (!r.opstate) {
        r.opstate = static_cast<tBETP_COMMON_OPSTATE_tag*>(calloc(1, sizeof(tBETP_COMMON_OPSTATE_tag)));
        if (!r.opstate) lal_util_assert("opstate allocation", "gnss_core/orvo_host/lal/lal_router", 88);
    }
    return r.opstate;
}

uint8_t LAL_GetChipType(void) { return lal_Get_Device_Opstate() ? lal_Get_Device_Opstate()->chip_type : 0; }
uint32_t LAL_GetDeviceHWID(void) { return lal_Get_Device_Opstate() ? lal_Get_Device_Opstate()->hardware_id : 0; }
uint32_t LAL_GetDeviceROMSWID(void) { return lal_Get_Device_Opstate() ? lal_Get_Device_Opstate()->rom_sw_id : 0; }

lal_registered_user_t* LAL_Register(const lal_registration_t* registration, lal_filter_t* filter) {
    if (!lal_router_initialised() || !registration) {
        lal_router_detail::report_not_ready("LAL_Register");
        return nullptr;
    }
    lal_registered_user_t* user = new_user(LAL_USER_FLAG_LOCAL);
    user->local = *registration;
    user->filter = filter ? filter : LAL_Init_Filter();
    if (!user->local.betp_cb) LAL_Filter_Allow_Only_PROTO(user->filter, KAXO_PARSER_OSP);
    queue_addition(user);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: user->name:%s  tid:%d count=%d", "LAL_Register",
                                    user->local.name ? user->local.name : "", static_cast<int>(gettid()),
                                    router().local_count.load());
    return user;
}

void LAL_Unregister(lal_registered_user_t* user) {
    if (!user) return;
    if (!lal_router_initialised()) {
        lal_router_detail::report_not_ready("LAL_Unregister");
        return;
    }
    threaded_list_push(&router().removals, user, 0);
    lal_state_operation_pending();
}

void LAL_UnregisterRemoteUsers(void) {
    if (!lal_router_initialised()) return;
    lal_router_opstate(false);
    router_t& r = router();
    pthread_mutex_lock(&r.users_lock);
    for (uint32_t i = 0; i < r.remote_users.count; i++)
        threaded_list_push(&r.removals, reinterpret_cast<void*>(r.remote_users.items[i]), 0);
    pthread_mutex_unlock(&r.users_lock);
    lal_state_operation_pending();
    ThreadSleep(300);
}

lal_registered_user_t* LAL_Register_XPORT_Connection(xport_connection_t* connection) {
    return lal_register_connection(connection);
}

lal_registered_user_t* lal_register_connection(xport_connection_t* connection) {
    if (!connection) return nullptr;
    if (!lal_router_initialised()) {
        lal_router_detail::report_not_ready("lal_register_connection");
        if (connection->ops.destroy) connection->ops.destroy(connection);
        return nullptr;
    }
    lal_filter_t* filter = LAL_Init_Filter();
    if (connection->kind == XPORT_KIND_LOCAL_CLIENT) {
        // A local-socket client gets the COMMON and TGT protocols only.
        LAL_Filter_Allow_Only_PROTO(filter, KAXO_PARSER_TGT);
        LAL_UnFilter_PROTO(filter, KAXO_PARSER_COMMON);
    } else {
        LAL_UnFilter_PROTO(filter, KAXO_PARSER_RAW4);
    }
    lal_registered_user_t* user = register_remote(connection, filter, lal_ruser_rx_betp);
    // Queued before its reader starts: a peer that leaves at once is then removed after it
    // was added, never before (which would leave a dead user in the array).
    queue_addition(user);
    XPORT_CreateIOWorkers(user->xport);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: xport:%d  tid:%d count=%d", "lal_register_connection",
                                    static_cast<int>(connection->kind), static_cast<int>(gettid()),
                                    router().remote_count.load());
    return user;
}

lal_registered_user_t* lal_register_ism_connection(xport_connection_t* connection) {
    if (!connection) return nullptr;
    if (!lal_router_initialised()) {
        lal_router_detail::report_not_ready("lal_register_ism_connection");
        if (connection->ops.destroy) connection->ops.destroy(connection);
        return nullptr;
    }
    lal_filter_t* filter = LAL_Init_Filter();
    LAL_UnFilter_PROTO(filter, KAXO_PARSER_RAW4);
    LAL_Filter_Msg(filter, KAXO_PARSER_RAW4, 1);
    LAL_Filter_Msg(filter, KAXO_PARSER_RAW4, 2);
    // OSP: every catalogued id is blocked but the four the ISM client reads.
    for (unsigned dir = 0; dir < OSP_TABLE_SLOTS; dir++) {
        const msg_structure_t* table = lookupTableTable[KAXO_PARSER_OSP][dir];
        for (uint16_t i = 0; table && i < lookupTableSize[KAXO_PARSER_OSP][dir]; i++) {
            const uint16_t id = static_cast<uint16_t>(table[i].SID << 8 | table[i].MID);
            bool wanted = false;
            for (uint16_t keep : kIsmOspIds) wanted |= keep == id;
            if (!wanted) LAL_Filter_Msg(filter, KAXO_PARSER_OSP, id);
        }
    }
    lal_registered_user_t* user = register_remote(connection, filter, lal_ism_ruser_rx_betp);
    queue_addition(user);
    XPORT_CreateIOWorkers(user->xport);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: xport:%d con_type:%d tid:%d count=%d",
                                    "lal_register_ism_connection", static_cast<int>(connection->kind),
                                    static_cast<int>(connection->kind), static_cast<int>(gettid()),
                                    router().remote_count.load());
    return user;
}

int lal_router_add_chip_interceptor(lal_chip_interceptor_t* interceptor) {
    if (!interceptor || !lal_router_initialised()) return 0;
    array_push_back(&router().interceptors, reinterpret_cast<array_word_t>(interceptor));
    return 1;
}

void lal_router_remove_chip_interceptor(lal_chip_interceptor_t* interceptor) {
    if (!interceptor || !lal_router_initialised()) return;
    array_remove_item(&router().interceptors, reinterpret_cast<array_word_t>(interceptor));
}

const lal_chip_interceptor_t* lal_router_interceptor_at(uint32_t index) {
    if (!lal_router_initialised() || index >= router().interceptors.count) return nullptr;
    return reinterpret_cast<const lal_chip_interceptor_t*>(router().interceptors.items[index]);
}

void lal_servers_create(void) {
    lal_host_config_t* config = lal_get_host_config();
    for (int i = 0; i < config->user_config.num_ports; i++) {
        const lal_port_config_t* port = &config->user_config.ports[i];
        const bool ism = strcmp(port->name, "ISM") == 0;
        xport_callbacks_t cb;
        memset(&cb, 0, sizeof cb);
        cb.receive = xport_new_connection_slot(ism ? on_ism_connection : on_user_connection);
        xport_t* server = XPORT_Create(&cb, nullptr, port);
        if (server) array_push_back(&router().servers, reinterpret_cast<array_word_t>(server));
    }
}

void lal_servers_destroy(void) {
    router_t& r = router();
    while (r.servers.count) XPORT_Destroy(reinterpret_cast<xport_t*>(array_pop_back(&r.servers)));
}

void lal_router_opstate(bool enabled) {
    tBETP_COMMON_OPSTATE_tag* op = lal_Get_Device_Opstate();
    if (!op || (op->enabled != 0) == enabled) return;
    op->enabled = enabled ? 1 : 0;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "lal_router_opstate: enabled:%d chip_type:%d hw_id:%x rom_sw_id:%u",
                                    op->enabled, op->chip_type, op->hardware_id, op->rom_sw_id);
    if (!lal_router_initialised()) return;
    each_user(router().local_users, lal_router_send_opstate);
    each_user(router().remote_users, lal_router_send_opstate);
}

void lal_router_send_opstate(lal_registered_user_t* user) {
    if (!user) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: Invalid parameters", "lal_router_send_opstate");
        return;
    }
    const tBETP_COMMON_OPSTATE_tag* op = lal_Get_Device_Opstate();
    if (user->flags & LAL_USER_FLAG_LOCAL) {
        if (user->local.opstate_cb) user->local.opstate_cb(op);
        return;
    }
    uint8_t frame[128];
    uint32_t frame_length = 0;
    if (BETP_Wrapper(LAL_OPSTATE_PROTO, BETP_CHECK_CRC32, LAL_OPSTATE_MSGID, reinterpret_cast<const uint8_t*>(op),
                     sizeof *op, frame, &frame_length, BETP_SEQ_NONE) != 0)
        return;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: Send out tBETP_COMMON_OPSTATE message", "lal_router_send_opstate");
    XPORT_TX_Data(user->xport, frame, static_cast<int>(frame_length));
}

int LAL_GetPendingTxSize(void) { return lal_router_initialised() ? lal_router_detail::queue_length(router().tx) : 0; }
int LAL_GetPendingRxSize(void) { return lal_router_initialised() ? lal_router_detail::queue_length(router().rx) : 0; }
int LAL_GetMaxPendingRxSize(void) { return router().max_rx.load(); }
void LAL_ResetMaxPendingRxSize(void) { router().max_rx.store(0); }

lal_filter_t* lal_Get_Filter(lal_registered_user_t* user) { return user ? user->filter : nullptr; }

xport_connection_t* lal_Get_XPORTConnection(lal_registered_user_t* user) {
    return user ? XPORT_GetXPortConnection(user->xport) : nullptr;
}

xport_connection_t* lal_Get_XPORTFileWriterConnection(void) {
    if (!lal_router_initialised()) return nullptr;
    router_t& r = router();
    xport_connection_t* found = nullptr;
    pthread_mutex_lock(&r.users_lock);
    for (uint32_t i = 0; i < r.remote_users.count && !found; i++) {
        xport_connection_t* c = XPORT_GetXPortConnection(reinterpret_cast<lal_registered_user_t*>(r.remote_users.items[i])->xport);
        if (c && c->kind == XPORT_KIND_LOG_CLIENT) found = c;
    }
    pthread_mutex_unlock(&r.users_lock);
    return found;
}

int lal_router_write_file_writer(const void* record, uint32_t length) {
    if (!lal_router_initialised()) return 0;
    router_t& r = router();
    // The lock stays held through the write, so the client cannot be removed meanwhile.
    pthread_mutex_lock(&r.users_lock);
    int written = 0;
    xport_connection_t* c = lal_Get_XPORTFileWriterConnection();
    // A log record is 292 bytes; the frame is built on the logging thread's stack.
    uint8_t frame[1024];
    uint32_t payload_length = 0, frame_length = 0;
    if (c && c->ops.send &&
        KAXO_CODEC_OSP_Encode_Bounded(OSP_DIR_ANY, osp_combined_id(KAXO_PARSER_OSP, 253), record, length,
                                      frame + BETP_HEADER_SIZE, sizeof frame - BETP_OVERHEAD_MAX, &payload_length) == 0) {
        if (BETP_Wrapper(KAXO_PARSER_OSP, BETP_CHECK_CRC32, 253, frame + BETP_HEADER_SIZE,
                         static_cast<uint16_t>(payload_length), frame, &frame_length, BETP_SEQ_NONE) == 0 &&
            c->ops.send(c, frame, static_cast<int>(frame_length)) == static_cast<int>(frame_length)) {
            if (c->ops.flush) c->ops.flush(c);
            written = 1;
        }
    }
    pthread_mutex_unlock(&r.users_lock);
    return written;
}

void flush_user_xports(void) {
    if (!lal_router_initialised()) return;
    router_t& r = router();
    pthread_mutex_lock(&r.users_lock);
    for (uint32_t i = 0; i < r.remote_users.count; i++) {
        xport_connection_t* c = XPORT_GetXPortConnection(reinterpret_cast<lal_registered_user_t*>(r.remote_users.items[i])->xport);
        if (c && c->ops.flush) c->ops.flush(c);
    }
    pthread_mutex_unlock(&r.users_lock);
}

void lal_router_set_device_filter(lal_filter_t* filter) {
    router_t& r = router();
    if (r.device_filter && r.device_filter != filter) LAL_Destroy_Filter(r.device_filter);
    r.device_filter = filter;
}

lal_filter_t* lal_router_device_filter(void) { return router().device_filter; }

void lal_device_error(const char* text) {
    if (!text) text = "";
    xport_connection_t* c = XPORT_GetXPortConnection(lal_get_device_xport());
    const bool loud = c && (c->kind == XPORT_KIND_ZELMAR_DRV || c->kind == XPORT_KIND_CHPP || c->kind == XPORT_KIND_ZELSLIM);
    log_uni_text_stated_source_util(loud ? LAL_LOG_EMERG : LAL_LOG_WARNING, "%s", text);
    if (lal_router_initialised()) {
        array_t& list = router().interceptors;
        for (uint32_t i = 0; i < list.count; i++) {
            auto* icp = reinterpret_cast<lal_chip_interceptor_t*>(list.items[i]);
            if (icp->device_error) icp->device_error(text);
        }
    }
    lal_change_state(LAL_STATE_UNUSABLE);
}

bool lal_router_initialised(void) { return router().initialised.load(std::memory_order_acquire); }

int lal_router_init(void) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: Entry", "lal_router_init");
    router_t& r = router();
    if (r.initialised.load()) return 0;
    memset(lal_Get_Device_Opstate(), 0, sizeof(tBETP_COMMON_OPSTATE_tag));
    array_create(&r.local_users);
    array_create(&r.remote_users);
    array_create(&r.interceptors);
    array_create(&r.servers);
    threaded_list_init(&r.additions);
    threaded_list_init(&r.removals);
    threaded_list_init(&r.rx);
    threaded_list_init(&r.tx);
    r.max_rx.store(0);
    r.initialised.store(true, std::memory_order_release);
    return 0;
}

void lal_router_shutdown(void) {
    router_t& r = router();
    if (!r.initialised.load()) return;
    lal_router_opstate(false);
    r.initialised.store(false, std::memory_order_release);
    // The queues go away with the router, so every user is released here rather than
    // queued for a removal that no pass would make.
    void* data = nullptr;
    while (threaded_list_pop(&r.additions, &data, nullptr)) lal_router_detail::free_user(static_cast<lal_registered_user_t*>(data));
    while (threaded_list_pop(&r.removals, &data, nullptr)) {
    }
    pthread_mutex_lock(&r.users_lock);
    while (r.remote_users.count) lal_router_detail::free_user(reinterpret_cast<lal_registered_user_t*>(array_pop_back(&r.remote_users)));
    pthread_mutex_unlock(&r.users_lock);
    while (r.local_users.count) lal_router_detail::free_user(reinterpret_cast<lal_registered_user_t*>(array_pop_back(&r.local_users)));
    while (threaded_list_pop(&r.rx, &data, nullptr)) lal_rx_msg_free(static_cast<lal_rx_msg_t*>(data));
    while (threaded_list_pop(&r.tx, &data, nullptr)) lal_router_detail::free_tx_item(static_cast<lal_tx_msg_t*>(data));
    lal_servers_destroy();
    array_destroy(&r.local_users);
    array_destroy(&r.remote_users);
    array_destroy(&r.interceptors);
    array_destroy(&r.servers);
    threaded_list_destroy(&r.additions);
    threaded_list_destroy(&r.removals);
    threaded_list_destroy(&r.rx);
    threaded_list_destroy(&r.tx);
}

}  // extern "C"
