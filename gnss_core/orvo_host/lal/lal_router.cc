// LAL router: module state, user registration, op-state and queries. Sending is in
// lal_router_send.cc, the state thread's pass in lal_router_pass.cc.
#include "lal/lal_router.h"

#include <string.h>
#include <unistd.h>

#include <atomic>

#include "betp/betp_send.h"
#include "codec/osp_codec.h"
#include "config/lal_config.h"
#include "lal/lal_router_internal.h"
#include "lal/lal_state.h"
#include "util/ex_alloc.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_log.h"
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
        // Made with the router, so no two threads race to make it on first use.
        state->opstate = static_cast<tBETP_COMMON_OPSTATE_tag*>(calloc(1, sizeof(tBETP_COMMON_OPSTATE_tag)));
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

tBETP_COMMON_OPSTATE_tag opstate_snapshot() {
    router_t& r = router();
    tBETP_COMMON_OPSTATE_tag copy;
    pthread_mutex_lock(&r.opstate_lock);
    memcpy(&copy, r.opstate, sizeof copy);
    copy.enabled = std::atomic_ref<uint8_t>(r.opstate->enabled).load();
    pthread_mutex_unlock(&r.opstate_lock);
    return copy;
}

bool opstate_enabled() { return std::atomic_ref<uint8_t>(router().opstate->enabled).load() != 0; }

bool user_leaving(const lal_registered_user_t* user) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(user->leaving)).load() != 0;
}

void pin_user(lal_registered_user_t* user) {
    router_t& r = router();
    pthread_mutex_lock(&r.pin_lock);
    user->pins++;
    pthread_mutex_unlock(&r.pin_lock);
}

void unpin_user(lal_registered_user_t* user) {
    router_t& r = router();
    pthread_mutex_lock(&r.pin_lock);
    if (--user->pins == 0) pthread_cond_broadcast(&r.pin_cond);
    pthread_mutex_unlock(&r.pin_lock);
}

// The first request for a user queues its removal; later ones (its reader's end, a failed
// send, an explicit unregister) find it leaving and change nothing.
void request_removal(lal_registered_user_t* user) {
    if (std::atomic_ref<uint8_t>(user->leaving).exchange(1) != 0) return;
    router_t& r = router();
    // A reader throttled on its account wakes up and finds its user leaving.
    pthread_mutex_lock(&r.flow_lock);
    pthread_cond_broadcast(&r.flow_cond);
    pthread_mutex_unlock(&r.flow_lock);
    threaded_list_push(&r.changes, user, lal_router_detail::kChangeRemove);
    lal_state_operation_pending();
}

void settle_user(lal_registered_user_t* user) {
    router_t& r = router();
    std::atomic_ref<uint8_t>(user->leaving).store(1);
    pthread_mutex_lock(&r.flow_lock);
    pthread_cond_broadcast(&r.flow_cond);
    pthread_mutex_unlock(&r.flow_lock);
    // Only threads that found the user before it left the arrays hold it, each for one
    // registration or one log write: the wait is short.
    pthread_mutex_lock(&r.pin_lock);
    while (user->pins > 0) pthread_cond_wait(&r.pin_cond, &r.pin_lock);
    pthread_mutex_unlock(&r.pin_lock);
}

}  // namespace lal_router_detail

