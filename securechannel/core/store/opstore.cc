// securechannel: the operation store, its two backends and the selector.
#include "core/store/opstore.h"

#include <pthread.h>
#include <tee_internal_api.h>

#include <cstring>

#include "core/base/dlist.h"
#include "core/base/log.h"
#include "core/base/op_stream.h"
#include "core/base/size_round.h"
#include "core/base/status.h"
#include "core/base/wipe.h"

namespace {

// Keeps copies of fixed-size channel records in one list and serves add, find and remove by the
// handle stored inside each record. The public calls pick a row of this table through g_selector
// and forward to it. Row 1 works on g_store, and row 0 refuses. A record is copied in on add and
// handed out by pointer on find, so such a pointer is valid only until the record is removed. The
// locked variants run the same list functions under g_store_mutex.
const opstore_backend kBackends[] = {
    {opstore_null_add, opstore_null_find, opstore_null_remove},
    {[](const uint8_t* record) { return static_cast<int>(opstore_list_add(record)); }, opstore_list_find,
     opstore_list_remove},
};
constexpr uint32_t kBackendCount = sizeof kBackends / sizeof kBackends[0];

uint32_t g_selector = 1;
dlist_head g_store;  // zero-initialised: an empty list
void (*g_release)(void*) = TEE_Free;
pthread_mutex_t g_store_mutex;  // zero-initialised: the platform's default mutex

// Runs a list-backend call under the store's mutex.
template <typename Call>
int under_store_mutex(Call call) {
    if (pthread_mutex_lock(&g_store_mutex) != 0) {
        TVK_ERROR(ST_LOCK_FAILED);
        return ST_LOCK_FAILED;
    }
    const int result = call();
    // A failed unlock replaces the call's result, so ST_LOCK_FAILED from here can follow an add or
    // remove that has already taken effect.
    if (pthread_mutex_unlock(&g_store_mutex) != 0) {
        TVK_ERROR(ST_LOCK_FAILED);
        return ST_LOCK_FAILED;
    }
    return result;
}

// A selector outside the table is treated as the unsupported backend.
const opstore_backend& backend() { return kBackends[g_selector < kBackendCount ? g_selector : 0]; }

int32_t handle_of(const uint8_t* record) {
    int32_t handle;
    // Copied rather than read through a cast pointer, because a byte pointer promises no alignment
    // for an int32_t.
    std::memcpy(&handle, record + OPSTORE_HANDLE_OFFSET, sizeof handle);
    return handle;
}

}  // namespace

int opstore_add(const uint8_t* record) { return backend().add(record); }
int opstore_find(int32_t handle, uint8_t** record) { return backend().find(handle, record); }
int opstore_remove(int32_t handle) { return backend().remove(handle); }

int opstore_handle_equals(const void* record, const void* handle) {
    return handle_of(static_cast<const uint8_t*>(record)) == *static_cast<const int32_t*>(handle) ? 1 : 0;
}

int8_t opstore_list_add(const uint8_t* record) {
    if (record == nullptr) return ST_BAD_ARGUMENT;
    // A full list skips the allocation and shares the null path below, so both cases report
    // ST_NO_MEMORY.
    auto* copy = dlist_is_full(&g_store)
                     ? nullptr
                     : static_cast<uint8_t*>(TEE_Malloc(size_round8(OPSTORE_RECORD_SIZE), 0));
    if (copy == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    std::memcpy(copy, record, OPSTORE_RECORD_SIZE);
    // Until the append succeeds the copy belongs to this function, so a failure must wipe and free
    // it here.
    if (dlist_append_new(&g_store, copy) != 1) {
        secure_wipe(copy, OPSTORE_RECORD_SIZE);
        TEE_Free(copy);
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    return 1;
}

int opstore_list_find(int32_t handle, uint8_t** record) {
    dlist_node* node = dlist_find(&g_store, opstore_handle_equals, &handle);
    if (node == nullptr || record == nullptr) return ST_NOT_FOUND;
    *record = static_cast<uint8_t*>(node->payload);
    return 1;
}

int opstore_list_remove(int32_t handle) {
    dlist_node* node = dlist_find(&g_store, opstore_handle_equals, &handle);
    if (node == nullptr) return ST_NOT_FOUND;
    auto* record = static_cast<uint8_t*>(node->payload);
    dlist_unlink(&g_store, node);
    // Needs the record's bytes intact, so it comes before the wipe; the wipe in turn must precede
    // the release of the memory.
    op_record_release_stream(record);
    secure_wipe(record, OPSTORE_RECORD_SIZE);
    g_release(record);
    // The node is a separate allocation from its payload, and the test hook g_release replaces
    // only the payload's release.
    TEE_Free(node);
    return 1;
}

int opstore_locked_add(const uint8_t* record) {
    return under_store_mutex([&] { return static_cast<int>(opstore_list_add(record)); });
}
int opstore_locked_find(int32_t handle, uint8_t** record) {
    return under_store_mutex([&] { return opstore_list_find(handle, record); });
}
int opstore_locked_remove(int32_t handle) {
    return under_store_mutex([&] { return opstore_list_remove(handle); });
}

int opstore_null_add(const uint8_t*) { return ST_UNSUPPORTED; }
int opstore_null_find(int32_t, uint8_t**) { return ST_UNSUPPORTED; }
int opstore_null_remove(int32_t) { return ST_UNSUPPORTED; }

void opstore_set_selector_for_testing(uint32_t selector) { g_selector = selector; }
void opstore_set_release_for_testing(void (*release)(void*)) { g_release = release ? release : TEE_Free; }

// Calls the list backend directly, so it empties the store whatever the selector says.
void opstore_clear_for_testing() {
    while (g_store.count > 0) opstore_list_remove(handle_of(static_cast<uint8_t*>(g_store.next->payload)));
}
