// A CP crash shows as hang-up on the boot node; the monitor reports it through the device
// connection's IPC context (whose device-error thread moves the LAL out of its operational
// state) and then waits for the modem to come back online before watching again.
#include "util/posix/lal_cp_monitor.h"

#include <errno.h>
#include <fcntl.h>
#include <platform/gnss_devnode.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "util/host/lal_host_services.h"
#include "util/log/lal_log.h"
#include "util/posix/posix_pcie_utils.h"
#include "util/time_util.h"
#include "util/xport/xport.h"

namespace {

constexpr int kStatePollMs = 50;

// Valid connection kinds are 0 to 15, the indexes of the getter table.
constexpr int kConnectionKinds = 16;
std::atomic<xport_pcie_context_fn> g_context_getters[kConnectionKinds] = {};
std::atomic<uint64_t> g_last_crash_usec{0};
std::atomic<bool> g_running{false};
// Guards the change of g_running together with its broadcast, so that a joiner cannot miss the end
// of the thread.
pthread_mutex_t g_done_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_done_cond = PTHREAD_COND_INITIALIZER;

// Joins seconds and nanoseconds into microseconds: 12 s and 345678000 ns give 12345678.
uint64_t boot_time_usec() {
    timespec ts;
    getSystemTimeSpec(&ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

int read_state(int fd) { return gnss_dev_ioctl(fd, LAL_MODEM_STATE_IOCTL, nullptr); }

void log_state(int state) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: Modem state %s (%d)", "lal_cp_monitor_thread", modem_state_str(state),
                                    state);
}

// Watches the boot node until poll fails or wakes without a hang-up. Every hang-up is handled in
// full, from time stamp to crash signal to the modem's return, before the next poll. Both the
// failed open and the normal end reach the block at the bottom that clears g_running.
void* lal_cp_monitor_thread(void*) {
    log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: Start", "lal_cp_monitor_thread");
    logthreadid("lal_cp_monitor_thread");
    const int fd = gnss_dev_open(LAL_MODEM_BOOT_NODE, O_RDONLY);
    if (fd < 0) {
        const int e = errno;
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: Couldn't open: %s, error: %d", "lal_cp_monitor_thread",
                                        LAL_MODEM_BOOT_NODE, e);
    } else {
        // The starting state is the baseline for the wait loop below, which logs changes only.
        int state = read_state(fd);
        log_state(state);
        // Set only once the node is open, so a monitor that could not open it never counts as
        // watching.
        lal_use_cp_monitor = 1;
        pollfd p = {fd, POLLHUP, 0};
        int rc = 0;
        for (;;) {
            p.revents = 0;
            // A timeout of -1 blocks without limit, so an idle monitor costs no wake-ups.
            rc = gnss_dev_poll(&p, 1, -1);
            if (rc < 0 || !(p.revents & POLLHUP)) break;
            log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: SIT reported CP crash", "lal_cp_monitor_thread");
            // Stored before the signal, so that code reacting to the crash already finds its time.
            g_last_crash_usec.store(boot_time_usec());
            pcie_signal_cp_crash_ex();
            // Polls the state every 50 ms until it is ONLINE. Returning to poll while the hang-up
            // still stands would report the same crash again.
            for (;;) {
                const int now = read_state(fd);
                if (now != state) {
                    state = now;
                    log_state(state);
                }
                if (state == LAL_MODEM_STATE_ONLINE) break;
                ThreadSleep(kStatePollMs);
            }
        }
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: poll return: %d, errno: %d, revents: %d", "lal_cp_monitor_thread",
                                        rc, rc < 0 ? errno : 0, p.revents);
        lal_use_cp_monitor = 0;
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: Done", "lal_cp_monitor_thread");
        gnss_dev_close(fd);
    }
    // Clearing the flag under the lock keeps it from falling between a joiner's check and its
    // wait, where the broadcast would be lost.
    pthread_mutex_lock(&g_done_lock);
    g_running.store(false);
    pthread_cond_broadcast(&g_done_cond);
    pthread_mutex_unlock(&g_done_lock);
    return nullptr;
}

}  // namespace