namespace {

using lal_router_detail::pin_user;
using lal_router_detail::request_removal;
using lal_router_detail::unpin_user;
using lal_router_detail::user_leaving;

// ISM clients see only these OSP messages of the catalogue.
constexpr uint16_t kIsmOspIds[] = {0xFF1C, 0x0540, 0x0143, 0x09DC};

lal_registered_user_t* new_user(uint8_t flags) {
    auto* user = static_cast<lal_registered_user_t*>(ExCalloc(sizeof(lal_registered_user_t)));
    user->flags = flags;
    return user;
}

void queue_addition(lal_registered_user_t* user) {
    threaded_list_push(&router().changes, user, lal_router_detail::kChangeAdd);
    lal_state_operation_pending();
}

// The remote user whose reader runs on this thread: what it queues is charged to it.
thread_local lal_user_account_t* t_account = nullptr;

// Waits while the user has its bound or more in the queues; false when it is leaving.
bool wait_for_room(lal_registered_user_t* user) {
    lal_user_account_t* a = user->account;
    if (a->bytes.load() < LAL_ROUTER_USER_QUEUE_BYTES) return !user_leaving(user);
    router_t& r = router();
    pthread_mutex_lock(&r.flow_lock);
    a->waiting.store(true);
    while (a->bytes.load() >= LAL_ROUTER_USER_QUEUE_BYTES && !user_leaving(user) && lal_router_initialised())
        pthread_cond_wait(&r.flow_cond, &r.flow_lock);
    a->waiting.store(false);
    pthread_mutex_unlock(&r.flow_lock);
    return !user_leaving(user);
}

// Receive callback of a remote user's XPORT: the bytes go to the user's stream reader, with
// the user's XPORT as the source of every message in them.
void remote_user_receive(void* user_data, const uint8_t* bytes, int length) {
    auto* user = static_cast<lal_registered_user_t*>(user_data);
    if (length <= 0 || !wait_for_room(user)) return;
    t_account = user->account;
    betp_helper_rx(user->reader, bytes, static_cast<uint32_t>(length), user->xport);
    t_account = nullptr;
}

void remote_user_disconnect(void* user_data) { request_removal(static_cast<lal_registered_user_t*>(user_data)); }

lal_registered_user_t* register_remote(xport_connection_t* connection, lal_filter_t* filter,
                                       betp_message_callback_t on_message) {
    lal_registered_user_t* user = new_user(0);
    user->filter = filter;
    user->account = new lal_user_account_t;
    XPORT_TCPClientSendBacklog(connection, LAL_ROUTER_USER_SEND_BACKLOG);
    user->reader = betp_ruser_helper_create(OSP_DIR_INPUT, nullptr, on_message);
    xport_callbacks_t cb;
    memset(&cb, 0, sizeof cb);
    cb.receive = remote_user_receive;
    cb.disconnect = remote_user_disconnect;
    user->xport = XPORT_Init(&cb, user, connection);
    return user;
}

// Queues the user's addition, then starts its reader: whatever ends it later (its peer
// leaving at once, a failed send) queues the removal after the addition. The registering
// thread pins the user until it is done with it.
void add_remote(lal_registered_user_t* user) {
    pin_user(user);
    queue_addition(user);
    XPORT_CreateIOWorkers(user->xport);
}

void on_user_connection(xport_connection_t* c) { lal_register_connection(c); }
void on_ism_connection(xport_connection_t* c) { lal_register_ism_connection(c); }

// Finds the first log client among the remote users that is not leaving and pins it.
lal_registered_user_t* pin_log_client() {
    router_t& r = router();
    lal_registered_user_t* found = nullptr;
    pthread_mutex_lock(&r.users_lock);
    for (uint32_t i = 0; i < r.remote_users.count && !found; i++) {
        auto* user = reinterpret_cast<lal_registered_user_t*>(r.remote_users.items[i]);
        xport_connection_t* c = XPORT_GetXPortConnection(user->xport);
        if (c && c->kind == XPORT_KIND_LOG_CLIENT && !user_leaving(user)) found = user;
    }
    if (found) pin_user(found);
    pthread_mutex_unlock(&r.users_lock);
    return found;
}

// Set while this thread writes a log record straight into a log client: a line raised by
// that write (a lost peer, a file error) goes through the router's queue instead of back
// into the same write.
thread_local bool t_direct_write = false;

}  // namespace

namespace lal_router_detail {

lal_user_account_t* charge_current(size_t bytes) {
    lal_user_account_t* a = t_account;
    if (!a) return nullptr;
    a->refs.fetch_add(1);
    a->bytes.fetch_add(static_cast<int64_t>(bytes));
    return a;
}

void release_charge(lal_user_account_t* account, size_t bytes) {
    if (!account) return;
    const int64_t before = account->bytes.fetch_sub(static_cast<int64_t>(bytes));
    if (before >= LAL_ROUTER_USER_QUEUE_BYTES && before - static_cast<int64_t>(bytes) < LAL_ROUTER_USER_QUEUE_BYTES &&
        account->waiting.load()) {
        router_t& r = router();
        pthread_mutex_lock(&r.flow_lock);
        pthread_cond_broadcast(&r.flow_cond);
        pthread_mutex_unlock(&r.flow_lock);
    }
    release_account(account);
}

void release_account(lal_user_account_t* account) {
    if (account && account->refs.fetch_sub(1) == 1) delete account;
}

}  // namespace lal_router_detail

