// LAL timers. Callbacks run on the state thread (process_pending_timers at the end of each
// router pass) without the timer mutex held, so a callback may add or remove timers and take
// locks under which other threads add timers.
#include "lal/lal_timer.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "lal/lal_state.h"
#include "util/log/lal_log.h"
#include "util/time_util.h"

namespace {

// Keeps one-shot timers in a fixed array under one mutex, where a slot's index is the timer's id.
// The timer thread sleeps until the nearest due time, wakes the state thread and waits;
// process_pending_timers then empties the due slots, calls their callbacks and signals back.
// Adding, moving or removing a timer signals the same condition, so the thread searches for the
// nearest slot again. An id is free for reuse once its timer has fired or been removed, so callers
// must forget it then.
struct slot_t {
    lal_timer_cb_t callback;
    void (*ptr_callback)(void*);
    int argument;
    void* ptr_argument;
    int64_t due_ms;
};

// The mutex and condition exist only between timer_module_start and timer_shutdown, which is why
// the entry points look at started before they lock.
struct timers_t {
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    pthread_t thread;
    slot_t slots[LAL_TIMER_SLOTS];
};

timers_t g_timers;

// One of the two pointers is set in a used slot; zeroing a slot therefore frees it.
bool occupied(const slot_t& s) { return s.callback || s.ptr_callback; }

// `call` is the failing call's text, as "pthread_mutex_init()".
void fail_start(const char* call) {
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s errno=%d", call, errno);
    ThreadSleep(1000);
    // Ends the process, so timer_module_start needs no way to report a failure to its caller.
    exit(LAL_TIMER_EXIT_STATUS);
}

void* timer_thread_func(void*) {
    logthreadid("timer_thread_func");
    // Held for the whole loop except inside the waits, so no slot can change, and no signal can be
    // missed, between the search and the wait.
    pthread_mutex_lock(&g_timers.mutex);
    while (!g_timers.stop.load()) {
        int next = -1;
        for (int i = 0; i < LAL_TIMER_SLOTS; i++)
            if (occupied(g_timers.slots[i]) && (next < 0 || g_timers.slots[i].due_ms < g_timers.slots[next].due_ms)) next = i;
        if (next < 0) {
            pthread_cond_wait(&g_timers.cond, &g_timers.mutex);
            continue;
        }
        const int64_t remaining = g_timers.slots[next].due_ms - getSystemTimeMS();
        if (remaining > 0) {
            // The wait takes 32 bits, so a longer remainder is capped at 4294967295 ms. Timeout
            // and signal both lead back to the search, which works out the remaining time afresh.
            cond_timedwait_relative(&g_timers.cond, &g_timers.mutex,
                                    remaining > 0xFFFFFFFFll ? 0xFFFFFFFFu : static_cast<uint32_t>(remaining));
            continue;
        }
        // Due: the state thread fires it and signals back.
        lal_state_operation_pending();
        // The slot stays due until the state thread empties it, so without this wait the loop
        // would spin. The wait also releases the mutex that process_pending_timers needs.
        pthread_cond_wait(&g_timers.cond, &g_timers.mutex);
    }
    pthread_mutex_unlock(&g_timers.mutex);
    return nullptr;
}

void timer_module_start() {
    g_timers.started.store(true);
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) fail_start("pthread_mutexattr_init()");
    // Recursive, so a thread that already holds the mutex can lock it again without blocking
    // itself.
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) != 0) fail_start("pthread_mutexattr_settype()");
    if (pthread_mutex_init(&g_timers.mutex, &attr) != 0) fail_start("pthread_mutex_init()");
    if (pthread_mutexattr_destroy(&attr) != 0) fail_start("pthread_mutexattr_destroy()");
    if (timedCondInit(&g_timers.cond) != 0) fail_start("timedCondInit()");
    if (pthread_create(&g_timers.thread, nullptr, timer_thread_func, nullptr) != 0) {
        const int error = errno;
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", "timer_module_start", error, strerror(error));
        ThreadSleep(1000);
        exit(LAL_TIMER_EXIT_STATUS);
    }
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "Timer module started on demand");
}

// The module starts on the first add; two threads adding at once start it once.
void ensure_started() {
    static pthread_mutex_t start_lock = PTHREAD_MUTEX_INITIALIZER;
    if (g_timers.started.load()) return;
    pthread_mutex_lock(&start_lock);
    if (!g_timers.started.load()) timer_module_start();
    pthread_mutex_unlock(&start_lock);
}

