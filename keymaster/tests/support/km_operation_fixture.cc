/*
 * Drives the operation functions directly, without requests or the dispatcher. A TestKey holds the
 * key blob and key object that an operation works on, and must outlive it. TestOperation::begin
 * checks user authorisation, creates the operation and starts it; update and finish share one
 * helper that repeats the checks before passing data on. A step that fails also ends the
 * operation, so a test can't continue on the same handle. OperationTest resets the clock and keys
 * before each test and clears operations after it.
 */
#include "tests/support/km_operation_fixture.h"

#include <muraven/device.h>

#include <cstdlib>

#include "auth/km_user_auth.h"
#include "operations/km_op_checks.h"
#include "operations/km_operation.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "tee/tz_keys.h"

namespace kmtest {

void add_params(km_stack* set, const Params& params) {
    for (const Param& p : params) {
        // The tag's type decides which member of Param is read and how wide a variable km_add_tag
        // is pointed at, so the variable in each branch must match the type.
        uint32_t type = km_tag_type_of(p.tag);
        if (type == KM_BYTES || type == KM_BIGNUM) {
            km_blob b = {p.bytes.data(), p.bytes.size()};
            km_add_tag(set, p.tag, &b, 0);
        } else if (type == KM_ULONG || type == KM_DATE || type == KM_ULONG_REP) {
            km_add_tag(set, p.tag, &p.number, 0);
        } else if (type == KM_BOOL) {
            // Any nonzero number becomes 1.
            uint8_t b = p.number != 0;
            km_add_tag(set, p.tag, &b, 0);
        } else {
            // The remaining types keep the low 32 bits: 0x100000001 is added as 1.
            uint32_t v = static_cast<uint32_t>(p.number);
            km_add_tag(set, p.tag, &v, 0);
        }
    }
}

km_stack* make_params(const Params& params) {
    km_stack* set = km_sk_new_null();
    add_params(set, params);
    return set;
}

TestKey::TestKey(const Bytes& key_bytes, const Params& params) : blob(KM_KEY_BLOB_new()), object(KM_KEY_OBJECT_new()) {
    km_asn1_string_set(blob->key, key_bytes.data(), key_bytes.size());
    // The set that came with the new blob is freed before its pointer is replaced. The object gets
    // its own duplicate, so blob and object can each be freed in the destructor.
    km_param_set_free(blob->par);
    blob->par = make_params(params);
    object->par = km_dup_params(blob->par);
}

TestKey::~TestKey() {
    // Live operations point at the key's usage record: they end before it goes.
    km_operations_reset_for_testing();
    KM_KEY_BLOB_free(blob);
    KM_KEY_OBJECT_free(object);
}

uint32_t TestKey::algorithm() const {
    uint32_t algorithm = 0;
    km_get_tag(blob->par, KM_TAG_ALGORITHM, 0, &algorithm);
    return algorithm;
}

// Returns the first nonzero result. par belongs to this function and is freed on each path, once
// create has had it.
int TestOperation::begin(TestKey& key, uint32_t purpose, const Params& begin_params) {
    km_stack* par = make_params(begin_params);
    int rc = km_verify_user_begin(par, key.blob->par, key.object);
    if (rc != 0) {
        km_param_set_free(par);
        return rc;
    }
    rc = km_operation_create(key.blob->par, par, key.algorithm(), purpose, key.object, &handle);
    km_param_set_free(par);
    if (rc != 0) return rc;
    rc = km_operation_begin(handle, key.blob);
    // Only an operation that was created but failed to start needs dropping; the earlier returns
    // have none.
    if (rc != 0) km_operation_drop(handle);
    return rc;
}

namespace {

Bytes bytes_of(const km_asn1_string* s) { return s ? Bytes(s->data, s->data + s->length) : Bytes{}; }

// One update or finish step. A nonzero rc skips the work that follows, but the arguments are still
// built so that one cleanup at the end serves each path.
StepResult run(uint64_t handle, const Bytes& in, const Bytes* aad, const Bytes* signature, const Params& request,
               bool finish) {
    km_stack* par = make_params(request);
    km_asn1_string* input = km_set_ASN1_OCTET_STRING(in.data(), in.size());
    StepResult result{km_operation_check_validity(handle, input, par), {}, 0};
    if (result.rc == 0) {
        // Looking up the operation's parameters relies on the validity check having accepted the
        // handle, so this must stay behind it.
        result.rc = km_verify_user_update_finish(km_get_km_param_value(par, KM_TAG_AUTH_TOKEN, 0),
                                                 km_operation_get_params(km_operation_find(handle)));
    }
    KM_OPERATION_ARGS* args = KM_OPERATION_ARGS_new();
    // input and the signature are handed to args and not freed separately here. aad is only
    // pointed at, so the caller's bytes must last until the step ends.
    args->in = input;
    if (aad) {
        args->aad = aad->data();
        args->aad_len = static_cast<uint32_t>(aad->size());
    }
    if (signature) args->signature = km_set_ASN1_OCTET_STRING(signature->data(), signature->size());
    args->is_finish = finish;
    // A finish without input goes straight to km_operation_finish, while an empty update is still
    // passed on.
    if (result.rc == 0 && !(finish && in.empty())) result.rc = km_operation_update(handle, args);
    if (result.rc == 0 && finish) {
        result.rc = km_operation_finish(handle, args);
        // Runs whether or not finish succeeded, since the operation is over either way.
        km_operation_release(handle);
    }
    if (result.rc == 0) {
        result.out = bytes_of(args->out);
        // On a finish with input, the update's output comes first and the finish output follows
        // it, as one result.
        Bytes tail = bytes_of(args->finish_out);
        result.out.insert(result.out.end(), tail.begin(), tail.end());
        // On a failure out stays empty and consumed stays 0.
        result.consumed = args->consumed;
    } else if (km_operation_find(handle)) {
        km_operation_drop(handle);
    }
    KM_OPERATION_ARGS_free(args);
    km_param_set_free(par);
    return result;
}

}  // namespace

StepResult TestOperation::update(const Bytes& in, const Bytes* aad, const Params& request) {
    return run(handle, in, aad, nullptr, request, false);
}

StepResult TestOperation::finish(const Bytes& in, const Bytes* signature, const Params& request) {
    return run(handle, in, nullptr, signature, request, true);
}

Bytes TestOperation::param_bytes(uint32_t tag) const {
    KM_OPERATION* operation = km_operation_find(handle);
    // Gives empty bytes both when the operation has ended and when the tag is absent; live() tells
    // the two apart.
    km_asn1_string* value = operation ? km_get_km_param_value(operation->par, tag, 0) : nullptr;
    return bytes_of(value);
}

bool TestOperation::live() const { return km_operation_find(handle) != nullptr; }

void OperationTest::SetUp() {
    muraven::device::reset();
    // A fixed start time makes time-dependent checks repeatable from run to run.
    muraven::device::set_time_ms(kStartMs);
    tz_keys_reset_for_testing();
}

void OperationTest::TearDown() {
    km_operations_reset_for_testing();
    km_log_lines_free();
}

// Sends data as one update per piece and the rest with finish. If a step fails, its result is
// returned alone and the output gathered so far is dropped.
StepResult stream(TestOperation& op, const Bytes& data, std::initializer_list<size_t> pieces) {
    StepResult all{0, {}, 0};
    size_t at = 0;
    for (size_t n : pieces) {
        // Keeps at within the data, so the subtraction can't wrap. With 20 bytes and pieces {16,
        // 16} the updates get 16 and 4 bytes, and finish gets none.
        n = std::min(n, data.size() - at);
        StepResult r = op.update(Bytes(data.begin() + at, data.begin() + at + n));
        if (r.rc != 0) return r;
        all.out.insert(all.out.end(), r.out.begin(), r.out.end());
        all.consumed += r.consumed;
        at += n;
    }
    StepResult last = op.finish(Bytes(data.begin() + at, data.end()));
    if (last.rc != 0) return last;
    // Only the output of finish is added; consumed remains the total of the updates.
    all.out.insert(all.out.end(), last.out.begin(), last.out.end());
    return all;
}

}  // namespace kmtest
