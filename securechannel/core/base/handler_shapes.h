// securechannel: the signatures through which the dispatcher calls command handlers, one per
// way a command's fields are handed over. Handlers are declared with these types, so a handler
// whose signature drifts from its table row fails to compile. Pointers point into the command
// record, at the field the command's table row names; lengths and flags that a handler may
// change are passed as pointers to words that the dispatcher writes back to the record.
//
// Everything a handler is handed comes from the client unchecked: identity fields (128 bytes)
// and the target text (64 bytes) need not hold a terminator, so reads are bounded with
// bstr_len; length words may hold any value, so a handler bounds them by its field (8,192
// bytes for the data fields) before it reads or writes.
#pragma once

#include <cstdint>

// Families that read and write their own fields: the handler gets the whole record
// (CMD_RECORD_SIZE bytes) and writes its result word itself; its return value is not used.
typedef int32_t cmd_record_fn(uint8_t* rec);

// Pairing families, unpacked by the dispatcher. `id` is the word at +4.
typedef int32_t pair_create_fn(const char* server_identity, const char* client_identity, const uint8_t* sealed_blob);
typedef int32_t pair_id_fn(int32_t id);
typedef int32_t pair_id_in_fn(int32_t id, const uint8_t* in);
typedef int32_t pair_id_out_fn(int32_t id, uint8_t* out);
typedef int32_t pair_id_in_out_fn(int32_t id, const uint8_t* in, uint8_t* out);
typedef int32_t pair_id_in_out_flag_fn(int32_t id, const uint8_t* in, uint8_t* out, uint32_t* flag_out);
typedef int32_t pair_id_out_value_fn(int32_t id, uint8_t* out, uint32_t value);
typedef int32_t pair_id_in_value_fn(int32_t id, const uint8_t* in, uint32_t value);
typedef int32_t pair_tag_salt_fn(int32_t id, const uint8_t* tag, const uint8_t* salt);
typedef int32_t pair_out_fn(uint8_t* out);
typedef int32_t pair_op_create_fn(int32_t id, uint32_t usage, const uint32_t* words, uint32_t count);
// Returns a value kept inside the pairing (96-byte sealed blob, 32-byte binding), or null.
typedef const uint8_t* pair_value_fn(int32_t id);
typedef int32_t pair_data_fn(int32_t id, const uint8_t* in, uint32_t* in_len, uint8_t* out, uint32_t* out_len);
typedef int32_t pair_data_iv_fn(int32_t id, const uint8_t* in, uint32_t* in_len, uint8_t* out, uint32_t* out_len,
                                uint8_t* iv, uint32_t iv_flag);
// The target text lies in a 64-byte field; its user may terminate it in place.
typedef int32_t pair_wrap_fn(int32_t id, const uint8_t* in, uint32_t in_len, char* target, uint32_t target_len,
                             uint8_t* out, uint32_t* out_len);
