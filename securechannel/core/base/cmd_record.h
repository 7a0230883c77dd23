// securechannel: the command buffer a normal-world client passes with every invocation, and the
// command record inside it. Fields sit at any byte offset and are little-endian; every access
// goes through the helpers below, which assume no alignment.
#pragma once

#include <cstdint>
#include <cstring>

// cmd_message: the whole buffer, exactly this size.
constexpr uint32_t CMD_MESSAGE_SIZE = 82220;
constexpr uint32_t MSG_REPLY_MARKER = 8;  // command identifier | 0x80000000
constexpr uint32_t MSG_STATUS = 12;       // 0 when the dispatcher result is 1, else 6
constexpr uint32_t MSG_RESULT = 16;       // dispatcher result: 1, or -20 for an unknown code
constexpr uint32_t MSG_RECORD = 24;       // where cmd_record starts

// cmd_record: the code, the first argument, then each command's fields at fixed offsets.
constexpr uint32_t CMD_RECORD_SIZE = CMD_MESSAGE_SIZE - MSG_RECORD;
constexpr uint32_t REC_CODE = 0;
constexpr uint32_t REC_ID = 4;

// dop_record: the layout of the record for every data command.
constexpr uint32_t DOP_DATA_SIZE = 8192;
constexpr uint32_t DOP_INPUT = 8;
constexpr uint32_t DOP_INPUT_LEN = 8200;
constexpr uint32_t DOP_OUTPUT = 8204;
constexpr uint32_t DOP_OUTPUT_LEN = 16396;
constexpr uint32_t DOP_IV = 16400;
constexpr uint32_t DOP_STATUS = 16416;
constexpr uint32_t DOP_TARGET = 16420;
constexpr uint32_t DOP_TARGET_SIZE = 64;
constexpr uint32_t DOP_TARGET_LEN = 16484;

inline uint32_t rec_get_u32(const uint8_t* rec, uint32_t offset) {
    const uint8_t* p = rec + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline int32_t rec_get_i32(const uint8_t* rec, uint32_t offset) {
    return static_cast<int32_t>(rec_get_u32(rec, offset));
}

inline void rec_put_u32(uint8_t* rec, uint32_t offset, uint32_t value) {
    uint8_t* p = rec + offset;
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

inline void rec_put_i32(uint8_t* rec, uint32_t offset, int32_t value) {
    rec_put_u32(rec, offset, static_cast<uint32_t>(value));
}
