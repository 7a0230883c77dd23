// securechannel: every collection of the application is an intrusive, circular, doubly linked
// list with a sentinel head and an element count. A zero-filled head is a valid empty list, so
// the lists are plain zero-initialised globals. A walk ends at the first node whose payload is
// null, which is the sentinel: payloads on a list are never null.
#pragma once

#include <cstdint>

#include "core/base/status.h"

struct dlist_head;

struct dlist_node {
    dlist_head* owner;  // the list the node is on; null when unlinked
    dlist_node* next;   // next node, or the sentinel
    dlist_node* prev;   // previous node, or the sentinel
    void* payload;      // the element; null only in the sentinel
};

// The sentinel of the ring; its owner points to itself while the list is in use.
struct dlist_head : dlist_node {
    int32_t count;  // 0 means empty, whatever the pointers hold
};

// Each list of the application (authentication contexts of either generation, pairings,
// operations, channels) holds at most this many elements per instance, so that one client
// cannot take the TEE's memory from every other. A creation beyond it is refused as a failed
// allocation of its family.
constexpr int32_t DLIST_INSTANCE_CAP = 64;

typedef int dlist_visitor(void* payload, int index, void* user);
typedef int dlist_predicate(const void* payload, const void* key);
typedef void dlist_release(void* payload);

void dlist_reset(dlist_head* head);
void dlist_append(dlist_head* head, dlist_node* node);
int dlist_append_new(dlist_head* head, void* payload);
int dlist_foreach(dlist_head* head, dlist_visitor* visitor, void* user);
dlist_node* dlist_find(dlist_head* head, dlist_predicate* predicate, const void* key);
int dlist_filter(dlist_head* head, dlist_predicate* predicate, const void* user, dlist_head** out);
void dlist_free_view(dlist_head* head);
int dlist_unlink(dlist_head* head, dlist_node* node);
int dlist_clear(dlist_head* head, dlist_release* release, int32_t* count);
int8_t dlist_remove_if(dlist_head* head, dlist_predicate* predicate, const void* argument, dlist_release* release);
int dlist_is_empty(const dlist_head* head);
// 1 when the list holds DLIST_INSTANCE_CAP elements.
inline bool dlist_is_full(const dlist_head* head) {
    return head->count >= DLIST_INSTANCE_CAP;
}
