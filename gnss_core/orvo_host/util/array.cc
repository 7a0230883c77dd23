/*
 * Keeps a caller-owned record of words in one contiguous block that grows on demand. Both push
 * functions go through array_check_alloc_size first, which may replace the block, so a pointer
 * into items must not be kept across a push. Taking a word from the front or middle shifts the
 * later ones down, and capacity does not shrink on removal. A record must be created or zeroed
 * before its first push, because growth reads its capacity, count and block pointer.
 */
#include "util/array.h"

#include "util/ex_alloc.h"

#include <string.h>

namespace {

constexpr uint32_t kInitialCapacity = 8;

}  // namespace

extern "C" {

int array_create(array_t* array) {
    array->capacity = kInitialCapacity;
    array->count = 0;
    array->items = static_cast<array_word_t*>(ExCalloc(kInitialCapacity * sizeof(array_word_t)));
    return 0;
}

void array_destroy(array_t* array) {
    if (!array) return;
    ExFree(array->items);
    array->items = nullptr;
    array->capacity = 0;
    array->count = 0;
}

void array_check_alloc_size(array_t* array, uint32_t needed) {
    if (array->capacity >= needed) return;
    // A zeroed record (never created, or destroyed) has no capacity to double: it starts
    // again at the initial size rather than "doubling" to zero and writing past the block.
    uint32_t capacity = array->capacity ? array->capacity * 2 : kInitialCapacity;
    // One doubling may fall short: with capacity 8 and needed 20, the 16 is raised to 20.
    if (capacity < needed) capacity = needed;
    auto* items = static_cast<array_word_t*>(ExMalloc(size_t{capacity} * sizeof(array_word_t)));
    // An empty record may have a null block, which memcpy must not be given even for zero bytes.
    if (array->count) memcpy(items, array->items, array->count * sizeof(array_word_t));
    ExFree(array->items);
    array->items = items;
    array->capacity = capacity;
}

array_word_t array_push_back(array_t* array, array_word_t v) {
    array_check_alloc_size(array, array->count + 1);
    array->items[array->count++] = v;
    return v;
}

uint32_t array_push_front(array_t* array, array_word_t v) {
    array_check_alloc_size(array, array->count + 1);
    memmove(array->items + 1, array->items, array->count * sizeof(array_word_t));
    array->items[0] = v;
    return ++array->count;
}

array_word_t array_pop_back(array_t* array) {
    if (array->count == 0) return 0;
    return array->items[--array->count];
}

array_word_t array_pop_front(array_t* array) { return array_remove_n(array, 0); }

array_word_t array_remove_n(array_t* array, uint32_t index) {
    if (index >= array->count) return 0;
    array_word_t v = array->items[index];
    // With count 5 and index 1, three words move down (5 - 1 - 1); for the last index the length
    // is zero.
    memmove(array->items + index, array->items + index + 1,
            (array->count - index - 1) * sizeof(array_word_t));
    array->count--;
    return v;
}

// Removes the first match only, so later duplicates stay.
array_word_t array_remove_item(array_t* array, array_word_t v) {
    for (uint32_t i = 0; i < array->count; i++)
        if (array->items[i] == v) return array_remove_n(array, i);
    return 0;
}

int array_item_exists(const array_t* array, array_word_t v) {
    for (uint32_t i = 0; i < array->count; i++)
        if (array->items[i] == v) return 1;
    return 0;
}

}  // extern "C"
