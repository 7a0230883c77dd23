// Intrusive doubly linked list of (data, value) items. The head is embedded by its owner;
// nodes are made and freed only by these functions and never free the caller's data.
// No locking: the owner serialises access (see threaded_list.h for the locked form).
#pragma once

#include <stdint.h>

extern "C" {

struct list_t;

struct list_item_t {
    void* data;
    int32_t value;
    list_item_t* prev;
    list_item_t* next;
    list_t* owner;
};

struct list_t {
    list_item_t* head;
    list_item_t* tail;
    int32_t count;
};

void list_init(list_t* list);
// Links a new node directly behind `after` (at the head when `after` is null).
list_item_t* list_insert(list_t* list, list_item_t* after, void* data, int32_t value);
list_item_t* list_push(list_t* list, void* data, int32_t value);
list_item_t* list_push_head(list_t* list, void* data, int32_t value);

// Outputs may be null; a null node returns 0 and leaves them untouched.
int list_getitem(const list_item_t* node, void** data, int32_t* value);
int list_popitem(list_item_t* node, list_item_t** next, void** data, int32_t* value);
int list_pop(list_t* list, void** data, int32_t* value);
int list_pop_tail(list_t* list, void** data, int32_t* value);

void list_clear(list_t* list);
void list_destroy(list_t* list);
void list_move_item(list_item_t* node, list_t* list);

// Step the cursor; null at the end.
list_item_t* list_next(list_item_t** node);
list_item_t* list_prev(list_item_t** node);

}  // extern "C"