extern "C" {

tBETP_COMMON_OPSTATE_tag* lal_Get_Device_Opstate(void) { return router().opstate; }

uint8_t LAL_GetChipType(void) { return lal_router_detail::opstate_snapshot().chip_type; }
uint32_t LAL_GetDeviceHWID(void) { return lal_router_detail::opstate_snapshot().hardware_id; }
uint32_t LAL_GetDeviceROMSWID(void) { return lal_router_detail::opstate_snapshot().rom_sw_id; }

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
                                    registration->name ? registration->name : "", static_cast<int>(gettid()),
                                    router().local_count.load());
    return user;
}

void LAL_Unregister(lal_registered_user_t* user) {
    if (!user) return;
    if (!lal_router_initialised()) {
        lal_router_detail::report_not_ready("LAL_Unregister");
        return;
    }
    request_removal(user);
}

void LAL_UnregisterRemoteUsers(void) {
    if (!lal_router_initialised()) return;
    // The users are told first: the pass sends a changed op-state before it makes removals.
    lal_router_opstate(false);
    router_t& r = router();
    pthread_mutex_lock(&r.users_lock);
    for (uint32_t i = 0; i < r.remote_users.count; i++)
        request_removal(reinterpret_cast<lal_registered_user_t*>(r.remote_users.items[i]));
    pthread_mutex_unlock(&r.users_lock);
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
    const int kind = connection->kind;
    lal_filter_t* filter = LAL_Init_Filter();
    if (kind == XPORT_KIND_LOCAL_CLIENT) {
        // A local-socket client gets the COMMON and TGT protocols only.
        LAL_Filter_Allow_Only_PROTO(filter, KAXO_PARSER_TGT);
        LAL_UnFilter_PROTO(filter, KAXO_PARSER_COMMON);
    } else {
        LAL_UnFilter_PROTO(filter, KAXO_PARSER_RAW4);
    }
    lal_registered_user_t* user = register_remote(connection, filter, lal_ruser_rx_betp);
    add_remote(user);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: xport:%d  tid:%d count=%d", "lal_register_connection", kind,
                                    static_cast<int>(gettid()), router().remote_count.load());
    unpin_user(user);
    return user;
}

lal_registered_user_t* lal_register_ism_connection(xport_connection_t* connection) {
    if (!connection) return nullptr;
    if (!lal_router_initialised()) {
        lal_router_detail::report_not_ready("lal_register_ism_connection");
        if (connection->ops.destroy) connection->ops.destroy(connection);
        return nullptr;
    }
    const int kind = connection->kind;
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
    add_remote(user);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: xport:%d con_type:%d tid:%d count=%d",
                                    "lal_register_ism_connection", kind, kind, static_cast<int>(gettid()),
                                    router().remote_count.load());
    unpin_user(user);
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
    router_t& r = router();
    const uint8_t value = enabled ? 1 : 0;
    if (std::atomic_ref<uint8_t>(r.opstate->enabled).exchange(value) == value) return;
    const tBETP_COMMON_OPSTATE_tag op = lal_router_detail::opstate_snapshot();
    log_uni_text_stated_source_util(LAL_LOG_INFO, "lal_router_opstate: enabled:%d chip_type:%d hw_id:%x rom_sw_id:%u",
                                    value, op.chip_type, op.hardware_id, op.rom_sw_id);
    if (!lal_router_initialised()) return;
    // The user arrays are the state thread's: a change made elsewhere (the CHPP link's work
    // thread, a state transition) reaches the users in the next pass.
    r.opstate_changed.store(true);
    if (lal_router_detail::in_pass()) lal_router_detail::broadcast_opstate();
    else lal_state_operation_pending();
}

void lal_router_send_opstate(lal_registered_user_t* user) {
    if (!user) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: Invalid parameters", "lal_router_send_opstate");
        return;
    }
    if (user_leaving(user)) return;
    // A copy: the callback reads it while another thread may change the op-state.
    const tBETP_COMMON_OPSTATE_tag op = lal_router_detail::opstate_snapshot();
    if (user->flags & LAL_USER_FLAG_LOCAL) {
        if (user->local.opstate_cb) user->local.opstate_cb(&op);
        return;
    }
    uint8_t frame[128];
    uint32_t frame_length = 0;
    if (BETP_Wrapper(LAL_OPSTATE_PROTO, BETP_CHECK_CRC32, LAL_OPSTATE_MSGID, reinterpret_cast<const uint8_t*>(&op),
                     sizeof op, frame, &frame_length, BETP_SEQ_NONE) != 0)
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
    lal_registered_user_t* user = pin_log_client();
    if (!user) return nullptr;
    xport_connection_t* found = XPORT_GetXPortConnection(user->xport);
    unpin_user(user);
    return found;
}

