// securechannel: list operations. Every check comes before any pointer changes, so a refused
// call leaves the ring as it was. Nodes and views made here are TEE heap blocks whose sizes go
// through size_round8.
#include "core/base/dlist.h"

#include <tee_internal_api.h>

#include "core/base/log.h"
#include "core/base/size_round.h"
#include "core/base/status.h"

namespace {

// A count of 0 makes a head empty whatever it points to: the first append links it anew.
void make_ring(dlist_head* head) {
    head->owner = head;
    head->next = head;
    head->prev = head;
}

// The sentinel closes the ring, so its prev is the tail and an append needs no walk. On an empty
// list last is the head itself, and last->next = node then sets the head's first link too.
void link_tail(dlist_head* head, dlist_node* node) {
    if (head->count == 0) make_ring(head);
    dlist_node* last = head->prev;
    last->next = node;
    node->owner = head;
    node->prev = last;
    node->next = head;
    head->prev = node;
    head->count++;
}

// Takes a node off its ring; the caller has checked that it is on `head`.
void unlink_node(dlist_head* head, dlist_node* node) {
    if (node->next != node) {
        node->prev->next = node->next;
        node->next->prev = node->prev;
    }
    head->count--;
    // The payload pointer stays set, because dlist_clear and dlist_remove_if read it after this
    // call. The null owner makes dlist_unlink refuse the node a second time.
    node->owner = nullptr;
    node->next = nullptr;
    node->prev = nullptr;
}

void detach_head(dlist_head* head) {
    head->owner = nullptr;
    head->next = nullptr;
    head->prev = nullptr;
}

// Without a release callback the payload must itself be a TEE heap block, since it goes to
// TEE_Free.
void release_payload(dlist_release* release, void* payload) {
    if (release != nullptr) {
        release(payload);
    } else {
        TEE_Free(payload);
    }
}

struct filter_context {
    dlist_head* view;
    dlist_predicate* predicate;
    const void* user;
};

// Only a predicate result of exactly 1 selects an element here, while dlist_find and
// dlist_remove_if take any nonzero result. Returning 1 for an unselected element keeps
// dlist_foreach going; a failed append returns its status and ends the walk.
int filter_visit(void* payload, int, void* user) {
    auto* f = static_cast<filter_context*>(user);
    if (f->predicate(payload, f->user) != 1) return 1;
    return dlist_append_new(f->view, payload);
}

}  // namespace

// Nodes still linked are neither freed nor unlinked, so this suits a new head. The null payload
// matters: it is the mark at which walks stop.
void dlist_reset(dlist_head* head) {
    if (head == nullptr) {
        TVK_ERROR(ST_MISUSE);
        return;
    }
    detach_head(head);
    head->payload = nullptr;
    head->count = 0;
}

// The node must not be on a list already, as its links are overwritten. It must also come from the
// TEE heap if dlist_clear or dlist_remove_if may reach it, because they free the nodes they
// remove.
void dlist_append(dlist_head* head, dlist_node* node) {
    if (head == nullptr || node == nullptr) {
        TVK_ERROR(ST_MISUSE);
        return;
    }
    link_tail(head, node);
}

