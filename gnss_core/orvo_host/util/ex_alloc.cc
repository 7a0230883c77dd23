#include "util/ex_alloc.h"

#include <android/log.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

[[noreturn]] void out_of_memory(size_t size) {
    __android_log_print(ANDROID_LOG_ERROR, "GNSS", "%s: %zu", "assert_malloc", size);
    // _exit, not exit: other threads of the host process are still running, and static
    // destructors racing them could turn the defined status into a crash.
    fflush(nullptr);
    _exit(11);
}

// malloc(0) may legally return null; a one-byte block keeps the "never null" promise.
size_t at_least_one(size_t size) { return size ? size : 1; }

}  // namespace

extern "C" {

void* ExMalloc(size_t size) {
    void* p = malloc(at_least_one(size));
    if (!p) out_of_memory(size);
    return p;
}

void* ExCalloc(size_t size) {
    void* p = calloc(1, at_least_one(size));
    if (!p) out_of_memory(size);
    return p;
}

void* ExMemDup(const void* src, size_t size) {
    void* p = ExMalloc(size);
    if (src && size) memcpy(p, src, size);
    return p;
}

char* ExStrDup(const char* text) {
    if (!text) return nullptr;
    return static_cast<char*>(ExMemDup(text, strlen(text) + 1));
}

void ExFree(void* p) { free(p); }

}  // extern "C"
