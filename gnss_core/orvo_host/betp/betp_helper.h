// The BETP stream helper: reassembles frames from arbitrary chunks of a byte stream, checks
// them, decodes catalogue messages and hands each one to a callback. One helper per
// connection, used by that connection's receive thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "betp/betp_frame.h"

#define BETP_HELPER_KIND_REMOTE_USER 1
#define BETP_HELPER_KIND_DEVICE 2
#define BETP_HELPER_INITIAL_CAPACITY 1024u
#define BETP_HELPER_GROWTH_STEP 1024u

extern "C" {

typedef void (*betp_raw_callback_t)(const uint8_t* frame, uint32_t frame_length);
// `extra` is the rx context for a remote user's helper and the frame's sequence number
// (BETP_SEQ_NONE when none) for the device's.
typedef int (*betp_message_callback_t)(const void* data, uint32_t length, unsigned protocol, uint16_t msgid,
                                       intptr_t extra);

struct betp_helper_t {
    uint8_t kind;
    uint8_t* buffer;  // owned
    uint32_t capacity;
    uint32_t used;
    uint8_t direction;  // decode direction: 1 Output for the device, 0 Input for remote users
    betp_raw_callback_t raw_callback;
    betp_message_callback_t message_callback;
    uint8_t check_mode;  // 2 checks the length CRC-8
};

betp_helper_t* betp_helper_create(uint8_t direction, betp_raw_callback_t raw_callback,
                                  betp_message_callback_t message_callback, uint8_t check_mode);
betp_helper_t* betp_ruser_helper_create(uint8_t direction, betp_raw_callback_t raw_callback,
                                        betp_message_callback_t message_callback);
void betp_helper_close(betp_helper_t* helper);
void betp_ruser_helper_close(betp_helper_t* helper);
void betp_helper_clear(betp_helper_t* helper);
// Appends received bytes and delivers every complete frame.
void betp_helper_rx(betp_helper_t* helper, const uint8_t* data, uint32_t length, void* context);

}  // extern "C"
