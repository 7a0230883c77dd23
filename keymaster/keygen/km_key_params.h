// The checks of a new key's parameters, shared by generation and import.
#pragma once

#include <cstdint>

#include "der/km_records.h"

using km_value_check = int (*)(uint32_t purpose, uint32_t algorithm, uint32_t value);

// 0 or the error of the first rule that fails. Both add the transient defaults of the
// algorithm to `set`; the import form checks early boot first.
int _km_check_key_params(km_stack* set);
int km_check_key_params(km_stack* set);
// Every value of `tag` must pass `check` for at least one of the key's purposes, else `error`.
int km_check_params_by_purpose(uint32_t algorithm, const km_stack* set, uint32_t tag, int error, km_value_check check);
