// The table of live operations: creation with a random 64-bit handle, at most 16 at once,
// dispatch to the algorithm engines, release and drop, and the validity check that every
// update and finish passes first. One request runs at a time, so the table has no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "der/km_key_records.h"

constexpr int KM_MAX_OPERATIONS = 16;
constexpr size_t KM_CONFIRMATION_MAC_SIZE = 32;

// One row of the engine table: the entry points of an algorithm's engine.
struct km_operation_engine {
    uint32_t algorithm;
    int (*begin)(KM_OPERATION* operation, const KM_KEY_BLOB* key);
    int (*update)(KM_OPERATION* operation, KM_OPERATION_ARGS* args);
    int (*finish)(KM_OPERATION* operation, KM_OPERATION_ARGS* args);
    // Frees what begin made for the operation (its cipher, key or digest contexts).
    void (*release)(KM_OPERATION* operation);
};

// Ends with an all-zero row.
extern const km_operation_engine km_operation_engines[];

int km_operation_create(const km_stack* key_params, const km_stack* begin_params, uint32_t algorithm,
                        uint32_t purpose, KM_KEY_OBJECT* key_object, uint64_t* handle);
// As km_operation_create, but the operation takes the set `*begin_params` as its own parameters
// instead of a copy: a begin's set is the request's, freed after it anyway, and copying it entry
// by entry cost more than the rest of the operation's creation. `*begin_params` is emptied once
// the operation's record exists, whatever the result; before that it stays the caller's.
int km_operation_create_taking(const km_stack* key_params, km_stack** begin_params, uint32_t algorithm,
                               uint32_t purpose, KM_KEY_OBJECT* key_object, uint64_t* handle);
// 0 when there is room for one more operation, 1 when the table is full.
int remove_failed_operations();
KM_OPERATION* km_operation_find(uint64_t handle);

int km_operation_begin(uint64_t handle, const KM_KEY_BLOB* key);
int km_operation_update(uint64_t handle, KM_OPERATION_ARGS* args);
int km_operation_finish(uint64_t handle, KM_OPERATION_ARGS* args);

void km_operation_release(uint64_t handle);
void km_release_resource(KM_OPERATION* operation);
// Marks the operation failed and releases it: what a failed update or finish does.
void km_operation_drop(uint64_t handle);

// 0, -71 (user confirmation), -46 (cancelled) or -1000 (no such operation). `found`, when
// given, receives the operation the handle names (or none), so the caller needs no second search.
int km_operation_check_validity(uint64_t handle, const km_asn1_string* input, const km_stack* request_params,
                                KM_OPERATION** found = nullptr);
// HMAC-SHA256 under the auth-token key over "confirmation token" and the message; 0 or -1.
int km_confirmation_hmac(const uint8_t* message, size_t len, uint8_t out[KM_CONFIRMATION_MAC_SIZE]);

km_stack* km_operation_get_params(KM_OPERATION* operation);
KM_KEY_OBJECT* km_operation_get_key_object(KM_OPERATION* operation);
void* km_operation_get_ctx(KM_OPERATION* operation);
int km_operation_get_tag(KM_OPERATION* operation, uint32_t tag, void* out);

// The engine state of `operation` as the context type `T`, which must fit the record's block.
template <typename T>
T* km_operation_ctx(KM_OPERATION* operation) {
    static_assert(sizeof(T) <= KM_OPERATION_CTX_SIZE && alignof(T) <= 16);
    return static_cast<T*>(km_operation_get_ctx(operation));
}

int km_operations_count();
// Tests only: a new application instance, with no live operations.
void km_operations_reset_for_testing();
