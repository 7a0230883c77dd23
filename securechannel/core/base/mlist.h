// securechannel: the list of dlist.h behind a mutex. Each operation locks the head's mutex,
// runs the plain operation and unlocks; a failed lock is logged as ST_LOCK_FAILED and the
// operation skipped, a failed unlock is logged likewise. A null head is logged and refused
// with ST_BAD_ARGUMENT (mlist_init logs ST_MISUSE; mlist_is_empty answers 1).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "core/base/dlist.h"

struct mlist_head {
    dlist_head list;
    pthread_mutex_t mutex;
};

// Resets the list, then initialises the mutex with default attributes.
void mlist_init(mlist_head* head);
// The plain result, or ST_LOCK_FAILED when locking or unlocking failed.
int mlist_append_new(mlist_head* head, void* payload);
int8_t mlist_remove_if(mlist_head* head, dlist_predicate* predicate, const void* argument,
                       dlist_release* release);
// The node, or null (also when the lock failed).
dlist_node* mlist_find(mlist_head* head, dlist_predicate* predicate, const void* key);
// The plain check, run even when the lock failed.
int mlist_is_empty(mlist_head* head);
// These report nothing to their caller; a visitor's failure is only logged.
void mlist_append(mlist_head* head, dlist_node* node);
void mlist_foreach(mlist_head* head, dlist_visitor* visitor, void* user);
void mlist_unlink(mlist_head* head, dlist_node* node);
void mlist_clear(mlist_head* head, dlist_release* release);
