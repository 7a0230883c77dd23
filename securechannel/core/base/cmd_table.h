// securechannel: the command table. Each code maps to its constant, the way the dispatcher hands
// the record over (the shape), the handler and the offset of its result word. The rows are data
// in cmd_codes.def; handlers are filled in by replacing stubs, never by editing the dispatcher.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/handler_shapes.h"

enum cmd_code : uint32_t {
#define CMD(constant, code, shape, handler, result, f1, f2, f3) constant = code,
#include "core/base/cmd_codes.def"
#undef CMD
};

constexpr size_t CMD_COUNT = 148;

// How a command's fields reach its handler, and what the three field columns of its row mean.
// "id" is always the word at +4.
enum cmd_shape : uint8_t {
    CMD_SHAPE_RECORD,          // whole record; the handler writes its own result word
    CMD_SHAPE_CREATE,          // f1 server identity, f2 client identity, f3 sealed blob (null when all zero);
                               // result and result + 4 (1 for a new id, else the code)
    CMD_SHAPE_ID,              // id only
    CMD_SHAPE_ID_IN,           // f1 input
    CMD_SHAPE_ID_OUT,          // f2 output
    CMD_SHAPE_ID_IN_OUT,       // f1 input, f2 output
    CMD_SHAPE_ID_IN_OUT_FLAG,  // f1 input, f2 output, f3 flag word written by the handler
    CMD_SHAPE_ID_OUT_VALUE,    // f2 output, f3 word passed by value
    CMD_SHAPE_ID_IN_VALUE,     // f1 input, f3 word passed by value
    CMD_SHAPE_TAG_SALT,        // f1 2-byte tag, f2 16-byte salt
    CMD_SHAPE_OUT,             // f2 output; no id
    CMD_SHAPE_OP_CREATE,       // f1 usage word, f2 list of 128 words, f3 word count
    CMD_SHAPE_EXPORT,          // the 96-byte blob returned is copied to f2; result 1, or -500
    CMD_SHAPE_BINDING,         // the 32-byte value returned is copied to f2; result 1, or -260
    CMD_SHAPE_DATA,            // data form of the dop_record; both lengths written back
    CMD_SHAPE_DATA_IV,         // data form with the IV at +16400; f3 is the IV flag (a value)
    CMD_SHAPE_DATA_MARKER,     // data form; a result of -27 zero-fills the reported output
    CMD_SHAPE_WRAP,            // wrap form: lengths by value, target text, output length written back
};

#define CMD_MEMBER_RECORD record
#define CMD_MEMBER_CREATE create
#define CMD_MEMBER_ID id
#define CMD_MEMBER_ID_IN id_in
#define CMD_MEMBER_ID_OUT id_out
#define CMD_MEMBER_ID_IN_OUT id_in_out
#define CMD_MEMBER_ID_IN_OUT_FLAG id_in_out_flag
#define CMD_MEMBER_ID_OUT_VALUE id_out_value
#define CMD_MEMBER_ID_IN_VALUE id_in_value
#define CMD_MEMBER_TAG_SALT tag_salt
#define CMD_MEMBER_OUT out
#define CMD_MEMBER_OP_CREATE op_create
#define CMD_MEMBER_EXPORT value
#define CMD_MEMBER_BINDING value
#define CMD_MEMBER_DATA data
#define CMD_MEMBER_DATA_IV data_iv
#define CMD_MEMBER_DATA_MARKER data
#define CMD_MEMBER_WRAP wrap

union cmd_handler {
    cmd_record_fn* record;
    pair_create_fn* create;
    pair_id_fn* id;
    pair_id_in_fn* id_in;
    pair_id_out_fn* id_out;
    pair_id_in_out_fn* id_in_out;
    pair_id_in_out_flag_fn* id_in_out_flag;
    pair_id_out_value_fn* id_out_value;
    pair_id_in_value_fn* id_in_value;
    pair_tag_salt_fn* tag_salt;
    pair_out_fn* out;
    pair_op_create_fn* op_create;
    pair_value_fn* value;
    pair_data_fn* data;
    pair_data_iv_fn* data_iv;
    pair_wrap_fn* wrap;
};

struct cmd_entry {
    uint32_t code;
    const char* constant;
    cmd_shape shape;
    cmd_handler handler;
    uint16_t result;
    uint16_t f1;
    uint16_t f2;
    uint16_t f3;
};

// The row of a code, or null when the code is not a command.
const cmd_entry* cmd_lookup(uint32_t code);
// All rows in ascending code order (for tests).
const cmd_entry* cmd_table(size_t* count);
