#include "operations/km_operation.h"

#include <openssl/crypto.h>

#include <cstring>

#include "keys/km_key_objects.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tee/tz_clock.h"

namespace {

constexpr int kMaxHandleDraws = 10;
constexpr uint8_t kTrue = 1;

km_stack* g_operations;  // of KM_OPERATION; made on the first creation, kept for the instance

KM_OPERATION* operation_at(int i) { return static_cast<KM_OPERATION*>(km_sk_value(g_operations, i)); }

// Every request finds its operation by handle, so the table compares the handle each record
// keeps beside its parameters instead of searching every record's parameter set.
int operation_index(uint64_t handle) {
    if (handle == 0 || !g_operations) return -1;
    void* const* items = g_operations->items;
    for (int i = 0; i < g_operations->num; i++) {
        auto* operation = static_cast<const KM_OPERATION*>(items[i]);
        if (operation && operation->handle == handle) return i;
    }
    return -1;
}

const km_operation_engine* find_engine(uint32_t algorithm) {
    for (const km_operation_engine* row = km_operation_engines; row->algorithm != 0; row++) {
        if (row->algorithm == algorithm) return row;
    }
    return nullptr;
}

int km_gen_handle(uint64_t* handle) {
    uint64_t value = 0;
    for (int draw = 0; draw < kMaxHandleDraws && value == 0; draw++) {
        if (tz_generate_random(&value, sizeof(value)) != 0) {
            KM_LOGE("%shal_rand() failed");
            value = 0;
            break;
        }
    }
    if (value == 0) {
        KM_LOGE("%skm_gen_handle() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    *handle = value;
    return 0;
}

// The handle, purpose and algorithm entries every operation carries, behind the client's own.
bool add_operation_tags(KM_OPERATION* operation, uint64_t handle, uint32_t purpose, uint32_t algorithm) {
    return km_add_tag(operation->par, KM_TAG_OPERATION_HANDLE, &handle, KM_PARAM_FLAG_TRANSIENT) == 1 &&
           km_add_tag(operation->par, KM_TAG_PURPOSE, &purpose, KM_PARAM_FLAG_TRANSIENT) >= 0 &&
           km_add_tag(operation->par, KM_TAG_ALGORITHM, &algorithm, KM_PARAM_FLAG_TRANSIENT) >= 0;
}

void read_fixed_facts(KM_OPERATION* operation) {
    uint64_t handle = 0;
    uint8_t per_operation = 1, required = 0;
    km_tag_read reads[] = {
        {KM_TAG_ALGORITHM, &operation->algorithm, 0},
        {KM_TAG_PURPOSE, &operation->purpose, 0},
        {KM_TAG_SEALED_DATA_PEER, nullptr, 0},
        {KM_TAG_TRUSTED_CONFIRMATION_REQUIRED, nullptr, 0},
        {KM_TAG_OPERATION_HANDLE, &handle, 0},
        {KM_TAG_FORCE_AUTH_REQUIRED, &per_operation, 0},
        {KM_TAG_AUTH_REQUIRED, &required, 0},
    };
    km_get_tags(operation->par, reads, 7);
    operation->algorithm_count = reads[0].result;
    operation->purpose_count = reads[1].result;
    operation->sealed_peers = reads[2].result;
    operation->confirmation_count = reads[3].result;
    int found = reads[4].result + reads[5].result + reads[6].result;
    operation->user_settled = found == 3 && per_operation == 0;
}

// The one writer of the failed flag: the validity check reads the flag again after it.
int flag_failed(KM_OPERATION* operation) {
    int r = km_add_tag(operation->par, KM_TAG_OPERATION_FAILED, &kTrue, KM_PARAM_FLAG_TRANSIENT);
    operation->failed_known = false;
    return r;
}

void remove_entry(KM_OPERATION* operation) {
    for (int i = 0; i < km_sk_num(g_operations); i++) {
        if (operation_at(i) == operation) {
            km_sk_delete(g_operations, i);
            return;
        }
    }
}

// The client's token must be the MAC of this request's input under the confirmation key.
int km_check_user_confirmation(const km_asn1_string* input, const km_stack* request_params) {
    const km_asn1_string* token = km_get_km_param_value(request_params, KM_TAG_CONFIRMATION_TOKEN, 0);
    if (!token || token->length != KM_CONFIRMATION_MAC_SIZE) {
        KM_LOGE("%sFailed: no KM_TAG_CONFIRMATION_TOKEN or invalid len %d", token ? static_cast<int>(token->length) : -1);
        return KM_ERROR_NO_USER_CONFIRMATION;
    }
    // A request without input data is confirmed over the empty message.
    uint8_t mac[KM_CONFIRMATION_MAC_SIZE];
    const uint8_t* message = input ? input->data : nullptr;
    size_t len = input ? input->length : 0;
    bool ok = km_confirmation_hmac(message, len, mac) == 0 && CRYPTO_memcmp(mac, token->data, sizeof(mac)) == 0;
    OPENSSL_cleanse(mac, sizeof(mac));
    if (!ok) {
        KM_LOGE("%sConfirmation token does not mach");
        return KM_ERROR_NO_USER_CONFIRMATION;
    }
    return 0;
}

}  // namespace

int remove_failed_operations() {
    if (!g_operations || km_sk_num(g_operations) < KM_MAX_OPERATIONS) return 0;
    bool released = false;
    for (int i = 0; i < km_sk_num(g_operations);) {
        KM_OPERATION* operation = operation_at(i);
        if (km_operation_get_tag(operation, KM_TAG_OPERATION_FAILED, nullptr) == 0) {
            i++;
            continue;
        }
        uint64_t handle = 0;
        if (km_operation_get_tag(operation, KM_TAG_OPERATION_HANDLE, &handle) != 1) {
            KM_LOGE("%sfailed to get KM_TAG_OPERATION_HANDLE");
            break;
        }
        km_operation_release(handle);
        if (operation_at(i) == operation) break;  // still there: the release could not remove it
        released = true;
    }
    return released ? 0 : 1;
}

namespace {

// A byte value that views the request's memory gets bytes of its own: the request's copy is
// wiped when the request ends, and the operation outlives it.
bool own_bytes(km_asn1_string* s) { return !s || !s->borrowed || km_asn1_string_set(s, s->data, s->length); }

// The parameter set `*from` made the operation's own: emptied at once, so that whatever follows
// frees it once, with the operation. The checks a copy would make (a known tag on every entry)
// are made here; none when one fails.
km_stack* take_params(km_stack** from) {
    km_stack* set = *from;
    *from = nullptr;
    for (int i = 0; set && i < set->num; i++) {
        auto* p = static_cast<KM_PARAM*>(set->items[i]);
        if (km_param_tag(p) == 0 || !own_bytes(p->i) || !own_bytes(p->b)) {
            km_param_set_free(set);
            return nullptr;
        }
    }
    return set;
}

// The operation's parameters are a copy of `begin_params`, or `*taken` itself when given. Named
// as the entry points, which its log lines name.
int km_operation_create(const km_stack* key_params, const km_stack* begin_params, km_stack** taken,
                        uint32_t algorithm, uint32_t purpose, KM_KEY_OBJECT* key_object, uint64_t* handle) {
    const km_operation_engine* engine = find_engine(algorithm);
    if (remove_failed_operations() == 1) {
        KM_LOGE("%sFailed: too many operations");
        return KM_ERROR_TOO_MANY_OPERATIONS;
    }
    if (!g_operations) g_operations = km_sk_new_null();
    if (!engine || !g_operations) {
        KM_LOGE("%sFailed to get operation struct pointer");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    uint64_t new_handle = 0;
    if (km_gen_handle(&new_handle) != 0) return KM_ERROR_UNKNOWN_ERROR;
    if (operation_index(new_handle) >= 0) {
        KM_LOGE("%sOperation with such handle already exists");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    KM_OPERATION* operation = KM_OPERATION_new();
    if (!operation) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    km_param_set_free(operation->par);
    operation->par = taken ? take_params(taken) : km_dup_params(begin_params);
    if (!operation->par) {
        KM_LOGE("%sKM_PARAM_SET_dup failed");
        KM_OPERATION_free(operation);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    operation->engine = engine;
    operation->handle = new_handle;
    if (km_get_tag(key_params, KM_TAG_TRUSTED_CONFIRMATION_REQUIRED, 0, nullptr) > 0 &&
        km_add_tag(operation->par, KM_TAG_TRUSTED_CONFIRMATION_REQUIRED, &kTrue, KM_PARAM_FLAG_TRANSIENT) != 1) {
        KM_OPERATION_free(operation);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (!add_operation_tags(operation, new_handle, purpose, algorithm) || !km_sk_push(g_operations, operation)) {
        KM_LOGE("%sFailed to add operation handle");
        KM_OPERATION_free(operation);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    operation->key_object = key_object;
    read_fixed_facts(operation);
    if (km_modify_key_usage(operation, 0) != 0) {
        KM_LOGE("%sFailed to add operation handle");
        remove_entry(operation);
        KM_OPERATION_free(operation);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    *handle = new_handle;
    return 0;
}

}  // namespace

int km_operation_create(const km_stack* key_params, const km_stack* begin_params, uint32_t algorithm,
                        uint32_t purpose, KM_KEY_OBJECT* key_object, uint64_t* handle) {
    return km_operation_create(key_params, begin_params, nullptr, algorithm, purpose, key_object, handle);
}

int km_operation_create_taking(const km_stack* key_params, km_stack** begin_params, uint32_t algorithm,
                               uint32_t purpose, KM_KEY_OBJECT* key_object, uint64_t* handle) {
    return km_operation_create(key_params, nullptr, begin_params, algorithm, purpose, key_object, handle);
}

KM_OPERATION* km_operation_find(uint64_t handle) {
    int i = operation_index(handle);
    return i < 0 ? nullptr : operation_at(i);
}

int km_operation_begin(uint64_t handle, const KM_KEY_BLOB* key) {
    KM_OPERATION* operation = km_operation_find(handle);
    if (!operation) {
        KM_LOGE("%sFailed to get operation by handle");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return operation->engine->begin(operation, key);
}

int km_operation_update(uint64_t handle, KM_OPERATION_ARGS* args) {
    KM_OPERATION* operation = km_operation_find(handle);
    if (!operation) {
        KM_LOGE("%sFailed to get operation by handle");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return operation->engine->update(operation, args);
}

int km_operation_finish(uint64_t handle, KM_OPERATION_ARGS* args) {
    KM_OPERATION* operation = km_operation_find(handle);
    if (!operation) {
        KM_LOGE("%sFailed to get operation by handle");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return operation->engine->finish(operation, args);
}

void km_release_resource(KM_OPERATION* operation) {
    // The algorithm entry was read when the operation was made; its parameters keep it as it was.
    if (operation->algorithm_count != 1) {
        KM_LOGE("%sFailed to get algorithm");
        return;
    }
    // The engine was found for that algorithm when the operation was made.
    operation->engine->release(operation);
}

void km_operation_release(uint64_t handle) {
    int i = operation_index(handle);
    if (i < 0) {
        KM_LOGE("%sCant find operation");
        return;
    }
    KM_OPERATION* operation = operation_at(i);
    // The entry leaves the table before its engine state is freed, so that a record whose
    // removal failed stays whole (and flagged) instead of findable with freed state.
    if (km_sk_delete(g_operations, i) != operation) {
        KM_LOGE("%sFailed to remove operation");
        flag_failed(operation);
        return;
    }
    km_release_resource(operation);
    if (km_modify_key_usage(operation, 1) != 0) {
        KM_LOGE("%sFailed to change key usage! Achtung! Key is not to be deleted any more!! It is here forever!");
    }
    KM_OPERATION_free(operation);
}

void km_operation_drop(uint64_t handle) {
    KM_OPERATION* operation = km_operation_find(handle);
    if (!operation) {
        KM_LOGE("%sFailed to get operation by handle");
        return;
    }
    if (flag_failed(operation) != 1) {
        KM_LOGE("%skm_add_tag() failed");
    }
    km_operation_release(handle);
}

int km_operation_check_validity(uint64_t handle, const km_asn1_string* input, const km_stack* request_params,
                                KM_OPERATION** found) {
    KM_OPERATION* operation = km_operation_find(handle);
    if (found) *found = operation;
    if (!operation) {
        KM_LOGE("%sFailed to get operation by handle");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (operation->confirmation_count >= 1 &&
        km_check_user_confirmation(input, request_params) != 0) {
        KM_LOGE("%sFailed: User confirmation");
        return KM_ERROR_NO_USER_CONFIRMATION;
    }
    // Every update and finish asks; the answer changes only when the table flags the operation.
    if (!operation->failed_known) {
        operation->failed_count = km_operation_get_tag(operation, KM_TAG_OPERATION_FAILED, nullptr);
        operation->failed_known = true;
    }
    int failed = operation->failed_count;
    if (failed >= 1) {
        KM_LOGE("%sOperation was cancelled by invalid call. Valid context no longer exists");
        return KM_ERROR_OPERATION_CANCELLED;
    }
    return failed < 0 ? KM_ERROR_UNKNOWN_ERROR : 0;
}

km_stack* km_operation_get_params(KM_OPERATION* operation) { return operation ? operation->par : nullptr; }

KM_KEY_OBJECT* km_operation_get_key_object(KM_OPERATION* operation) {
    return operation ? operation->key_object : nullptr;
}

void* km_operation_get_ctx(KM_OPERATION* operation) { return operation ? operation->ctx : nullptr; }

int km_operation_get_tag(KM_OPERATION* operation, uint32_t tag, void* out) {
    return km_get_tag(km_operation_get_params(operation), tag, 0, out);
}

int km_operations_count() { return g_operations ? km_sk_num(g_operations) : 0; }

void km_operations_reset_for_testing() {
    while (km_operations_count() > 0) {
        uint64_t handle = 0;
        KM_OPERATION* operation = operation_at(0);
        if (km_operation_get_tag(operation, KM_TAG_OPERATION_HANDLE, &handle) != 1) {
            KM_OPERATION_free(static_cast<KM_OPERATION*>(km_sk_delete(g_operations, 0)));
            continue;
        }
        km_operation_release(handle);
    }
    km_sk_free(g_operations);
    g_operations = nullptr;
}
