// The engine of HMAC operations: SIGN produces a MAC cut to the requested length, VERIFY
// compares a given MAC with the leading bytes of the computed one.
#pragma once

#include "der/km_key_records.h"

int km_hmac_begin(KM_OPERATION* operation, const KM_KEY_BLOB* key);
int hmac_update(KM_OPERATION* operation, KM_OPERATION_ARGS* args);
int km_hmac_finish(KM_OPERATION* operation, KM_OPERATION_ARGS* args);
