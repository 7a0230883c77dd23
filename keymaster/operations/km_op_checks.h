// The checks a begin runs before an operation exists: which algorithms, purposes, paddings,
// digests and block modes are supported, the table of refused combinations, and what the key
// authorizes (purposes, modes, dates, user authentication); and the user check of the steps that
// follow.
#pragma once

#include <cstdint>

#include "der/km_key_records.h"

// "Any" in a column of the combination table.
constexpr uint32_t KM_COMBINATION_ANY = 0xABBA;

struct km_combination_row {
    uint32_t algorithm;
    uint32_t purpose;
    uint32_t padding;
    uint32_t digest;
    uint32_t key_size;
    uint32_t block_mode;
    int32_t result;
};
constexpr int KM_COMBINATION_ROWS = 45;
extern const km_combination_row km_combination_table[KM_COMBINATION_ROWS];

// 0 for RSA, EC, AES, 3DES and HMAC, else -4.
int km_is_algorithm_supported(uint32_t algorithm);
// -4 for another algorithm, -2 for a purpose above 7, else 0.
int km_check_purpose(uint32_t algorithm, uint32_t purpose);
// -2 for an unknown algorithm or a purpose above 7; else 0, or -10, -12, -7 for a value
// that is not supported.
int km_check_padding(uint32_t purpose, uint32_t algorithm, uint32_t padding);
int km_check_digest(uint32_t purpose, uint32_t algorithm, uint32_t digest);
int km_check_block_mode(uint32_t purpose, uint32_t algorithm, uint32_t mode);

// The combination table applied to the requested modes; 0 or the refusal.
int km_check_operation_combination(uint32_t purpose, uint32_t algorithm, const km_stack* begin_params,
                                   const km_stack* key_params);
// Every begin-time check, then the creation of the operation, which takes the set `*begin_params`
// as its parameters (km_operation_create_taking): the caller frees what is left there after. The
// set gains the authorization flags of the user check.
int km_operation_init(uint32_t purpose, const km_stack* key_params, km_stack** begin_params, uint64_t* handle);
// The user check of an update or finish, for an operation whose key needs a token per operation.
// `token` is the request's first KM_TAG_AUTH_TOKEN, or none.
int km_verify_user_update_finish(const km_asn1_string* token, const km_stack* op_params);
