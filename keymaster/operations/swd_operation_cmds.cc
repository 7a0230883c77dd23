#include "operations/km_operation_cmds.h"

#include <cstring>

#include "keys/km_root_of_trust.h"
#include "auth/km_user_auth.h"
#include "keys/km_key_blob.h"
#include "keys/km_key_characteristics.h"
#include "operations/km_op_checks.h"
#include "operations/km_operation.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "shell/swd_transport.h"

namespace {

int failed(int error) {
    KM_LOGE("%sFailed with error: %s", km_error_to_str(static_cast<uint32_t>(error)));
    return error;
}

// A handle that is absent or wider than 64 bits counts as 0, which is never live.
uint64_t handle_of(const km_asn1_string* value) {
    uint64_t handle = 0;
    if (!value || km_get_ASN1_INTEGER_u64(value, &handle) != 0) return 0;
    return handle;
}

bool is_public_key_operation(uint32_t algorithm, uint32_t purpose) {
    return (algorithm == KM_ALGORITHM_RSA || algorithm == KM_ALGORITHM_EC) &&
           (purpose == KM_PURPOSE_ENCRYPT || purpose == KM_PURPOSE_VERIFY);
}

// Returns a nonce the engine made (not one the client sent) in the response.
int setup_output_nonce(uint64_t handle, KM_OUTDATA* out) {
    KM_OPERATION* operation = km_operation_find(handle);
    if (!operation) return KM_ERROR_INVALID_OPERATION_HANDLE;
    // One pass finds the nonce and tells that it is the only one.
    const uint32_t nonce_tag[] = {KM_TAG_NONCE};
    km_tag_scan scan;
    km_scan_tags(operation->par, nonce_tag, 1, &scan);
    int count = km_scanned_tag(&scan, 0, nullptr);
    if (count < 0) return KM_ERROR_UNKNOWN_ERROR;
    const KM_PARAM* nonce = count == 1 ? scan.first[0] : nullptr;
    if (!nonce || (nonce->flags & KM_PARAM_FLAG_TRANSIENT) == 0) return 0;
    if (!out->par && !(out->par = km_sk_new_null())) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    if (!nonce->b || km_add_tag_str(out->par, KM_TAG_NONCE, nonce->b, 0) != 1) return KM_ERROR_UNKNOWN_ERROR;
    return 0;
}

int set_handle(KM_OUTDATA* out, uint64_t handle) {
    km_asn1_string* value = km_set_ASN1_INTEGER_u64(handle);
    if (!value) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    km_asn1_string_free(out->long0);
    out->long0 = value;
    return 0;
}

// The root of trust goes back whenever the client asks for it, whatever begin answers.
int add_rot_when_required(bool required, KM_OUTDATA* out, int result) {
    if (!required) return result;
    return swd_add_rot_to_response(out) != 0 ? KM_ERROR_UNKNOWN_ERROR : result;
}

int km_authorize_update_finish(const KM_OPERATION* operation, const km_stack* request_params) {
    if (operation->algorithm_count < 1 || operation->purpose_count < 1) return KM_ERROR_INVALID_ARGUMENT;
    if (is_public_key_operation(operation->algorithm, operation->purpose)) return 0;
    // What the user check would read does not change after begin; when it settled everything
    // there, it is not read again for every update.
    if (operation->user_settled) return 0;
    int r = km_verify_user_update_finish(km_get_km_param_value(request_params, KM_TAG_AUTH_TOKEN, 0), operation->par);
    if (r != 0) KM_LOGE("%sCan't verify user, err: %d", r);
    return r < 0 ? r : 0;
}

// Begin up to the engine's begin: the key opened, the checks passed, the operation created with
// `*begin_params` as its parameters. The key is only read, so a kept opening is lent rather than
// copied; the caller releases it.
int begin_operation(const KM_INDATA* in, uint32_t purpose, km_stack** begin_params, km_opened_key* key,
                    uint64_t* handle) {
    int r = km_open_key(in, key);
    if (r != 0) return r;
    if (!key->key) return KM_ERROR_INVALID_ARGUMENT;
    r = km_operation_init(purpose, key->key->par, begin_params, handle);
    if (r == 0) r = km_operation_begin(*handle, key->key);
    return r;
}

int read_purpose(const KM_INDATA* in, uint32_t* purpose) {
    if (!in->int0 || km_get_ASN1_INTEGER(in->int0, purpose) != 0) return failed(KM_ERROR_UNKNOWN_ERROR);
    return 0;
}

}  // namespace

