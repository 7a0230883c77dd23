// Send-side BETP helpers: encode a decoded message by the catalogue and frame it in one
// step, and the reverse for a single captured frame.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "betp/betp_frame.h"

extern "C" {

typedef int (*betp_send_fn)(const uint8_t* frame, uint32_t frame_length, unsigned protocol, uint16_t msgid);

// Protocols 0-3 are encoded by the catalogue straight into frame offset 8 and framed in
// place (check mode 2 on an SPI or slim-SPI device port, else 0); protocol 4 frames the
// bytes unchanged in mode 1, 5 and above in mode 0. frame_out must hold BETP_FRAME_BUFFER
// bytes; a message whose frame would not fit fails with 0x4202.
int betp_encode_for_send(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                         unsigned direction, uint8_t* frame_out, uint32_t* frame_length_out, int32_t sequence);
// The same into a frame buffer of `capacity` bytes (at most BETP_FRAME_MAX are used).
int betp_encode_for_send_in(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                            unsigned direction, uint8_t* frame_out, uint32_t capacity, uint32_t* frame_length_out,
                            int32_t sequence);
// Encodes into a buffer of its own (no sequence number) and hands the frame to `send`;
// returns the encoding result.
int betp_encode_and_send(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                         betp_send_fn send, unsigned direction);
// The same for a message whose frame may take the whole 16-bit payload length (a boot
// loader's data chunk), which the 64 KiB buffer cannot hold.
int betp_encode_and_send_large(unsigned protocol, const void* structure, uint32_t length, uint16_t msgid,
                               betp_send_fn send, unsigned direction);

// One frame (payload limit 0x10000, no length check) decoded in any direction; true when
// both worked. The structure buffer must hold the message's catalogue size.
bool SingleRawBetpToDecodedOSP(const uint8_t* frame, uint32_t length, void* structure_out,
                               uint32_t* structure_length_out);

// The writer's check mode for a device data-port type: 2 for SPI (8) and slim SPI (10).
uint8_t betp_check_mode_for_port(int port_type);
// The device data-port type of the host configuration.
int betp_device_port_type(void);

}  // extern "C"