extern "C" {

std::atomic<uint8_t> lal_use_cp_monitor{0};

const char* modem_state_str(int state) {
    static const char* const kNames[] = {"STATE_OFFLINE", "STATE_CRASH_RESET", "STATE_CRASH_EXIT", "STATE_BOOTING",
                                         "STATE_ONLINE"};
    // Covers states 0 to 4; other values, such as a negative result from a failed ioctl, give
    // "Unkn".
    return state >= 0 && state <= 4 ? kNames[state] : "Unkn";
}

bool lal_start_cp_monitor(void) {
    pthread_mutex_lock(&g_done_lock);
    // Must be set before the thread exists. Set afterwards, it could overwrite the false of a
    // thread that had already ended, and a join would then wait for its full timeout.
    g_running.store(true);
    pthread_mutex_unlock(&g_done_lock);
    // Detached by design: it ends on its own (lal_cp_monitor_join waits for that).
    pthread_t thread;
    const int rc = ThreadCreateDetached(&thread, lal_cp_monitor_thread, nullptr);
    if (rc != 0) {
        // No thread will run to clear the flag, so it is taken back here.
        g_running.store(false);
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: Couldn't create thread", "lal_start_cp_monitor");
        return false;
    }
    return true;
}

bool lal_cp_monitor_join(int timeout_ms) {
    timespec deadline;
    // A condition variable with default attributes measures its deadline on CLOCK_REALTIME, so the
    // deadline is built from the same clock.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    // tv_nsec must stay below one second. Waiting 1500 ms from 10.7 s gives 11 s and 1200000000
    // ns, which becomes 12.2 s. Both parts are under a second, so one carry is enough.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&g_done_lock);
    int rc = 0;
    while (g_running.load() && rc == 0) rc = pthread_cond_timedwait(&g_done_cond, &g_done_lock, &deadline);
    // Decided by the flag and not by rc, so a thread that ends just as the wait times out still
    // counts as ended. With no monitor started the result is true at once.
    const bool ended = !g_running.load();
    pthread_mutex_unlock(&g_done_lock);
    return ended;
}

// Returns false only when the node opens and reports something other than ONLINE. A node that
// cannot be opened gives true, so its absence does not count as a modem failure.
bool lal_check_modem(void) {
    const int fd = gnss_dev_open(LAL_MODEM_BOOT_NODE, O_RDONLY);
    if (fd < 0) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "modem state unavailable, interface %s not present, errno: %d",
                                        LAL_MODEM_BOOT_NODE, errno);
        return true;
    }
    const int state = read_state(fd);
    gnss_dev_close(fd);
    if (state == LAL_MODEM_STATE_ONLINE) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "modem state ONLINE !");
        return true;
    }
    log_uni_text_stated_source_util(LAL_LOG_ERR, "ERROR: modem state, err=%d", state);
    return false;
}

// Follows the chain from device transport to connection to IPC context and does nothing where a
// link is absent. A connection kind without a context is skipped without a log line.
void pcie_signal_cp_crash_ex(void) {
    xport_t* device = lal_host_services()->device_xport();
    if (!device) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: device_xport is NULL, skip", "pcie_signal_cp_crash_ex");
        return;
    }
    xport_connection_t* conn = XPORT_GetXPortConnection(device);
    if (!conn) {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "%s: device_xport->conn is NULL, skip", "pcie_signal_cp_crash_ex");
        return;
    }
    pcie_ctx_t* ctx = xport_pcie_context(conn);
    if (ctx) pcie_signal_cp_crash(ctx);
}

// A later call for the same kind replaces its getter, and null removes it; kinds outside the table
// are ignored.
void xport_set_pcie_context_getter(int kind, xport_pcie_context_fn getter) {
    if (kind >= 0 && kind < kConnectionKinds) g_context_getters[kind].store(getter);
}

pcie_ctx_t* xport_pcie_context(xport_connection_t* conn) {
    if (!conn || conn->kind >= kConnectionKinds) return nullptr;
    const xport_pcie_context_fn getter = g_context_getters[conn->kind].load();
    return getter ? getter(conn) : nullptr;
}

// Gives 0 until the monitor has seen a crash.
void get_last_cp_crash_time_usec(uint64_t* out) {
    if (out) *out = g_last_crash_usec.load();
}

}  // extern "C"
