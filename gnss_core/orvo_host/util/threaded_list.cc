/*
 * Puts one mutex and one condition around the plain list so that threads can hand items over. The
 * inserting calls share one insert-and-signal step, while the removing calls only lock around the
 * matching list operation and do not wait. A consumer therefore waits first and pops in a second
 * locked step, and with several consumers that pop can still find the list empty. The active flag
 * ends the waits but leaves pushes, pops and queued items alone.
 */
#include "util/threaded_list.h"

#include "util/log/lal_assert.h"

#include <errno.h>
#include <stdio.h>

namespace {

constexpr char kSource[] = "gnss_core/orvo_host/util/threaded_list";

// A failed lock or unlock is a broken invariant: the assertion names the step, the error and
// the line this library has always reported for that step.
void check_mutex(int rc, const char* step, int line) {
    // The pthread calls return their error instead of setting errno, so rc is the number to
    // report.
    if (rc == 0) return;
    char message[64];
    snprintf(message, sizeof message, "Failed to %s threaded_list, error: %d", step, rc);
    lal_util_assert(message, kSource, line);
}

}  // namespace

extern "C" {

int threaded_list_init(threaded_list_t* tl) {
    list_init(&tl->list);
    pthread_mutex_init(&tl->mutex, nullptr);
    pthread_cond_init(&tl->cond, nullptr);
    tl->active = 1;
    return 1;
}

// Runs without the lock, so no thread may still be waiting on, holding or about to take the mutex.
void threaded_list_destroy(threaded_list_t* tl) {
    pthread_cond_destroy(&tl->cond);
    pthread_mutex_destroy(&tl->mutex);
    list_destroy(&tl->list);
}

void threaded_list_lock(threaded_list_t* tl) { check_mutex(pthread_mutex_lock(&tl->mutex), "lock", 33); }

void threaded_list_unlock(threaded_list_t* tl) { check_mutex(pthread_mutex_unlock(&tl->mutex), "unlock", 45); }

list_item_t* do_threaded_list_insert(threaded_list_t* tl, list_item_t* after, void* data, int32_t value) {
    list_item_t* node = list_insert(&tl->list, after, data, value);
    // Signalled with the mutex held: the woken thread goes on only after the caller unlocks, and
    // then sees the new node.
    pthread_cond_signal(&tl->cond);
    return node;
}

list_item_t* threaded_list_push(threaded_list_t* tl, void* data, int32_t value) {
    threaded_list_lock(tl);
    // The tail is read under the lock, because another thread could change it before the insert.
    list_item_t* node = do_threaded_list_insert(tl, tl->list.tail, data, value);
    threaded_list_unlock(tl);
    return node;
}

list_item_t* threaded_list_push_head(threaded_list_t* tl, void* data, int32_t value) {
    threaded_list_lock(tl);
    list_item_t* node = do_threaded_list_insert(tl, nullptr, data, value);
    threaded_list_unlock(tl);
    return node;
}

list_item_t* threaded_list_insert(threaded_list_t* tl, list_item_t* after, void* data, int32_t value) {
    threaded_list_lock(tl);
    list_item_t* node = do_threaded_list_insert(tl, after, data, value);
    threaded_list_unlock(tl);
    return node;
}

int threaded_list_pop(threaded_list_t* tl, void** data, int32_t* value) {
    threaded_list_lock(tl);
    int taken = list_pop(&tl->list, data, value);
    threaded_list_unlock(tl);
    return taken;
}

int threaded_list_pop_tail(threaded_list_t* tl, void** data, int32_t* value) {
    threaded_list_lock(tl);
    int taken = list_pop_tail(&tl->list, data, value);
    threaded_list_unlock(tl);
    return taken;
}

// The node must belong to tl, since tl's mutex is the only one held while the node is taken out.
int threaded_list_popitem(threaded_list_t* tl, list_item_t* node, list_item_t** next, void** data,
                          int32_t* value) {
    threaded_list_lock(tl);
    int taken = list_popitem(node, next, data, value);
    threaded_list_unlock(tl);
    return taken;
}

void threaded_list_clear(threaded_list_t* tl) {
    threaded_list_lock(tl);
    list_clear(&tl->list);
    threaded_list_unlock(tl);
}

// The count is checked again after each wake-up, which may be spurious or come after another
// consumer took the item. The result is the active flag alone, so an aborted list gives 0 even
// with items queued.
int threaded_list_waitfordata(threaded_list_t* tl) {
    threaded_list_lock(tl);
    while (tl->list.count == 0 && tl->active) pthread_cond_wait(&tl->cond, &tl->mutex);
    int active = tl->active;
    threaded_list_unlock(tl);
    return active;
}

// Items already queued give 1 without a look at the deadline. Once a timeout is seen the result is
// 0, even if an item arrived at that moment; it stays queued for the next call.
int threaded_list_timedwaitfordata(threaded_list_t* tl, const timespec* deadline) {
    threaded_list_lock(tl);
    bool timed_out = false;
    while (tl->list.count == 0 && tl->active && !timed_out)
        timed_out = pthread_cond_timedwait(&tl->cond, &tl->mutex, deadline) == ETIMEDOUT;
    int result = tl->active && !timed_out;
    threaded_list_unlock(tl);
    return result;
}

void threaded_list_abortwait(threaded_list_t* tl) {
    threaded_list_lock(tl);
    // Changed under the mutex, so a waiter cannot test the old value and then go to sleep after
    // the broadcast.
    tl->active = 0;
    pthread_cond_broadcast(&tl->cond);
    threaded_list_unlock(tl);
}

int threaded_list_aborted(threaded_list_t* tl) {
    threaded_list_lock(tl);
    int aborted = tl->active == 0;
    threaded_list_unlock(tl);
    return aborted;
}

}  // extern "C"
