// Send-side BETP helpers on bytes: encode a decoded message by the catalogue and frame it in
// one step with the check mode the caller names, and the reverse for a single captured frame.
// Which check mode a link wants, and where a frame goes next, is the caller's (the LAL's
// send path: lal/lal_router.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "betp/betp_frame.h"

extern "C" {

// Protocols 0-3 are encoded by the catalogue straight into frame offset 8 and framed in
// place with `check_mode`; protocol 4 frames the bytes unchanged in mode 1, 5 and above in
// mode 0. frame_out holds `capacity` bytes (at most BETP_FRAME_MAX are used); a message whose
// frame would not fit fails with 0x4202. Not exported.
__attribute__((visibility("hidden"))) int betp_encode_frame(unsigned protocol, const void* structure,
                                                            uint32_t length, uint16_t msgid, unsigned direction,
                                                            uint8_t check_mode, uint8_t* frame_out,
                                                            uint32_t capacity, uint32_t* frame_length_out,
                                                            int32_t sequence);

// One frame (payload limit 0x10000, no length check) decoded in any direction; true when
// both worked. The structure buffer must hold the message's catalogue size.
bool SingleRawBetpToDecodedOSP(const uint8_t* frame, uint32_t length, void* structure_out,
                               uint32_t* structure_length_out);

// Decodes one frame as exactly (proto, msgid) into `out` of `out_size` bytes (the interceptors'
// frame decoding); false when the frame does not unwrap, names another message or does not
// decode.
bool lal_interceptor_decode(const uint8_t* frame, uint32_t length, unsigned proto, uint16_t msgid, void* out,
                            uint32_t out_size);

}  // extern "C"