int lal_router_write_file_writer(const void* record, uint32_t length) {
    if (!lal_router_initialised() || t_direct_write) return 0;
    // The client is pinned, not locked, through the write: the write may log, and its lines
    // must not meet a lock held here.
    lal_registered_user_t* user = pin_log_client();
    if (!user) return 0;
    t_direct_write = true;
    int written = 0;
    xport_connection_t* c = XPORT_GetXPortConnection(user->xport);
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
    t_direct_write = false;
    unpin_user(user);
    return written;
}

void flush_user_xports(void) {
    if (!lal_router_initialised()) return;
    router_t& r = router();
    // Pinned under the lock, flushed after it: a flush writes, and a write may log.
    constexpr uint32_t kBatch = 16;
    for (uint32_t start = 0;; start += kBatch) {
        lal_registered_user_t* batch[kBatch];
        uint32_t n = 0;
        pthread_mutex_lock(&r.users_lock);
        const uint32_t count = r.remote_users.count;
        for (uint32_t i = start; i < count && n < kBatch; i++) {
            auto* user = reinterpret_cast<lal_registered_user_t*>(r.remote_users.items[i]);
            if (user_leaving(user)) continue;
            pin_user(user);
            batch[n++] = user;
        }
        pthread_mutex_unlock(&r.users_lock);
        for (uint32_t i = 0; i < n; i++) {
            xport_connection_t* c = XPORT_GetXPortConnection(batch[i]->xport);
            if (c && c->ops.flush) c->ops.flush(c);
            unpin_user(batch[i]);
        }
        if (start + kBatch >= count) break;
    }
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
    pthread_mutex_lock(&r.opstate_lock);
    memset(r.opstate, 0, sizeof(tBETP_COMMON_OPSTATE_tag));
    pthread_mutex_unlock(&r.opstate_lock);
    r.opstate_changed.store(false);
    r.write_retry.store(false);
    array_create(&r.local_users);
    array_create(&r.remote_users);
    array_create(&r.interceptors);
    array_create(&r.servers);
    threaded_list_init(&r.changes);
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
    if (r.opstate_changed.load()) lal_router_detail::broadcast_opstate();
    r.initialised.store(false, std::memory_order_release);
    // No new user arrives once the listeners are gone.
    lal_servers_destroy();
    // The queues go away with the router, so every user is released here rather than
    // queued for a removal that no pass would make. A removal names a user that is either
    // in an array or queued for addition: it is freed from there.
    auto release = [](lal_registered_user_t* user) {
        lal_router_detail::settle_user(user);
        lal_router_detail::free_user(user);
    };
    void* data = nullptr;
    int32_t change = 0;
    while (threaded_list_pop(&r.changes, &data, &change))
        if (change == lal_router_detail::kChangeAdd) release(static_cast<lal_registered_user_t*>(data));
    for (;;) {
        pthread_mutex_lock(&r.users_lock);
        auto* user = r.remote_users.count ? reinterpret_cast<lal_registered_user_t*>(array_pop_back(&r.remote_users)) : nullptr;
        r.remote_count.store(static_cast<int>(r.remote_users.count));
        pthread_mutex_unlock(&r.users_lock);
        if (!user) break;
        release(user);
    }
    while (r.local_users.count) release(reinterpret_cast<lal_registered_user_t*>(array_pop_back(&r.local_users)));
    r.local_count.store(0);
    while (threaded_list_pop(&r.rx, &data, nullptr)) lal_rx_msg_free(static_cast<lal_rx_msg_t*>(data));
    while (threaded_list_pop(&r.tx, &data, nullptr)) lal_router_detail::free_tx_item(static_cast<lal_tx_msg_t*>(data));
    array_destroy(&r.local_users);
    array_destroy(&r.remote_users);
    array_destroy(&r.interceptors);
    array_destroy(&r.servers);
    threaded_list_destroy(&r.changes);
    threaded_list_destroy(&r.rx);
    threaded_list_destroy(&r.tx);
}

}  // extern "C"
