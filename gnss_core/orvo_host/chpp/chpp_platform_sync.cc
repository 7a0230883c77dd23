// CHPP's mutexes, notifier and condition variables on POSIX threads with default attributes,
// so timed waits take wall-clock deadlines.
#include <errno.h>
#include <time.h>

#include <chpp/memory.h>

namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;
constexpr uint64_t kMaxWaitSeconds = 1ull << 40;  // far beyond any run; keeps time_t in range

// Now on the wall clock plus `timeout` nanoseconds, nanoseconds carried into seconds.
timespec deadline_after(uint64_t timeout) {
    // At 10.9 s, a timeout of 2.3 s gives ns = 900000000 + 300000000 = 1200000000, so one second
    // is carried and the deadline is 10 + 2 + 1 = 13 s and 200000000 ns. pthread_cond_timedwait
    // rejects a tv_nsec of a full second or more.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t ns = static_cast<uint64_t>(now.tv_nsec) + timeout % kNsPerSecond;
    uint64_t seconds = timeout / kNsPerSecond;
    if (seconds > kMaxWaitSeconds) seconds = kMaxWaitSeconds;
    timespec t;
    t.tv_sec = now.tv_sec + static_cast<time_t>(seconds + ns / kNsPerSecond);
    t.tv_nsec = static_cast<long>(ns % kNsPerSecond);
    return t;
}

// The caller must hold the notifier's mutex: a bit set between the read and the clearing would
// otherwise be lost.
uint32_t take_bits(ChppNotifier* n) {
    const uint32_t bits = n->signal;
    n->signal = 0;
    return bits;
}

}  // namespace

extern "C" {

void chppMutexInit(ChppMutex* mutex) { pthread_mutex_init(&mutex->lock, nullptr); }
void chppMutexDeinit(ChppMutex* mutex) { pthread_mutex_destroy(&mutex->lock); }
void chppMutexLock(ChppMutex* mutex) { pthread_mutex_lock(&mutex->lock); }
void chppMutexUnlock(ChppMutex* mutex) { pthread_mutex_unlock(&mutex->lock); }

void chppNotifierInit(ChppNotifier* notifier) {
    notifier->signal = 0;
    pthread_mutex_init(&notifier->mutex, nullptr);
    pthread_cond_init(&notifier->cond, nullptr);
}

void chppNotifierDeinit(ChppNotifier* notifier) {
    pthread_cond_destroy(&notifier->cond);
    pthread_mutex_destroy(&notifier->mutex);
    notifier->signal = 0;
}

uint32_t chppNotifierGetSignal(ChppNotifier* notifier) {
    pthread_mutex_lock(&notifier->mutex);
    const uint32_t bits = take_bits(notifier);
    pthread_mutex_unlock(&notifier->mutex);
    return bits;
}

// The signal word, not the wakeup, ends the wait: bits set before the call return at once, and a
// spurious wakeup finds zero and sleeps again.
uint32_t chppNotifierWait(ChppNotifier* notifier) {
    pthread_mutex_lock(&notifier->mutex);
    while (notifier->signal == 0) pthread_cond_wait(&notifier->cond, &notifier->mutex);
    const uint32_t bits = take_bits(notifier);
    pthread_mutex_unlock(&notifier->mutex);
    return bits;
}

uint32_t chppNotifierTimedWait(ChppNotifier* notifier, uint64_t timeoutNs) {
    // Both extremes skip the deadline: CHPP_TIME_MAX waits without limit and 0 only polls.
    if (timeoutNs == CHPP_TIME_MAX) return chppNotifierWait(notifier);
    if (timeoutNs == 0) return chppNotifierGetSignal(notifier);
    pthread_mutex_lock(&notifier->mutex);
    if (notifier->signal == 0) {
        const timespec deadline = deadline_after(timeoutNs);
        int rc = 0;
        while (notifier->signal == 0 && rc != ETIMEDOUT)
            rc = pthread_cond_timedwait(&notifier->cond, &notifier->mutex, &deadline);
    }
    // Runs after a timeout too. The mutex is held again by then, so bits that arrived at the
    // deadline are still returned, and 0 means that none came.
    const uint32_t bits = take_bits(notifier);
    pthread_mutex_unlock(&notifier->mutex);
    return bits;
}

// Bits accumulate until a waiter takes them: 0x1 and then 0x2 before it runs give one return of
// 0x3, and the same bit set twice is seen once. Changing the word under the mutex closes the gap
// between a waiter's test and its sleep.
void chppNotifierSignal(ChppNotifier* notifier, uint32_t signal) {
    pthread_mutex_lock(&notifier->mutex);
    notifier->signal |= signal;
    pthread_cond_signal(&notifier->cond);
    pthread_mutex_unlock(&notifier->mutex);
}

void chppConditionVariableInit(ChppConditionVariable* cv) { pthread_cond_init(&cv->cond, nullptr); }
void chppConditionVariableDeinit(ChppConditionVariable* cv) { pthread_cond_destroy(&cv->cond); }
void chppConditionVariableSignal(ChppConditionVariable* cv) { pthread_cond_signal(&cv->cond); }

// Waits once, without a loop: true may also be a spurious wakeup, so the caller, who must hold the
// mutex, has to recheck its own condition.
bool chppConditionVariableWait(ChppConditionVariable* cv, ChppMutex* mutex) {
    return pthread_cond_wait(&cv->cond, &mutex->lock) == 0;
}

bool chppConditionVariableTimedWait(ChppConditionVariable* cv, ChppMutex* mutex, uint64_t timeoutNs) {
    const timespec deadline = deadline_after(timeoutNs);
    return pthread_cond_timedwait(&cv->cond, &mutex->lock, &deadline) == 0;
}

}  // extern "C"
