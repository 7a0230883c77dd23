#include "util/log/lal_assert.h"

#include "util/log/lal_log.h"
#include "util/log/lal_router_calls.h"
#include "util/string_util.h"
#include "util/time_util.h"

#include <android/log.h>

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

namespace {

constexpr char kTag[] = "GNSS";
constexpr int kExitDelayMs = 1000;

// One exit thread is enough: the process ends one second after the first fatal assertion,
// and a burst of assertions (a duplicated key read in a loop) must not become a burst of
// threads.
std::atomic<bool> g_exit_thread_started{false};

void* sleep_exit_thread(void*) {
    logthreadid("SleepExitThread");
    ThreadSleep(kExitDelayMs);
    // _exit, not exit: the host process's other threads are still running, and static
    // destructors racing them could turn the defined status into a crash.
    fflush(nullptr);
    _exit(LAL_ASSERT_EXIT_STATUS);
    return nullptr;
}

void start_exit_thread() {
    if (g_exit_thread_started.exchange(true)) return;
    pthread_t thread;
    if (ThreadCreateDetached(&thread, sleep_exit_thread, nullptr) != 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: Create SleepExitThread failed", "lal_util_assert");
        g_exit_thread_started = false;
    }
}

}  // namespace

extern "C" {

void lal_util_assert(const char* message, const char* file, int line) {
    if (message && *message) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "lal assert:%s", message);
        __android_log_print(ANDROID_LOG_ERROR, kTag, "GNSS ASSERT: %s", message);
        char path[256];
        QmnStrNCpyZero(path, file ? file : "", sizeof path);
        const char* slash = strrchr(path, '/');
        const char* base = slash ? slash + 1 : path;
        lal_common_fault_t report;
        memset(&report, 0, sizeof report);
        report.fault_type = LAL_FAULT_TYPE_HOST_ASSERT;
        snprintf(report.text, sizeof report.text, "%s,%s,%d,D", message, base, line);
        lal_router_calls()->send_betp_to_users(&report, sizeof report, LAL_COMMON_PROTO, LAL_COMMON_FAULT_MSGID);
        send_log_flush();
    } else {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "GNSS ASSERT: %s", file ? file : "");
    }
    start_exit_thread();
}

void UTIL_AssertFailed(const char* file, int line) {
    char text[80];
    snprintf(text, sizeof text, "Assert l:%d f:%s", line, file ? file : "");
    lal_router_calls()->device_error(text);
}

void Proc_ReportSWAssert(const char* format, ...) {
    if (!format) return;
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    lal_router_calls()->device_error(text);
}

void UTIL_WarnFailed(const char* file, int line) {
    log_uni_text_stated_source_util(LAL_LOG_ALERT, "WARNING in l:%d f:%s", line, file ? file : "");
}

}  // extern "C"
