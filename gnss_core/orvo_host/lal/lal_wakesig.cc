// The wake-signal handshake of a UART link: raise chip-wake and wait for host-wake before a
// write, drop chip-wake again once the link has been idle for the hold time. Also the
// tracker entry points, which this library only logs.
#include <errno.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "config/lal_config.h"
#include "lal/lal_devctl.h"
#include "lal/lal_router.h"
#include "lal/lal_timer.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"

namespace {

constexpr int kWakeAttempts = 3;
constexpr uint32_t kEnableSettleMs = 100;

std::atomic<bool> g_enabled{false};
std::atomic<int> g_idle_timer{-1};  // the "WT2" timer
// Orders the idle drop against a write taking the timer away: timer callbacks run without
// the timer lock, so a drop already under way ends before the write raises chip-wake again.
std::mutex g_idle_lock;

uint8_t option(int index) { return lal_get_host_config()->device_cfg.control_line_options[index]; }

void idle_handler(int) {
    std::lock_guard<std::mutex> lock(g_idle_lock);
    if (g_idle_timer.load() < 0) return;
    lal_devctl_set_line(LAL_LINE_CHIPWAKE, false);
    g_idle_timer.store(-1);
}

void log_errno(const char* who) {
    const int error = errno;
    log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", who, error, strerror(error));
}

}  // namespace

extern "C" {

bool lal_wakesig_enable(bool on) {
    if (on == g_enabled.load()) return true;
    if (!on) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Disabling wakesig");
        g_enabled.store(false);
        return true;
    }
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Enabling wakesig; testing chip responds");
    ThreadSleep(kEnableSettleMs);
    g_enabled.store(true);
    if (!lal_wakesig_before_tx()) return false;
    log_uni_text_stated_source_util(LAL_LOG_ERR, "TRACE: %s", "lal_wakesig_enable");
    idle_handler(0);
    log_uni_text_stated_source_util(LAL_LOG_ERR, "TRACE: %s", "lal_wakesig_enable");
    return true;
}

bool lal_wakesig_before_tx(void) {
    if (!g_enabled.load()) return true;
    int timer;
    {
        std::lock_guard<std::mutex> lock(g_idle_lock);
        timer = g_idle_timer.exchange(-1);
    }
    if (timer >= 0) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Removing old WT2 timer");
        LAL_Timer_Remove(timer);
    }
    if (lal_devctl_get_line(LAL_LINE_CHIPWAKE)) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Chipwake is high; no need to wake chip");
        return true;
    }
    for (int attempt = 1; attempt <= kWakeAttempts; attempt++) {
        lal_devctl_set_line(LAL_LINE_CHIPWAKE, true);
        if (lal_devctl_wait_for_hostwake(option(LAL_CTL_OPT_HOSTWAKE_TIMEOUT) * 1000)) return true;
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Chip did not wake on attempt %d", attempt);
        lal_devctl_set_line(LAL_LINE_CHIPWAKE, false);
        ThreadSleep(1);
    }
    lal_device_error("Did not respond to chipwake");
    return false;
}

void lal_wakesig_after_tx(void) {
    if (!g_enabled.load()) return;
    g_idle_timer.store(LAL_Timer_Add(option(LAL_CTL_OPT_CHIPWAKE_HOLD), idle_handler, 0));
}

int lal_tracker_enabled(void) { return 0; }
void lal_tracker_init(void) { log_errno("lal_tracker_init"); }
void lal_tracker_shutdown(void) { log_errno("lal_tracker_shutdown"); }
void KaxoLib_NavOutput(void) { log_errno("KaxoLib_NavOutput"); }

}  // extern "C"