int dlist_append_new(dlist_head* head, void* payload) {
    // Checked before allocating: a node made for no list would be lost.
    if (head == nullptr) {
        TVK_ERROR(ST_MISUSE);
        return ST_MISUSE;
    }
    auto* node = static_cast<dlist_node*>(TEE_Malloc(size_round8(sizeof(dlist_node)), 0));
    if (node == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    node->payload = payload;
    link_tail(head, node);
    return 1;
}

// The visitor returns 1 to go on; anything else ends the walk and becomes the result. The next
// link is read after the visitor returns, so a visitor must not free or unlink its own node. An
// empty list counts as success.
int dlist_foreach(dlist_head* head, dlist_visitor* visitor, void* user) {
    if (head == nullptr || visitor == nullptr) {
        TVK_ERROR(0);
        return 0;
    }
    if (head->count == 0) return 1;
    int index = 0;
    for (dlist_node* node = head->next;; node = node->next) {
        if (node == nullptr) {
            TVK_ERROR(ST_LIST_EMPTY);
            return ST_LIST_EMPTY;
        }
        if (node->payload == nullptr) return 1;
        int result = visitor(node->payload, index++, user);
        if (result != 1) {
            TVK_ERROR(result);
            return result;
        }
    }
}

dlist_node* dlist_find(dlist_head* head, dlist_predicate* predicate, const void* key) {
    if (head == nullptr || predicate == nullptr) {
        TVK_ERROR(ST_INVALID_ARGUMENT);
        return nullptr;
    }
    if (head->count == 0) return nullptr;
    for (dlist_node* node = head->next; node != nullptr && node->payload != nullptr; node = node->next) {
        if (predicate(node->payload, key) != 0) return node;
    }
    return nullptr;
}

// Builds a second list of new nodes that share the source's payloads, leaving the source's own
// links alone. The caller frees it with dlist_free_view and must not use a payload through it once
// the source has released that payload. No match gives ST_NOT_FOUND and a null *out.
int dlist_filter(dlist_head* head, dlist_predicate* predicate, const void* user, dlist_head** out) {
    if (out == nullptr || head == nullptr || predicate == nullptr) {
        if (out != nullptr) *out = nullptr;
        TVK_ERROR(ST_BAD_ARGUMENT);
        return ST_BAD_ARGUMENT;
    }
    *out = nullptr;
    auto* view = static_cast<dlist_head*>(TEE_Malloc(size_round8(sizeof(dlist_head)), 0));
    if (view == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    dlist_reset(view);
    auto* context = static_cast<filter_context*>(TEE_Malloc(size_round8(sizeof(filter_context)), 0));
    if (context == nullptr) {
        TEE_Free(view);
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    context->view = view;
    context->predicate = predicate;
    context->user = user;
    int result = dlist_foreach(head, filter_visit, context);
    TEE_Free(context);
    if (result == 1 && view->count == 0) result = ST_NOT_FOUND;
    if (result != 1) {
        // The nodes appended before a failure go with the view; the payloads stay the source's.
        dlist_free_view(view);
        return result;
    }
    *out = view;
    return 1;
}

// Frees the head as well as the nodes, so it is for heads from the TEE heap such as dlist_filter
// makes, not for a global list.
void dlist_free_view(dlist_head* head) {
    if (head == nullptr) {
        TVK_ERROR(ST_MISUSE);
        return;
    }
    while (head->count > 0 && head->next != nullptr && head->next != head) {
        dlist_node* node = head->next;
        unlink_node(head, node);
        TEE_Free(node);
    }
    TEE_Free(head);
}

// The node is not freed: it and its payload are left to the caller.
int dlist_unlink(dlist_head* head, dlist_node* node) {
    // A node of another list would take this list's count with it: it must be on this one.
    if (head == nullptr || node == nullptr || head->count == 0 || node->owner != head || node->next == nullptr ||
        node->prev == nullptr) {
        TVK_ERROR(ST_MISUSE);
        return ST_MISUSE;
    }
    unlink_node(head, node);
    return 1;
}

int dlist_clear(dlist_head* head, dlist_release* release, int32_t* count) {
    if (head == nullptr || count == nullptr) {
        TVK_ERROR(ST_MISUSE);
        return ST_MISUSE;
    }
    *count = 0;
    while (head->count > 0) {
        dlist_node* node = head->next;
        if (node == nullptr || node == head) {
            TVK_ERROR(ST_NULL_ARGUMENT);
            return ST_NULL_ARGUMENT;
        }
        // Unlinked first, so a release callback that looks at the list finds it consistent and
        // without this element.
        unlink_node(head, node);
        release_payload(release, node->payload);
        TEE_Free(node);
        ++*count;
    }
    detach_head(head);
    return 1;
}

int8_t dlist_remove_if(dlist_head* head, dlist_predicate* predicate, const void* argument, dlist_release* release) {
    if (head == nullptr || predicate == nullptr) {
        TVK_ERROR(ST_BAD_ARGUMENT);
        return ST_BAD_ARGUMENT;
    }
    if (head->count == 0) {
        TVK_ERROR(ST_LIST_EMPTY);
        return ST_LIST_EMPTY;
    }
    int removed = 0;
    dlist_node* node = head->next;
    while (node != nullptr && node->payload != nullptr) {
        // Saved first, because the node may be freed below; a release callback must therefore not
        // remove other nodes from this list.
        dlist_node* next = node->next;
        if (predicate(node->payload, argument) != 0) {
            unlink_node(head, node);
            release_payload(release, node->payload);
            TEE_Free(node);
            ++removed;
        }
        node = next;
    }
    if (removed == 0) return ST_NOT_FOUND;
    if (head->count == 0) detach_head(head);
    return 1;
}

int dlist_is_empty(const dlist_head* head) { return head == nullptr || head->count == 0 ? 1 : 0; }
