// securechannel: the list behind a mutex.
#include "core/base/mlist.h"

#include "core/base/log.h"
#include "core/base/status.h"

namespace {

bool lock(mlist_head* head) {
    if (pthread_mutex_lock(&head->mutex) == 0) return true;
    TVK_ERROR(ST_LOCK_FAILED);
    return false;
}

bool unlock(mlist_head* head) {
    if (pthread_mutex_unlock(&head->mutex) == 0) return true;
    TVK_ERROR(ST_LOCK_FAILED);
    return false;
}

bool refused(const mlist_head* head) {
    if (head != nullptr) return false;
    TVK_ERROR(ST_BAD_ARGUMENT);
    return true;
}

}  // namespace

// Must finish before any other thread uses the head, since nothing guards the reset itself.
void mlist_init(mlist_head* head) {
    if (head == nullptr) {
        TVK_ERROR(ST_MISUSE);
        return;
    }
    dlist_reset(&head->list);
    if (pthread_mutex_init(&head->mutex, nullptr) != 0) TVK_ERROR(ST_LOCK_FAILED);
}

int mlist_append_new(mlist_head* head, void* payload) {
    if (refused(head)) return ST_BAD_ARGUMENT;
    if (!lock(head)) return ST_LOCK_FAILED;
    const int result = dlist_append_new(&head->list, payload);
    // If only the unlock fails, the payload may already be on the list although the caller gets
    // ST_LOCK_FAILED.
    return unlock(head) ? result : ST_LOCK_FAILED;
}

// The predicate and the release callback run with the mutex held. It has default attributes and
// must be taken as non-recursive, so neither may call an mlist function on the same head.
int8_t mlist_remove_if(mlist_head* head, dlist_predicate* predicate, const void* argument,
                       dlist_release* release) {
    if (refused(head)) return ST_BAD_ARGUMENT;
    if (!lock(head)) return ST_LOCK_FAILED;
    const int8_t result = dlist_remove_if(&head->list, predicate, argument, release);
    return unlock(head) ? result : static_cast<int8_t>(ST_LOCK_FAILED);
}

// The mutex is released before the node is returned, so the caller must make sure that no other
// thread removes the node while it is in use.
dlist_node* mlist_find(mlist_head* head, dlist_predicate* predicate, const void* key) {
    if (refused(head) || !lock(head)) return nullptr;
    dlist_node* node = dlist_find(&head->list, predicate, key);
    unlock(head);
    return node;
}

int mlist_is_empty(mlist_head* head) {
    if (head == nullptr) return 1;
    const bool locked = lock(head);
    const int result = dlist_is_empty(&head->list);
    // Unlocking a mutex that this thread does not hold is undefined, hence the flag.
    if (locked) unlock(head);
    return result;
}

void mlist_append(mlist_head* head, dlist_node* node) {
    if (refused(head) || !lock(head)) return;
    dlist_append(&head->list, node);
    unlock(head);
}

void mlist_foreach(mlist_head* head, dlist_visitor* visitor, void* user) {
    if (refused(head) || !lock(head)) return;
    dlist_foreach(&head->list, visitor, user);
    unlock(head);
}

void mlist_unlink(mlist_head* head, dlist_node* node) {
    if (refused(head) || !lock(head)) return;
    dlist_unlink(&head->list, node);
    unlock(head);
}

void mlist_clear(mlist_head* head, dlist_release* release) {
    if (refused(head) || !lock(head)) return;
    int32_t count = 0;
    // dlist_clear refuses a null count, so the number goes into a local and is dropped. The mutex
    // stays initialised, and the head can take new elements.
    dlist_clear(&head->list, release, &count);
    unlock(head);
}
