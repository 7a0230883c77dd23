// Layout of a stub-dispatch fuzz input: uint32 transaction code, uint8 descriptor count
// (0 to 3; each becomes an open descriptor), then the message's byte form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace hidl_fuzz {

struct Input {
    uint32_t code;
    uint8_t fd_count;
    const uint8_t* message;
    size_t message_size;
};

inline bool split(const uint8_t* data, size_t size, Input* in) {
    if (size < 5) return false;
    std::memcpy(&in->code, data, 4);
    in->fd_count = data[4] & 3;
    in->message = data + 5;
    in->message_size = size - 5;
    return true;
}

}  // namespace hidl_fuzz
