/*
 * Sends log text to syslog or standard output through a replaceable table held in one atomic
 * pointer.
 */
#include "util/log/lal_log_os.h"

#include <atomic>
#include <stdio.h>
#include <syslog.h>

namespace {

void real_syslog(int priority, const char* text) {
    // The text is data, never a format.
    syslog(priority, "%s", text);
}

void real_console(const char* text) {
    fputs(text, stdout);
    fflush(stdout);
}

constexpr lal_log_os_t kRealOs = {real_syslog, real_console};
std::atomic<const lal_log_os_t*> g_os{&kRealOs};

}  // namespace

extern "C" {

const lal_log_os_t* lal_log_os(void) { return g_os.load(std::memory_order_acquire); }

const lal_log_os_t* lal_log_set_os(const lal_log_os_t* os) {
    // Null selects the real table, so lal_log_os() never returns null and callers need no check.
    return g_os.exchange(os ? os : &kRealOs, std::memory_order_acq_rel);
}

}  // extern "C"
