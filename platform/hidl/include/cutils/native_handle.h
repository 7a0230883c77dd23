// Native handles: a small record of file descriptors followed by integers.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct native_handle {
    int version;  // sizeof(native_handle_t)
    int numFds;
    int numInts;
    int data[0];  // numFds descriptors, then numInts integers
} native_handle_t;

// The largest handle accepted from a peer: descriptors and integers together.
#define NATIVE_HANDLE_MAX_ENTRIES 1024

native_handle_t* native_handle_create(int numFds, int numInts);
// Closes the handle's descriptors (not the handle).
int native_handle_close(const native_handle_t* h);
// Frees the handle (not its descriptors).
int native_handle_delete(native_handle_t* h);
// A copy with duplicated descriptors; null on failure.
native_handle_t* native_handle_clone(const native_handle_t* h);

#ifdef __cplusplus
}
#endif
