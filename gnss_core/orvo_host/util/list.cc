/*
 * Links, moves and frees the nodes of a doubly linked list. After list_init has made the list
 * empty, insertions end in link_behind and removals go through unlink, so head, tail, count and
 * each node's owner change together in those two helpers. The pop functions and list_clear all
 * pass through list_popitem, which is where nodes are freed.
 */
#include "util/list.h"

#include "util/ex_alloc.h"

#include <stddef.h>

namespace {

void link_behind(list_t* list, list_item_t* after, list_item_t* node) {
    node->owner = list;
    if (after) {
        node->prev = after;
        node->next = after->next;
        if (after->next) after->next->prev = node;
        after->next = node;
    } else {
        node->prev = nullptr;
        node->next = list->head;
        if (list->head) list->head->prev = node;
        list->head = node;
    }
    // An empty list has a null tail, so a null `after` matches it too and the first node becomes
    // both head and tail.
    if (after == list->tail) list->tail = node;
    list->count++;
}

void unlink(list_item_t* node) {
    list_t* list = node->owner;
    if (node->prev) node->prev->next = node->next;
    else if (list) list->head = node->next;
    if (node->next) node->next->prev = node->prev;
    else if (list) list->tail = node->prev;
    if (list && list->count > 0) list->count--;
    node->prev = node->next = nullptr;
    node->owner = nullptr;
}

}  // namespace

extern "C" {

void list_init(list_t* list) {
    list->head = nullptr;
    list->tail = nullptr;
    list->count = 0;
}

// `after` must already be in `list`: the new node's owner and the count come from `list` alone.
list_item_t* list_insert(list_t* list, list_item_t* after, void* data, int32_t value) {
    if (!list) return nullptr;
    auto* node = static_cast<list_item_t*>(ExCalloc(sizeof(list_item_t)));
    node->data = data;
    node->value = value;
    link_behind(list, after, node);
    return node;
}

list_item_t* list_push(list_t* list, void* data, int32_t value) {
    return list ? list_insert(list, list->tail, data, value) : nullptr;
}

list_item_t* list_push_head(list_t* list, void* data, int32_t value) {
    return list_insert(list, nullptr, data, value);
}

int list_getitem(const list_item_t* node, void** data, int32_t* value) {
    if (!node) return 0;
    if (data) *data = node->data;
    if (value) *value = node->value;
    return 1;
}

int list_popitem(list_item_t* node, list_item_t** next, void** data, int32_t* value) {
    if (!node) return 0;
    if (data) *data = node->data;
    if (value) *value = node->value;
    // Read before unlink clears the links and the node is freed, so a caller can remove items
    // while walking.
    if (next) *next = node->next;
    unlink(node);
    ExFree(node);
    return 1;
}

int list_pop(list_t* list, void** data, int32_t* value) {
    return list ? list_popitem(list->head, nullptr, data, value) : 0;
}

int list_pop_tail(list_t* list, void** data, int32_t* value) {
    return list ? list_popitem(list->tail, nullptr, data, value) : 0;
}

void list_clear(list_t* list) {
    // On an empty list the null head makes list_popitem return 0, which ends the loop.
    while (list_pop(list, nullptr, nullptr)) {
    }
}

void list_destroy(list_t* list) { list_clear(list); }

void list_move_item(list_item_t* node, list_t* list) {
    if (!node || !list) return;
    unlink(node);
    // The tail is read after unlink, so moving the last node within its own list cannot link it
    // behind itself.
    link_behind(list, list->tail, node);
}

list_item_t* list_next(list_item_t** node) {
    if (!node || !*node) return nullptr;
    *node = (*node)->next;
    return *node;
}

list_item_t* list_prev(list_item_t** node) {
    if (!node || !*node) return nullptr;
    *node = (*node)->prev;
    return *node;
}

}  // extern "C"
