// Begin, update, finish and abort as command handlers, and the whole-operation helpers that
// wrapped-key import uses.
#pragma once

#include <cstdint>

#include "der/km_records.h"
#include "der/km_key_records.h"

// The body of update (`finish` 0) and finish (`finish` 1).
int km_process_operation(const KM_INDATA* in, KM_OUTDATA* out, int finish);
// One engine update step, and the check that the operation names at most one sealed-data peer.
int km_update(uint64_t handle, KM_OPERATION_ARGS* args);
// A whole WRAP_KEY operation with the wrapping key: `output` receives the decrypted input.
int km_unwrap_key(KM_KEY_BLOB* wrapping_key, const km_stack* params, const km_asn1_string* input,
                  km_asn1_string* output);
int set_args_from_in(KM_INDATA* in, KM_OPERATION_ARGS* args);
int set_out_from_args(KM_OPERATION_ARGS* args, KM_OUTDATA* out);
// Adds the root of trust and integrity status to the response's parameters (made when absent);
// 0, or -1000 with the parameters dropped.
int swd_add_rot_to_response(KM_OUTDATA* out);
