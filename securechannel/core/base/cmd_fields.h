// securechannel: the fields of the whole-record commands, declared once in cmd_fields.def. A
// handler names a field by its layout and name (rec_layout::auth1_server_hello::server_salt)
// and reaches it through the accessors below; its result word is the result column of its
// command's row (cmd_result). The command table checks every layout against the record when it
// is compiled (cmd_table.cc).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base/cmd_record.h"
#include "core/base/cmd_table.h"

struct cmd_field {
    uint16_t offset;
    uint16_t size;
};

namespace rec_layout {
#define LAYOUT(command, layout)
#define FIELD(layout, field, offset, size)          \
    namespace layout {                              \
    inline constexpr cmd_field field{offset, size}; \
    }
#include "core/base/cmd_fields.def"
#undef FIELD
#undef LAYOUT
}  // namespace rec_layout

// One row of cmd_fields.def, for the table's checks and for tests.
struct cmd_field_row {
    const char* layout;
    const char* name;
    cmd_field field;
};

// A command's layout: its name and its fields, in ascending offset order.
struct cmd_layout {
    uint32_t code;
    const char* name;
    const cmd_field_row* fields;
    size_t count;
};

// The layout of a whole-record command, or null for the unpacked families and the data commands.
const cmd_layout* cmd_layout_of(uint32_t code);
// Every layout row, in the order of cmd_fields.def.
const cmd_layout* cmd_layouts(size_t* count);

// The result word of a command: the result column of its row in cmd_codes.def.
constexpr cmd_field cmd_result(cmd_code code) {
    switch (code) {
#define CMD(constant, code_, shape, handler, result, f1, f2, f3) \
    case constant:                                               \
        return cmd_field{result, 4};
#include "core/base/cmd_codes.def"
#undef CMD
    }
    return cmd_field{0, 0};
}

inline uint8_t* rec_at(uint8_t* rec, cmd_field f) {
    return rec + f.offset;
}
inline const uint8_t* rec_at(const uint8_t* rec, cmd_field f) {
    return rec + f.offset;
}
inline uint32_t rec_get_u32(const uint8_t* rec, cmd_field f) {
    return rec_get_u32(rec, f.offset);
}
inline int32_t rec_get_i32(const uint8_t* rec, cmd_field f) {
    return rec_get_i32(rec, f.offset);
}
inline void rec_put_u32(uint8_t* rec, cmd_field f, uint32_t value) {
    rec_put_u32(rec, f.offset, value);
}
inline void rec_put_i32(uint8_t* rec, cmd_field f, int32_t value) {
    rec_put_i32(rec, f.offset, value);
}

// Writes a result word and returns the result.
inline int32_t cmd_reply(uint8_t* rec, cmd_field result_word, int32_t result) {
    rec_put_i32(rec, result_word, result);
    return result;
}

// A one-byte field handed to an operation by value.
struct cmd_byte {
    cmd_field field;
};

inline uint8_t* cmd_arg(uint8_t* rec, cmd_field f) {
    return rec_at(rec, f);
}
inline uint8_t cmd_arg(uint8_t* rec, cmd_byte b) {
    return *rec_at(rec, b.field);
}

// The handler of a command whose operation takes the id at +4 and then the named fields, in
// order: the operation's result goes to the command's result word and is returned.
template <typename Op, typename... Fields>
int32_t cmd_call(uint8_t* rec, cmd_code code, Op op, Fields... fields) {
    return cmd_reply(rec, cmd_result(code), op(rec_get_i32(rec, REC_ID), cmd_arg(rec, fields)...));
}
