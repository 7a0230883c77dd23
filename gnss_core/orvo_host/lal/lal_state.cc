// LAL_Start, the state thread and the state transitions. Only the state thread changes the
// current state and the device XPORT; any thread may request a state.
#include "lal/lal_state.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "codeload/lal_codeload.h"
#include "config/lal_chipcfg.h"
#include "config/lal_config.h"
#include "interceptors/family_interceptors.h"
#include "interceptors/lal_interceptor.h"
#include "lal/lal_devctl.h"
#include "lal/lal_logging.h"
#include "lal/lal_router.h"
#include "lal/lal_state_internal.h"
#include "lal/lal_state_seams.h"
#include "lal/lal_timer.h"
#include "lal/lal_wakelock.h"
#include "util/config_mgr.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_log.h"
#include "util/posix/lal_cp_monitor.h"

namespace {

// Indexed by state value, so the order must match the LAL_STATE constants, and the entry for
// LAL_STATE_NONE must stay last. The same order is the priority in lal_change_state, where a lower
// value wins: UNUSABLE (1) beats CODELOAD (2), which beats OPERATIONAL (3).
const char* const kStateNames[] = {"FACTORY_RESET", "UNUSABLE", "CODELOAD", "OPERATIONAL",
                                   "FAULT",         "MEM_DUMP", "*INVALID*"};

// The mutex covers `work`, `waiting` and `start_done`. The atomics are read or written across
// threads without it. The remaining settings are filled in by LAL_Start before `start_done` opens
// the first pass, so the state thread reads them without a lock.
struct state_t {
    std::atomic<int> current{LAL_STATE_UNUSABLE};
    // Written from any thread: the lower-value-wins rule is one compare-and-swap.
    std::atomic<int> pending{LAL_STATE_NONE};
    // Stored before the thread is created and handed to the router on each pass.
    bool wait_for_device_opstate = false;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    // A flag and not a count: several requests made before a pass begins are served by that one
    // pass.
    bool work = false;
    // Set while the state thread waits on `cond`: only then does a producer signal it.
    bool waiting = false;
    // The thread makes no pass before LAL_Start has set up what a pass reads (filters,
    // interceptors, timers): those are written by the starting thread without a lock.
    bool start_done = false;
    bool started = false;
    // The thread detaches itself, so this handle must not be joined.
    pthread_t thread{};
    // True from LAL_Start until a chip_family_codeload succeeds; a failed load leaves it set for
    // the retry.
    bool first_codeload = false;
    // Changed by the state thread, read by the accessors below from any thread.
    std::atomic<bool> factory_reset{false};
    bool chipcfg_from_file = false;
    // Zero turns off both the longer retry delay and the verify timer.
    int reset_limit = 0;
    int reset_period_sec = 0;
    // Code loads begun on the ZELSLIM, CHPP and ZELMAR_DRV kinds since the verify timer last found
    // the device operational.
    std::atomic<int> reset_count{0};
    // Timer id, or -1 when none is running; 0 counts as a valid id.
    std::atomic<int> verify_timer{-1};
    int64_t last_memory_check_ms = 0;
    // Points into the host configuration, so it is not freed here; null until LAL_Start has set
    // it.
    lal_chipcfg_t* chipcfg = nullptr;
};

state_t g_state;

int start_options() { return lal_get_host_config()->device_cfg.gnss_start_options; }

// Gives 0 when the device XPORT has no connection, which matches none of the SPI or ZEL branches
// below unless a kind is itself 0.
int device_kind() {
    xport_connection_t* c = XPORT_GetXPortConnection(lal_get_device_xport());
    return c ? c->kind : 0;
}

void* lal_state_thread(void*) {
    logthreadid("lal_state_thread");
    pthread_detach(pthread_self());
    // Runs as soon as the thread exists, not held back by `start_done`, so it can overlap the rest
    // of LAL_Start. The router is already initialised by then.
    lal_servers_create();
    for (;;) {
        pthread_mutex_lock(&g_state.mutex);
        // Rechecked after every wake-up, since a condition wait may return without a signal and
        // since work may be queued before the start is done.
        while (!g_state.work || !g_state.start_done) {
            g_state.waiting = true;
            pthread_cond_wait(&g_state.cond, &g_state.mutex);
            g_state.waiting = false;
        }
        // Cleared before the pass, not after it: a request that arrives during the pass sets the
        // flag again and gets a pass of its own.
        g_state.work = false;
        // Released before the pass because the handlers call lal_change_state, which takes this
        // same mutex through request_pass.
        pthread_mutex_unlock(&g_state.mutex);
        // At most one transition per pass, and before the router, so queued messages are handled
        // in the new state. A handler that wants a further state requests it and so causes the
        // next pass.
        lal_state_handle_transition();
        lal_router_process_pending(g_state.wait_for_device_opstate);
        lal_check_memory_size();
    }
    return nullptr;
}

// Sets the work flag (and, when `start`, the start-done flag) and signals the thread only when
// it waits for work; the signal follows the unlock, so the woken thread does not block at once
// on the mutex its waker still holds. A producer that finds the flag already set adds nothing:
// the pass it asked for has not begun and will see its item.
void request_pass(bool start) {
    pthread_mutex_lock(&g_state.mutex);
    bool wake = false;
    // A producer may have set `work` before the start finished. The thread is then still waiting,
    // and this flag alone has to wake it.
    if (start && !g_state.start_done) {
        g_state.start_done = true;
        wake = true;
    }
    if (!g_state.work) {
        g_state.work = true;
        wake = true;
    }
    // Skipping the signal loses nothing: a thread that is not waiting tests both flags under the
    // mutex before it next waits.
    wake = wake && g_state.waiting;
    pthread_mutex_unlock(&g_state.mutex);
    if (wake) pthread_cond_signal(&g_state.cond);
}

// The timer callbacks just post a request; the transition itself runs on the state thread.
void request_codeload_timer(int) { lal_change_state(LAL_STATE_CODELOAD); }
void request_mem_dump_timer(int) { lal_change_state(LAL_STATE_MEM_DUMP); }

// A device still operational when the delay ends has proved its code load, so the count starts
// again from zero. In any other state the count is kept.
void verify_timer_fired(int) {
    if (lal_state_current() == LAL_STATE_OPERATIONAL) g_state.reset_count.store(0);
    g_state.verify_timer.store(-1);
}

void remove_verify_timer() {
    // The exchange takes the id and clears it in one step, so two callers cannot both remove the
    // same timer.
    const int timer = g_state.verify_timer.exchange(-1);
    if (timer >= 0) LAL_Timer_Remove(timer);
}

// With a limit of 100 and a period of 10, a count of 99 gives LAL_RETRY_DELAY_MS and a count of
// 100 gives 10 * 1000 = 10000 ms. The count is not cleared on reaching the limit, so the long
// delay stays until verify_timer_fired resets it.
int retry_delay_ms() {
    if (g_state.reset_limit != 0 && g_state.reset_count.load() >= g_state.reset_limit) return g_state.reset_period_sec * 1000;
    return LAL_RETRY_DELAY_MS;
}

void chip_family_codeload() {
    if (!lal_get_device_xport()) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "device_xport is NULL");
        return;
    }
    if (start_options() & LAL_START_OPTION_ALWAYS_FACTORY_RESET) {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE,
                                        "Start Options request we always codeload, we are going flag factory reset to true");
        // Set before the load below reads the flag.
        g_state.factory_reset = true;
    }
    if (lal_state_zelmar_codeload(g_state.factory_reset.load(), g_state.first_codeload)) {
        if (start_options() & LAL_START_OPTION_EXIT_AFTER_CODELOAD) {
            log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Completed Code Load but exiting (start_options=0x%x",
                                            start_options());
            lal_util_assert("Completed Code Load but exiting", "gnss_core/orvo_host/lal/lal_state", 500);
        }
        // Dropped if a lower state, such as UNUSABLE, was requested while the load ran.
        lal_change_state(LAL_STATE_OPERATIONAL);
        // Cleared only after success, so a failed factory-reset load is retried as a factory
        // reset.
        g_state.factory_reset = false;
        g_state.first_codeload = false;
    } else {
        lal_device_error("Codeload failed");
    }
}