int add(unsigned delay_ms, lal_timer_cb_t callback, void (*ptr_callback)(void*), int argument, void* ptr_argument) {
    ensure_started();
    pthread_mutex_lock(&g_timers.mutex);
    int id = -1;
    // Takes the lowest free slot and stops there.
    for (int i = 0; i < LAL_TIMER_SLOTS && id < 0; i++)
        if (!occupied(g_timers.slots[i])) id = i;
    if (id < 0) {
        pthread_mutex_unlock(&g_timers.mutex);
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR - Out of timer entries");
        return -1;
    }
    // The clock counts whole milliseconds, so the extra 1 keeps a timer from firing early: a delay
    // of 1000 added at 5000 is due at 6001.
    g_timers.slots[id] = slot_t{callback, ptr_callback, argument, ptr_argument, getSystemTimeMS() + delay_ms + 1};
    // The new timer may be nearer than the one the thread is sleeping for.
    pthread_cond_signal(&g_timers.cond);
    pthread_mutex_unlock(&g_timers.mutex);
    return id;
}

}  // namespace

extern "C" {

void timer_init(void) {
    // Only before the module runs: the thread and its mutex stay for the process.
    if (g_timers.started.load()) return;
    // timer_shutdown leaves stop set, and a thread started with it set would leave at once. Call
    // timer_init after a shutdown and before the next add.
    g_timers.stop.store(false);
    memset(g_timers.slots, 0, sizeof g_timers.slots);
}

int LAL_Timer_Add(unsigned delay_ms, lal_timer_cb_t callback, int argument) {
    // A slot with two null callbacks would count as free, so null is refused here.
    if (!callback) return -1;
    return add(delay_ms, callback, nullptr, argument, nullptr);
}

int lal_timer_add_ptr(unsigned delay_ms, void (*callback)(void*), void* argument) {
    if (!callback) return -1;
    return add(delay_ms, nullptr, callback, 0, argument);
}

bool LAL_Timer_Reschedule(int id, unsigned delay_ms) {
    if (!g_timers.started.load() || id < 0 || id >= LAL_TIMER_SLOTS) return false;
    pthread_mutex_lock(&g_timers.mutex);
    bool done = false;
    // A timer that has fired or been removed can't be revived this way; the caller gets false and
    // has to add a new one.
    if (occupied(g_timers.slots[id])) {
        g_timers.slots[id].due_ms = getSystemTimeMS() + delay_ms + 1;
        done = true;
    } else {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "Warning - Resetting already removed timer");
    }
    pthread_cond_signal(&g_timers.cond);
    pthread_mutex_unlock(&g_timers.mutex);
    return done;
}

void LAL_Timer_Remove(int id) {
    if (!g_timers.started.load() || id < 0 || id >= LAL_TIMER_SLOTS) return;
    pthread_mutex_lock(&g_timers.mutex);
    if (!occupied(g_timers.slots[id])) log_uni_text_stated_source_util(LAL_LOG_INFO, "Warning - Deleting already removed timer");
    // This doesn't wait for a callback that process_pending_timers has already taken out of its
    // slot, so that callback can still be running after the return.
    memset(&g_timers.slots[id], 0, sizeof(slot_t));
    pthread_cond_signal(&g_timers.cond);
    pthread_mutex_unlock(&g_timers.mutex);
}

void process_pending_timers(void) {
    if (!g_timers.started.load()) return;
    // Read once for the pass. A timer that a callback adds is due at least 1 ms after its own
    // start, so even a delay of 0 waits for a later pass, and a callback that keeps adding itself
    // can't hold up this loop.
    const int64_t now = getSystemTimeMS();
    for (int i = 0; i < LAL_TIMER_SLOTS; i++) {
        // Each due slot is emptied under the mutex and its callback called without it, so a
        // callback may take its own locks, under which other code adds timers, in either order.
        pthread_mutex_lock(&g_timers.mutex);
        const slot_t s = g_timers.slots[i];
        const bool due = occupied(s) && s.due_ms <= now;
        // Emptied before the call, so the timer fires once and its callback may add a new timer
        // into the same slot.
        if (due) memset(&g_timers.slots[i], 0, sizeof(slot_t));
        pthread_mutex_unlock(&g_timers.mutex);
        if (!due) continue;
        if (s.callback) s.callback(s.argument);
        else s.ptr_callback(s.ptr_argument);
        // Wakes the timer thread from its wait for the state thread; it then looks for the next
        // nearest slot.
        pthread_mutex_lock(&g_timers.mutex);
        pthread_cond_signal(&g_timers.cond);
        pthread_mutex_unlock(&g_timers.mutex);
    }
}

void timer_shutdown(void) {
    if (!g_timers.started.load()) return;
    g_timers.started.store(false);
    pthread_mutex_lock(&g_timers.mutex);
    // Set under the mutex, so the thread either sees it before it waits or is already waiting and
    // gets the signal.
    g_timers.stop.store(true);
    pthread_cond_signal(&g_timers.cond);
    pthread_mutex_unlock(&g_timers.mutex);
    // The thread unlocks the mutex on its way out, so it must have ended before the mutex and
    // condition are destroyed.
    pthread_join(g_timers.thread, nullptr);
    pthread_mutex_destroy(&g_timers.mutex);
    pthread_cond_destroy(&g_timers.cond);
}

}  // extern "C"
