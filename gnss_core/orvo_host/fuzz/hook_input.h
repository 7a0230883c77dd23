// The input the router and interceptor fuzz targets share: a protocol byte (low three bits),
// a 16-bit message id, a flags byte of the target's own, then the message bytes, cut to the
// largest router item.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "betp/betp_frame.h"
#include "lal/lal_router.h"

struct hook_input_t {
    unsigned proto;
    uint16_t msgid;
    uint8_t flags;
    std::vector<uint8_t> body;  // exactly the message's bytes, so a read past them is caught
};

inline bool hook_input_parse(const uint8_t* data, size_t size, hook_input_t* out) {
    if (size < 4) return false;
    out->proto = data[0] & 0x07;
    out->msgid = static_cast<uint16_t>(data[1] | data[2] << 8);
    out->flags = data[3];
    const size_t length = size - 4 > LAL_ROUTER_MAX_ITEM ? LAL_ROUTER_MAX_ITEM : size - 4;
    out->body.assign(data + 4, data + 4 + length);
    return true;
}

// The message as a transmit hook gets it: the bytes as they are (`raw`), or wrapped in a
// frame; empty when they cannot be framed.
inline std::vector<uint8_t> hook_input_frame(const hook_input_t& in, bool raw) {
    if (raw) return in.body;
    std::vector<uint8_t> frame(in.body.size() + BETP_OVERHEAD_MAX);
    uint32_t frame_length = 0;
    if (BETP_Wrapper(in.proto, BETP_CHECK_CRC32, in.msgid, in.body.data(), static_cast<uint16_t>(in.body.size()),
                     frame.data(), &frame_length, BETP_SEQ_NONE) != 0)
        return {};
    frame.resize(frame_length);
    return frame;
}