void enter_codeload() {
    if (!lal_get_device_xport() && !lal_open_device_port()) return;
    const lal_device_config_t& dev = lal_get_host_config()->device_cfg;
    // This path goes straight to OPERATIONAL and leaves the reset count, `factory_reset` and
    // `first_codeload` as they were.
    if (dev.num_patches <= 0 || (start_options() & LAL_START_OPTION_SKIP_CODELOAD)) {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "SKIPPING Code Load (start_options=0x%x)", start_options());
        lal_change_state(LAL_STATE_OPERATIONAL);
        return;
    }
    // A timer left from the previous operational period could otherwise fire after this load and
    // clear the count before the new delay has run.
    remove_verify_timer();
    const int kind = device_kind();
    if (kind == XPORT_KIND_ZELSLIM || kind == XPORT_KIND_CHPP || kind == XPORT_KIND_ZELMAR_DRV) {
        // Counted before the load, so an attempt that fails is included when retry_delay_ms
        // compares the count with the limit.
        g_state.reset_count++;
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "%s: ZEL codeload reset_cnt: %d, limit: %d",
                                        "lal_state_handle_transition", g_state.reset_count.load(), g_state.reset_limit);
        chip_family_codeload();
    } else if (kind == XPORT_KIND_SPI) {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "SPI Code Load (start_options=0x%x)", start_options());
        lal_state_spi_codeload();
    } else {
        lal_state_uart_codeload();
    }
}

