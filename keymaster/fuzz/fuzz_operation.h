// Pieces shared by the fuzz targets that drive engine operations on key records built in
// process.
#pragma once

#include <cstdint>

#include "operations/km_operation.h"
#include "params/km_params.h"

inline void add_u32(km_stack* set, uint32_t tag, uint32_t value) { km_add_tag(set, tag, &value, 0); }

// Makes and begins an operation of `key` with `begin_params`, lets `step(handle, args)` drive it,
// then empties the operation table and frees the key object and the arguments. The caller keeps
// `key` and `begin_params`.
template <typename Step>
void with_operation(KM_KEY_BLOB* key, km_stack* begin_params, uint32_t algorithm, uint32_t purpose, Step step) {
    KM_KEY_OBJECT* object = KM_KEY_OBJECT_new();
    uint64_t handle = 0;
    if (km_operation_create(key->par, begin_params, algorithm, purpose, object, &handle) == 0 &&
        km_operation_begin(handle, key) == 0) {
        KM_OPERATION_ARGS* args = KM_OPERATION_ARGS_new();
        step(handle, args);
        KM_OPERATION_ARGS_free(args);
    }
    km_operations_reset_for_testing();
    KM_KEY_OBJECT_free(object);
}
