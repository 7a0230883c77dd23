/*
 * Reads the boot-time, monotonic and process CPU clocks and converts the readings to milliseconds
 * or microseconds. These readings go through one reader that logs a failure and delivers zero, so
 * their callers see no error code. The UTC reading and the relative condition wait call
 * clock_gettime themselves. The rest are small helpers for sleeping, time differences and detached
 * threads.
 */
#include "util/time_util.h"

#include "util/log/lal_log.h"

#include <errno.h>
#include <string.h>

namespace {

void read_clock(clockid_t clock, timespec* ts, const char* caller) {
    if (clock_gettime(clock, ts) != 0) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s: clock_gettime() error:%s", caller, strerror(errno));
        ts->tv_sec = 0;
        ts->tv_nsec = 0;
    }
}

// Widened before the multiplication so that the product is 64-bit. Fractions are cut off: 12 s and
// 345678901 ns give 12345.
int64_t to_ms(const timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000; }

uint64_t boot_time_us() {
    timespec ts;
    getSystemTimeSpec(&ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

}  // namespace

extern "C" {

void getSystemTimeSpec(timespec* ts) { read_clock(CLOCK_BOOTTIME, ts, "getSystemTimeSpec"); }
void getSystemActiveTimeSpec(timespec* ts) { read_clock(CLOCK_MONOTONIC, ts, "getSystemActiveTimeSpec"); }
void getCPUTimeSpec(timespec* ts) { read_clock(CLOCK_PROCESS_CPUTIME_ID, ts, "getCPUTimeSpec"); }

int64_t getSystemTimeMS(void) {
    timespec ts;
    getSystemTimeSpec(&ts);
    return to_ms(ts);
}

int64_t getSystemActiveTimeMS(void) {
    timespec ts;
    getSystemActiveTimeSpec(&ts);
    return to_ms(ts);
}

int64_t getCPUTimeMS(void) {
    timespec ts;
    getCPUTimeSpec(&ts);
    return to_ms(ts);
}

// Wraps after 2^32 microseconds, about 71.6 minutes, so two values are comparable only through
// their unsigned difference.
uint32_t getSystemTimeUS(void) { return static_cast<uint32_t>(boot_time_us()); }

uint32_t SynTimeGet(uint32_t* high) {
    // One reading supplies both halves, so they always match: 5000000000 us gives high 1 and low
    // 705032704.
    uint64_t us = boot_time_us();
    if (high) *high = static_cast<uint32_t>(us >> 32);
    return static_cast<uint32_t>(us);
}

void SynTimeUtcGet(syn_utc_time_t* utc, uint32_t* low, uint32_t* high) {
    uint64_t us = boot_time_us();
    if (low) *low = static_cast<uint32_t>(us);
    if (high) *high = static_cast<uint32_t>(us >> 32);
    if (utc) {
        // Zeroed first, so a failed clock read stores zero as the UTC time.
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        utc->seconds = ts.tv_sec;
        utc->milliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000);
    }
}

// 1500 gives 1 s and 500000000 ns. A negative ms gives a negative tv_nsec, which sleeps and timed
// waits reject.
void SystemTimeMS2TS(int64_t ms, timespec* ts) {
    ts->tv_sec = static_cast<time_t>(ms / 1000);
    ts->tv_nsec = static_cast<long>((ms % 1000) * 1000000);
}

int64_t timeDiffSigned(int64_t a, int64_t b) { return a - b; }
int64_t timeDiff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

void ThreadSleep(uint32_t ms) {
    timespec left;
    SystemTimeMS2TS(ms, &left);
    // When a signal interrupts the sleep, nanosleep stores the remaining time in left, so the next
    // round sleeps only the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int ThreadCreateDetached(pthread_t* thread, void* (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    const int error = pthread_create(thread, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return error;
}

int timedCondInit(pthread_cond_t* cond) {
    int rc = pthread_cond_init(cond, nullptr);
    if (rc != 0) log_uni_text_stated_source_util(LAL_LOG_ERR, "Error creating condition variable: %s", strerror(rc));
    return rc;
}

// Waits once, so it can return 0 on a spurious wake-up; the caller must check its condition again.
// The clock is named in the wait itself, so a condition with default attributes works.
int cond_timedwait_relative(pthread_cond_t* cond, pthread_mutex_t* mutex, uint32_t ms) {
    timespec deadline;
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "%s: clock_gettime() error:%s", "cond_timedwait_relative",
                                        strerror(errno));
        return errno;
    }
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000;
    // Carries the overflow to keep tv_nsec below one second: 700000000 ns plus 1500 ms becomes
    // 1200000000, then 200000000 with a second more.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    return pthread_cond_clockwait(cond, mutex, CLOCK_MONOTONIC, &deadline);
}

}  // extern "C"