void enter_operational() {
    const lal_host_config_t* config = lal_get_host_config();
    // SPI gets no I/O workers here; the MEM_DUMP state creates them for itself.
    if (device_kind() != XPORT_KIND_SPI) {
        XPORT_CreateIOWorkers(lal_get_device_xport());
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: After XPORT_CreateIOWorkers()", "lal_state_handle_transition");
    }
    // Needed only after a counted load; with a count of zero there is nothing to clear.
    if (g_state.reset_limit != 0 && g_state.reset_count.load() != 0) {
        const int timer = LAL_Timer_Add(LAL_VERIFY_DELAY_MS, verify_timer_fired, 0);
        g_state.verify_timer.store(timer);
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: ZEL codeload verify timerId %d started for %d msec",
                                        "lal_state_handle_transition", timer, LAL_VERIFY_DELAY_MS);
    }
    const int type = config->device_cfg.type;
    if (config->device_cfg.data_port.type != LAL_PORT_CHPP && type != 0 && type != LAL_DEVICE_TYPE_DAEMON)
        lal_router_opstate(true);
    if (get_logging_status_sysprop()) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: enable core logging after codeload()", "lal_state_handle_transition");
        lal_orvologger_debug(1);
    }
    LAL_Wakelock_Release(LAL_WAKELOCK_REASON_DEVICE);
}

// Picks the way back from the state that was left: CODELOAD retries the load after a delay, FAULT
// asks for a memory dump after a delay, and OPERATIONAL or FACTORY_RESET ask for a code load at
// once. From MEM_DUMP no state is requested here.
void enter_unusable(int previous) {
    const int error = lal_state_last_errno();
    if (error == ECONNREFUSED) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: [errno: 111: Connection refused]", "lal_state_handle_transition");
    } else {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", "lal_state_handle_transition", error,
                                        strerror(error));
    }
    if (previous == LAL_STATE_CODELOAD || previous == LAL_STATE_FAULT) {
        const int delay = retry_delay_ms();
        lal_state_codeload_abort();
        if (previous == LAL_STATE_CODELOAD) LAL_Timer_Add(static_cast<unsigned>(delay), request_codeload_timer, 0);
        else LAL_Timer_Add(LAL_RETRY_DELAY_MS, request_mem_dump_timer, 0);
    } else if (previous == LAL_STATE_OPERATIONAL || previous == LAL_STATE_FACTORY_RESET) {
        // This only marks the next pass, so the disconnect below still finishes before
        // enter_codeload runs.
        lal_change_state(LAL_STATE_CODELOAD);
    }
    lal_router_opstate(false);
    lal_device_disconnect();
    g_state.current.store(LAL_STATE_UNUSABLE);
}

}  // namespace

