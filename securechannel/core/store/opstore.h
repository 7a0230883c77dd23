// securechannel: the operation store keeps the channel records that the channel registry makes
// and that the channel data commands look up by handle. Calls go through the backend that the
// selector names: index 1 keeps the records in a list, index 0 refuses every call.
#pragma once

#include <cstdint>

#include "core/base/op_record.h"

struct opstore_backend {
    int (*add)(const uint8_t* record);
    int (*find)(int32_t handle, uint8_t** record);
    int (*remove)(int32_t handle);
};

// The store takes a copy of the record; the caller keeps and wipes its own.
int opstore_add(const uint8_t* record);
// Hands out the stored record itself: changes made through it persist.
int opstore_find(int32_t handle, uint8_t** record);
int opstore_remove(int32_t handle);

int8_t opstore_list_add(const uint8_t* record);
int opstore_list_find(int32_t handle, uint8_t** record);
int opstore_list_remove(int32_t handle);
int opstore_null_add(const uint8_t* record);
int opstore_null_find(int32_t handle, uint8_t** record);
int opstore_null_remove(int32_t handle);
int opstore_handle_equals(const void* record, const void* handle);
// The list backend's calls under the store's own mutex (a zero-initialised global: the
// platform's default mutex); a failed lock or unlock is logged and gives ST_LOCK_FAILED. The
// backend table does not use them.
int opstore_locked_add(const uint8_t* record);
int opstore_locked_find(int32_t handle, uint8_t** record);
int opstore_locked_remove(int32_t handle);

// For tests: the selector (1 in the application), and the function that releases a removed
// record's memory after it was wiped (TEE_Free in the application; null restores it).
void opstore_set_selector_for_testing(uint32_t selector);
void opstore_set_release_for_testing(void (*release)(void* record));
// For tests and fuzz targets: removes every stored record.
void opstore_clear_for_testing();