int swd_add_rot_to_response(KM_OUTDATA* out) {
    if (!out->par && !(out->par = km_sk_new_null())) {
        KM_LOGE("%sparam creation fail during adding ROT in begin");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (swd_set_rot_integrity_status(out->par) != 0) {
        km_param_set_free(out->par);
        out->par = nullptr;
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

namespace {

// Frees what `*slot` holds and empties it. Most slots an update passes are empty, and a test here
// saves the call for them.
void drop(km_asn1_string** slot) {
    if (!*slot) return;
    km_asn1_string_free(*slot);
    *slot = nullptr;
}

// Moves the request's value into an argument slot.
void take_value(km_asn1_string** slot, km_asn1_string** from) {
    drop(slot);
    *slot = *from;
    *from = nullptr;
}

}  // namespace

int set_args_from_in(KM_INDATA* in, KM_OPERATION_ARGS* args) {
    take_value(&args->in, &in->bin0);
    take_value(&args->signature, &in->bin1);
    int count = km_get_tag(in->par, KM_TAG_ASSOCIATED_DATA, 0, nullptr);
    if (count < 0) {
        KM_LOGE("%sFailed to get KM_TAG_ASSOCIATED_DATA");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (count > 0) {
        const km_asn1_string* aad = km_get_km_param_value(in->par, KM_TAG_ASSOCIATED_DATA, 0);
        if (!aad) return KM_ERROR_UNKNOWN_ERROR;
        args->aad = aad->data;
        args->aad_len = static_cast<uint32_t>(aad->length);
    }
    return 0;
}

namespace {

// Appends the finish output to update output written into the caller's room, where there is
// space behind it: the output then stays where the response carries it.
bool extend_in_room(KM_OPERATION_ARGS* args) {
    km_asn1_string* update_out = args->out;
    const km_asn1_string* finish_out = args->finish_out;
    if (!update_out->borrowed || !args->out_room || update_out->data < args->out_room) return false;
    size_t used = static_cast<size_t>(update_out->data - args->out_room) + update_out->length;
    if (used > args->out_room_len || finish_out->length > args->out_room_len - used) return false;
    if (finish_out->length) memcpy(update_out->data + update_out->length, finish_out->data, finish_out->length);
    update_out->length += finish_out->length;
    km_asn1_string_cleanse(args->finish_out);
    km_asn1_string_free(args->finish_out);
    args->finish_out = nullptr;
    return true;
}

}  // namespace

int set_out_from_args(KM_OPERATION_ARGS* args, KM_OUTDATA* out) {
    km_asn1_string* consumed = km_set_ASN1_INTEGER(args->consumed);
    if (!consumed) {
        KM_LOGE("%sFailed with error: %s", km_error_to_str(static_cast<uint32_t>(KM_ERROR_UNKNOWN_ERROR)));
        return KM_ERROR_UNKNOWN_ERROR;
    }
    drop(&out->int0);
    out->int0 = consumed;
    km_asn1_string* output = nullptr;
    if (args->out && args->finish_out && extend_in_room(args)) {
        output = args->out;
        args->out = nullptr;
    } else if (args->out && args->finish_out) {
        // The update output grows in place and takes the finish output with it.
        output = km_ASN1_OCTET_STRING_concat(args->out, args->finish_out);
        if (!output) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
        args->out = nullptr;
        args->finish_out = nullptr;
    } else if (args->out || args->finish_out) {
        km_asn1_string** owner = args->out ? &args->out : &args->finish_out;
        output = *owner;
        *owner = nullptr;
    }
    if (output) {
        drop(&out->bin0);
        out->bin0 = output;
    }
    return 0;
}

namespace {

// Frees the strings the arguments own, as the reset of their record would: its fields are all
// optional strings, so a reset only frees them, and it is cheaper done here than field by field
// through the generic record description on every update.
void release_args(KM_OPERATION_ARGS* args) {
    drop(&args->in);
    drop(&args->out);
    drop(&args->finish_out);
    drop(&args->signature);
}

// The update step of an operation already found.
int update_operation(KM_OPERATION* operation, KM_OPERATION_ARGS* args) {
    bool no_input = !args->in || args->in->length == 0;
    if (!(args->is_finish && no_input)) {
        // The caller found the operation: its engine is called without a second search.
        int r = operation->engine->update(operation, args);
        if (r != 0) return r;
    }
    int peers = operation->sealed_peers;
    return peers > 1 ? -peers : (peers < 0 ? peers : 0);
}

}  // namespace

int km_update(uint64_t handle, KM_OPERATION_ARGS* args) {
    KM_OPERATION* operation = km_operation_find(handle);
    if (!operation) return KM_ERROR_INVALID_OPERATION_HANDLE;
    return update_operation(operation, args);
}

int km_process_operation(const KM_INDATA* in, KM_OUTDATA* out, int finish) {
    auto* request = const_cast<KM_INDATA*>(in);  // the dispatcher frees what the request still owns
    uint64_t handle = handle_of(in->long0);
    // The arguments live for this request only, so they are not taken from the heap; they are
    // released below as freeing the record would.
    KM_OPERATION_ARGS args_record = {};
    KM_OPERATION_ARGS* args = &args_record;
    // The engine writes its output where the response carries it, if it can.
    args->out_room = swd_response_output_room(out, &args->out_room_len);
    // The operation is searched for once: the steps up to finish neither add nor remove
    // operations.
    KM_OPERATION* operation = nullptr;
    int r = km_operation_check_validity(handle, in->bin0, in->par, &operation);
    if (r == 0) r = km_authorize_update_finish(operation, in->par);
    if (r == 0) r = set_args_from_in(request, args);
    if (r == 0) {
        args->is_finish = finish ? 1 : 0;
        r = update_operation(operation, args);
    }
    if (finish && operation) {
        if (r == 0) r = operation->engine->finish(operation, args);
        km_operation_release(handle);
    }
    if (handle == 0 || r == 0) {
        int w = set_out_from_args(args, out);
        if (r == 0) r = w;
    } else if (km_operation_find(handle)) {  // searched again: a failed finish has released it
        km_operation_drop(handle);
    }
    // Output left in the response buffer that the response does not carry is wiped.
    if (args->out && args->out->borrowed) km_asn1_string_cleanse(args->out);
    // The request's input and signature go back to it, where the dispatcher keeps their values
    // for the next request instead of freeing them.
    take_value(&request->bin0, &args->in);
    take_value(&request->bin1, &args->signature);
    release_args(args);
    return r;
}

// Command 8.
int32_t swd_begin(const KM_INDATA* in, KM_OUTDATA* out) {
    uint32_t purpose = 0;
    int r = read_purpose(in, &purpose);
    if (r != 0) return r;
    if (!in->key || in->key->length == 0) return failed(KM_ERROR_INVALID_KEY_BLOB);
    // The checks add the authorization flags to the request's own parameters, which then become
    // the operation's: the request is freed after this command, so no copy of them is made. The
    // dispatcher frees what the request still owns.
    auto* request = const_cast<KM_INDATA*>(in);
    bool rot_required = km_is_rot_required(in->par) == 1;
    km_stack* empty = in->par ? nullptr : km_sk_new_null();
    km_stack** begin_params = in->par ? &request->par : &empty;
    if (!*begin_params) return failed(KM_ERROR_MEMORY_ALLOCATION_FAILED);
    km_opened_key key = {};
    uint64_t handle = 0;
    r = begin_operation(in, purpose, begin_params, &key, &handle);
    if (r == 0) r = setup_output_nonce(handle, out);
    if (r == 0) r = set_handle(out, handle);
    r = add_rot_when_required(rot_required, out, r);
    km_opened_key_release(&key);
    km_param_set_free(empty);
    if (r != 0) {
        if (handle != 0 && km_operation_find(handle)) km_operation_drop(handle);
        return failed(r);
    }
    return 0;
}

// Command 9.
int32_t swd_update(const KM_INDATA* in, KM_OUTDATA* out) { return km_process_operation(in, out, 0); }

// Command 10.
int32_t swd_finish(const KM_INDATA* in, KM_OUTDATA* out) { return km_process_operation(in, out, 1); }

// Command 11: a live operation ends without a result.
int32_t swd_abort(const KM_INDATA* in, KM_OUTDATA*) {
    uint64_t handle = handle_of(in->long0);
    if (handle == 0 || !km_operation_find(handle)) return KM_ERROR_INVALID_OPERATION_HANDLE;
    km_operation_release(handle);
    return 0;
}

// Command 42: begin, one update and finish in one request. No input check admits it, so the
// dispatcher never reaches it; it is kept complete for a table that does.
int32_t swd_securekey_operation(const KM_INDATA* in, KM_OUTDATA* out) {
    uint32_t purpose = 0;
    int r = read_purpose(in, &purpose);
    if (r != 0) return r;
    if (!in->key || in->key->length == 0) return failed(KM_ERROR_INVALID_KEY_BLOB);
    km_stack* begin_params = in->par ? km_dup_params(in->par) : km_sk_new_null();
    KM_OPERATION_ARGS* args = KM_OPERATION_ARGS_new();
    km_opened_key key = {};
    uint64_t handle = 0;
    r = begin_params && args ? begin_operation(in, purpose, &begin_params, &key, &handle)
                             : KM_ERROR_MEMORY_ALLOCATION_FAILED;
    if (r == 0) r = set_args_from_in(const_cast<KM_INDATA*>(in), args);
    if (r == 0) {
        args->is_finish = 1;
        r = km_update(handle, args);
    }
    if (r == 0) r = km_operation_finish(handle, args);
    if (handle != 0 && km_operation_find(handle)) km_operation_release(handle);
    if (r == 0) r = set_out_from_args(args, out);
    KM_OPERATION_ARGS_free(args);
    km_opened_key_release(&key);
    km_param_set_free(begin_params);
    return r != 0 ? failed(r) : 0;
}

int km_unwrap_key(KM_KEY_BLOB* wrapping_key, const km_stack* params, const km_asn1_string* input,
                  km_asn1_string* output) {
    KM_OPERATION_ARGS* args = KM_OPERATION_ARGS_new();
    km_stack* begin_params = params ? km_dup_params(params) : km_sk_new_null();
    if (!args || !begin_params) {
        KM_OPERATION_ARGS_free(args);
        km_param_set_free(begin_params);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    uint64_t handle = 0;
    int r = km_operation_init(KM_PURPOSE_WRAP_KEY, wrapping_key->par, &begin_params, &handle);
    if (r == 0) r = km_operation_begin(handle, wrapping_key);
    if (r == 0 && !(args->in = km_asn1_string_dup(input))) {
        KM_LOGE("%sFailed with error: %s", km_error_to_str(static_cast<uint32_t>(KM_ERROR_UNKNOWN_ERROR)));
        r = KM_ERROR_UNKNOWN_ERROR;
    }
    if (r == 0) {
        args->is_finish = 1;
        r = km_update(handle, args);
    }
    if (r == 0) r = km_operation_finish(handle, args);
    if (handle != 0 && km_operation_find(handle)) km_operation_release(handle);
    if (r == 0 && (!args->finish_out ||
                   !km_asn1_string_set(output, args->finish_out->data, args->finish_out->length))) {
        r = KM_ERROR_UNKNOWN_ERROR;
    }
    if (args->finish_out) km_asn1_string_cleanse(args->finish_out);
    KM_OPERATION_ARGS_free(args);
    km_param_set_free(begin_params);
    return r;
}
