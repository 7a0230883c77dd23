// Growable array of words, embedded by its owner. Owners store message ids (zero-extended
// 16-bit values) and pointers, so a word is pointer-wide: a 32-bit word would cut the upper
// half off every pointer on a 64-bit host.
#pragma once

#include <stdint.h>

extern "C" {

typedef uintptr_t array_word_t;

struct array_t {
    uint32_t capacity;
    uint32_t count;
    array_word_t* items;
};

int array_create(array_t* array);   // capacity 8, count 0; returns 0
void array_destroy(array_t* array);  // frees and zeroes; null record or block accepted
// Doubles the capacity (once per call) when it is below `needed`.
void array_check_alloc_size(array_t* array, uint32_t needed);

array_word_t array_push_back(array_t* array, array_word_t v);   // returns v
uint32_t array_push_front(array_t* array, array_word_t v);      // returns the new count
array_word_t array_pop_back(array_t* array);                     // 0 when empty
array_word_t array_pop_front(array_t* array);                    // 0 when empty
array_word_t array_remove_n(array_t* array, uint32_t index);     // 0 when out of range
array_word_t array_remove_item(array_t* array, array_word_t v);  // 0 when absent
int array_item_exists(const array_t* array, array_word_t v);

}  // extern "C"