extern "C" {

// Values outside the table, such as -1, give "*INVALID*"; the strings are static and must not be
// freed.
const char* lal_state_name(int state) {
    return (state >= 0 && state <= LAL_STATE_NONE) ? kStateNames[state] : kStateNames[LAL_STATE_NONE];
}

int lal_state_current(void) { return g_state.current.load(); }
int lal_state_pending(void) { return g_state.pending.load(); }
lal_chipcfg_t* lal_chip_cfg_ptr(void) { return g_state.chipcfg; }

// Keeps the lowest state requested. With nothing pending, a request for OPERATIONAL (3) is stored;
// CODELOAD (2) then replaces it, and another request for 3 is dropped. LAL_STATE_NONE cannot be
// requested, as it marks an empty slot.
void lal_change_state(int state) {
    if (state < 0 || state >= LAL_STATE_NONE) return;
    int pending = g_state.pending.load();
    for (;;) {
        // A pending value equal to the current state is left in place by
        // lal_state_handle_transition and does nothing, so any request may replace it. Without
        // that exception, a leftover UNUSABLE would block every later CODELOAD.
        if (pending != g_state.current.load() && state >= pending) return;  // a lower value is already pending
        // On failure this reloads `pending`, so the rule is tested again against the newer value.
        if (g_state.pending.compare_exchange_weak(pending, state)) break;
    }
    // Comes after the store, so the pass it asks for sees the new state.
    lal_state_operation_pending();
}

void lal_state_operation_pending(void) { request_pass(false); }

void lal_state_operational(void) {
    log_uni_text_stated_source_util(LAL_LOG_WARNING, "Forcing Operational State");
    lal_change_state(LAL_STATE_OPERATIONAL);
}

void lal_state_handle_transition(void) {
    const int current = g_state.current.load();
    const int next = g_state.pending.load();
    if (next == LAL_STATE_NONE || next == current) return;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "state: %s->%s tx=%u rx=%u", lal_state_name(current), lal_state_name(next),
                                    static_cast<unsigned>(LAL_GetPendingTxSize()), static_cast<unsigned>(LAL_GetPendingRxSize()));
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "start_options=0x%x curST:%d pendingST:%d", start_options(), current, next);
    g_state.current.store(next);
    // Requests made from here on compare against the new state.
    int expected = next;
    // A compare-and-swap and not a plain store: if another thread replaced the request since it
    // was read above, that newer one stays pending, and its own wake-up brings the pass that
    // serves it.
    g_state.pending.compare_exchange_strong(expected, LAL_STATE_NONE);
    switch (next) {
        case LAL_STATE_FACTORY_RESET:
            // The flag outlives the chain that follows: UNUSABLE disconnects and requests
            // CODELOAD, where chip_family_codeload reads it.
            g_state.factory_reset = true;
            lal_change_state(LAL_STATE_UNUSABLE);
            break;
        case LAL_STATE_CODELOAD:
            enter_codeload();
            break;
        case LAL_STATE_OPERATIONAL:
            enter_operational();
            break;
        case LAL_STATE_FAULT:
            log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: entered fault state type:%d (10=XPORT_TYPE_SPI)",
                                            "lal_state_handle_transition", device_kind());
            if (device_kind() == XPORT_KIND_SPI) lal_device_error("Hard fault");
            break;
        case LAL_STATE_MEM_DUMP:
            // The XPORT may be gone by now, since the dump is requested from UNUSABLE, which
            // disconnects the device.
            if (lal_get_device_xport() || lal_open_device_port()) {
                XPORT_CreateIOWorkers(lal_get_device_xport());
                spi_process_fault();  // the SPI memory dump; it asks for a new code load when done
            }
            break;
        case LAL_STATE_UNUSABLE:
            // Passes the state read at the top, because g_state.current already holds UNUSABLE.
            enter_unusable(current);
            break;
        default:
            break;
    }
}

