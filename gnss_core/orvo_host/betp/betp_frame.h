// BETP frames: the framing of every message the library exchanges with the GNSS daemon or
// chip and with its remote users.
//
//   offset 0      A0 A3                start marker
//          2      uint16 L             payload bytes only
//          4      uint16 flags         bits 0-3 protocol, 4-11 length CRC-8 (check mode 2),
//                                      14 sequence trailer, 15 CRC-32 trailer
//          6      MID, SID             message id
//          8      L bytes              payload
//          8+L    0 or 4 bytes         CRC-32 (bit 15) or else sequence number (bit 14)
//          then   B0 B3                end marker
//
// All fields little-endian. The frame layer knows bytes, lengths and checksums only; the
// payload's layout belongs to the codec.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codec/osp_catalogue.h"

#define BETP_HEADER_SIZE 8
#define BETP_TRAILER_SIZE 4
#define BETP_END_SIZE 2
#define BETP_OVERHEAD_MAX (BETP_HEADER_SIZE + BETP_TRAILER_SIZE + BETP_END_SIZE)  // 14
#define BETP_MAX_PAYLOAD 0x10000u   // the reader's limit on a frame's length field
#define BETP_FRAME_BUFFER 0x10000u  // the 64 KiB frame buffers of the senders
#define BETP_FRAME_MAX (0xFFFFu + BETP_OVERHEAD_MAX)  // a 65535-byte payload with a trailer

#define BETP_FLAG_PROTO_MASK 0x000Fu
#define BETP_FLAG_LEN_CRC_SHIFT 4
#define BETP_FLAG_SEQUENCE 0x4000u
#define BETP_FLAG_CRC32 0x8000u

#define BETP_SEQ_NONE (-2)

// Writer check modes.
#define BETP_CHECK_CRC32 0       // CRC-32 trailer, or the sequence trailer when one is given
#define BETP_CHECK_NONE 1        // only the sequence trailer, when one is given
#define BETP_CHECK_LENGTH_CRC 2  // length CRC-8 in the flags and the CRC-32 trailer

// Reader results.
#define BETP_ERR_INCOMPLETE 0x4801  // wait for more bytes
#define BETP_ERR_BAD_FRAME 0x4802   // bad length or end marker
#define BETP_ERR_CRC32 0x4803       // CRC-32 mismatch
#define BETP_ERR_LENGTH_CRC 0x4804  // length CRC-8 mismatch

extern "C" {

struct betp_unwrapped_t {
    tKAXO_ParserType protocol;  // flags bits 0-3
    uint16_t msgid;
    const uint8_t* payload;     // inside the caller's buffer
    uint16_t length;
    uint32_t consumed;          // from the start of the buffer; meaningful for every result
    int32_t sequence;           // BETP_SEQ_NONE when the frame has none
};

// Byte cursors: little-endian, byte by byte, so any alignment works. Each moves *cursor past
// what it wrote or read and returns the new position.
uint8_t* BETP_Put_Unaligned_UINT8(uint8_t** cursor, uint8_t value);
uint8_t* BETP_Put_Unaligned_UINT16(uint8_t** cursor, uint16_t value);
uint8_t* BETP_Put_Unaligned_UINT32(uint8_t** cursor, uint32_t value);
const uint8_t* BETP_Get_Unaligned_UINT8(const uint8_t** cursor, uint8_t* value);
const uint8_t* BETP_Get_Unaligned_UINT16(const uint8_t** cursor, uint16_t* value);
const uint8_t* BETP_Get_Unaligned_UINT32(const uint8_t** cursor, uint32_t* value);

// Writes one frame into frame_out, which must hold length + 14 bytes. The payload may
// already lie at frame_out + 8. Returns 0, or 1 when the frame buffer or the length output is
// absent, or the payload is absent but the length is not 0.
int BETP_Wrapper(unsigned protocol, uint8_t check_mode, uint16_t msgid, const uint8_t* payload, uint16_t length,
                 uint8_t* frame_out, uint32_t* frame_length_out, int32_t sequence);

// Finds and checks one frame in buffer[0, size). Check mode 2 verifies the length CRC-8.
int BETP_Unwrapper_Ex(const uint8_t* buffer, uint32_t size, uint32_t max_payload, betp_unwrapped_t* result,
                      uint8_t check_mode);
int BETP_Unwrapper(const uint8_t* buffer, uint32_t size, uint32_t max_payload, betp_unwrapped_t* result);

// Drops a sequence trailer from a written frame (and clears flags bit 14).
void betp_remove_sequence_number(uint8_t* frame, uint32_t* frame_length_inout);

}  // extern "C"
