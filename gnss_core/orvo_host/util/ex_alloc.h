// Heap allocation for the GNSS host library. None of these returns null for a non-null
// request: when the heap cannot supply a block the process ends (exit status 11) after one
// platform log line, so callers never carry an out-of-memory path of their own.
#pragma once

#include <stddef.h>

extern "C" {

void* ExMalloc(size_t size);
void* ExCalloc(size_t size);                   // zero-filled
void* ExMemDup(const void* src, size_t size);  // copy of size bytes
char* ExStrDup(const char* text);              // null for a null text
void ExFree(void* p);

}  // extern "C"
