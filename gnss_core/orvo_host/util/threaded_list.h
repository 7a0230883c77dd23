// A list with its own mutex and condition: the hand-over queue between threads. Producers
// push and signal one waiter; an abort wakes every waiter for good (until a new init).
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include "util/list.h"

extern "C" {

struct threaded_list_t {
    list_t list;
    pthread_mutex_t mutex;
    pthread_cond_t cond;  // default attributes: timed waits take wall-clock deadlines
    uint8_t active;       // 1 after init, 0 once a wait has been aborted
};

int threaded_list_init(threaded_list_t* tl);  // returns 1
void threaded_list_destroy(threaded_list_t* tl);
void threaded_list_lock(threaded_list_t* tl);
void threaded_list_unlock(threaded_list_t* tl);

// Unlocked insert-and-signal step of the three inserts below; the caller holds the mutex.
list_item_t* do_threaded_list_insert(threaded_list_t* tl, list_item_t* after, void* data, int32_t value);
list_item_t* threaded_list_push(threaded_list_t* tl, void* data, int32_t value);
list_item_t* threaded_list_push_head(threaded_list_t* tl, void* data, int32_t value);
list_item_t* threaded_list_insert(threaded_list_t* tl, list_item_t* after, void* data, int32_t value);

int threaded_list_pop(threaded_list_t* tl, void** data, int32_t* value);
int threaded_list_pop_tail(threaded_list_t* tl, void** data, int32_t* value);
int threaded_list_popitem(threaded_list_t* tl, list_item_t* node, list_item_t** next, void** data,
                          int32_t* value);
void threaded_list_clear(threaded_list_t* tl);

// 1: data may be there; 0: aborted.
int threaded_list_waitfordata(threaded_list_t* tl);
// Absolute wall-clock deadline; 1 when active and not timed out.
int threaded_list_timedwaitfordata(threaded_list_t* tl, const timespec* deadline);
void threaded_list_abortwait(threaded_list_t* tl);
int threaded_list_aborted(threaded_list_t* tl);

}  // extern "C"