// Prepares everything but requests no state: the device stays UNUSABLE until a request such as
// LAL_StartCompleted. The thread is created early, and its passes are held back until the
// request_pass at the end.
bool LAL_Start(bool wait_for_device_opstate) {
    if (g_state.started) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s: already started", "LAL_Start");
        return true;
    }
    lal_host_config_t* config = lal_log_version(lal_get_host_config());
    lal_device_type_write();
    g_state.wait_for_device_opstate = wait_for_device_opstate;
    lal_router_init();
    if (pthread_create(&g_state.thread, nullptr, lal_state_thread, nullptr) != 0) {
        const int error = errno;
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", "LAL_Start", error, strerror(error));
        return false;
    }
    // Set only once the thread exists, so after a failed creation a later call does not report
    // "already started".
    g_state.started = true;
    lal_Wakelock_Open();
    g_state.first_codeload = true;
    g_state.factory_reset = false;
    g_state.chipcfg_from_file = false;
    lal_device_config_t& dev = config->device_cfg;
    if (dev.num_patches > 0) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Get default chip config, patch_location: %d", dev.gnss_device_patch_location);
        lal_codeload_get_chipcfg(dev.chip_type, &dev.chipcfg, dev.type);
    } else {
        lal_chipcfg_generate(&dev.chipcfg);
    }
    g_state.chipcfg = &dev.chipcfg;
    pLALchipcfg = &dev.chipcfg;
    if (dev.type != LAL_DEVICE_TYPE_DAEMON) LAL_Init_Device_Filters();
    timer_init();
    initialize_lal_interceptors();  // its result is not used
    initialize_lal_logging();
    if (lal_tracker_enabled()) lal_tracker_init();
    const int port_type = dev.data_port.type;
    uint8_t mode = 0;
    if (port_type == LAL_PORT_SPI || port_type == LAL_PORT_ZELSLIM || port_type == LAL_PORT_CHPP) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Using length CRC");
        mode = BETP_CHECK_LENGTH_CRC;
    } else {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Not using length CRC");
    }
    lal_state_create_device_reader(mode);
    g_state.reset_limit = config_int("zelmar_reset_limit", 100);
    g_state.reset_period_sec = config_int("zelmar_reset_period_sec", 10);
    g_state.reset_count = 0;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: zelmar_reset_limit: %d, zelmar_reset_period_sec: %d", "LAL_Start",
                                    g_state.reset_limit, g_state.reset_period_sec);
    if ((dev.type == 21 || dev.type == 24) && config_int("use_cp_monitor", 1) != 0) {
        // A failure here is only logged and does not fail the start.
        if (!lal_start_cp_monitor())
            log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: lal_start_cp_monitor error", "LAL_Start");
    }
    // Must stay last: it opens the first pass, which relies on the filters, interceptors and
    // timers set up above. It also sets `work`, so messages queued meanwhile are processed at
    // once.
    request_pass(true);
    return true;
}

// If this comes before LAL_Start has finished, the request stays pending until the first pass.
void LAL_StartCompleted(void) { lal_change_state(LAL_STATE_CODELOAD); }

// Filters one OSP message and every TGT message in the lookup tables except those in kTgtPassed.
void LAL_Init_Device_Filters(void) {
    static const uint16_t kTgtPassed[] = {0x0110, 0x0210, 0x0310, 0x0410, 0x7304, 0x8004, 0x8104, 0x8404};
    lal_filter_t* filter = LAL_Init_Filter();
    LAL_Filter_Msg(filter, KAXO_PARSER_OSP, 0x00FD);
    for (unsigned dir = 0; dir < OSP_TABLE_SLOTS; dir++) {
        const msg_structure_t* table = lookupTableTable[KAXO_PARSER_TGT][dir];
        for (uint16_t i = 0; table && i < lookupTableSize[KAXO_PARSER_TGT][dir]; i++) {
            // The SID goes in the high byte and the MID in the low one: SID 0x01 with MID 0x10
            // gives 0x0110, the first entry passed.
            const uint16_t id = static_cast<uint16_t>(table[i].SID << 8 | table[i].MID);
            bool passed = false;
            for (uint16_t keep : kTgtPassed) passed |= keep == id;
            // The same id can appear in the tables of several directions; the check keeps it from
            // being added twice.
            if (!passed && !LAL_Is_Filtered(filter, KAXO_PARSER_TGT, id)) LAL_Filter_Msg(filter, KAXO_PARSER_TGT, id);
        }
    }
    // Handed over only when complete, so the router is not given a half-filled filter.
    lal_router_set_device_filter(filter);
}

int lal_state_reset_count(void) { return g_state.reset_count.load(); }
int lal_state_verify_timer(void) { return g_state.verify_timer.load(); }
bool lal_state_factory_reset_flag(void) { return g_state.factory_reset.load(); }

}  // extern "C"
