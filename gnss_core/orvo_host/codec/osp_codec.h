// The table-driven message codec: converts between a message's decoded structure (natural
// alignment, every array at its maximum) and its packed payload (no padding, only the used
// elements) by walking the message's field codes from the catalogue. The codec knows no
// particular message. All state of one call lives in an osp_codec_ctx_t on the caller's
// stack, so any number of threads may code at once.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "codec/osp_catalogue.h"

// Results (0 is success).
#define OSP_ERR_TEXT_TOKEN 0x4001  // text encoder: a token is missing or does not convert
#define OSP_ERR_BAD_COUNT 0x4101   // a loop count exceeds its maximum
#define OSP_ERR_INVALID 0x4102     // an invalid code, or frames still open at the end
#define OSP_ERR_NO_MSGDEF 0x4201   // no catalogue row for protocol, id and direction
#define OSP_ERR_OVERRUN 0x4202     // a copy would pass a bound

// Field codes.
#define OSP_CODE_LOOP 0x09
#define OSP_CODE_CONST_LOOP 0x0A
#define OSP_CODE_STRUCT 0x0B
#define OSP_CODE_END 0x0C
#define OSP_CODE_NULL 0x0D
#define OSP_CODE_STRING 0x0E
#define OSP_CODE_BYTES 0x0F

#define OSP_CODEC_MAX_FRAMES 10

extern "C" {

struct osp_loop_frame_t {
    uint32_t struct_start;  // structure offset when the frame was opened
    int32_t stride;         // element size once known; negative while leading padding is owed
    uint32_t body;          // code index of the last byte of the opening code
    uint32_t remaining;     // count + 1: the first pass over a body only measures it
    uint32_t unused;        // maximum - count
    uint8_t alignment;
    uint8_t measuring;
};

struct osp_codec_ctx_t;
typedef int (*osp_copy_fn)(osp_codec_ctx_t* ctx);                     // one scalar of the current code's width
typedef int (*osp_copy_string_fn)(osp_codec_ctx_t* ctx, uint16_t max);  // returns bytes written (never fails)
typedef int (*osp_skip_fn)(osp_codec_ctx_t* ctx, uint32_t n);          // n bytes of the structure

// Positions are offsets from the buffer starts, so a bound check is one comparison.
struct osp_codec_ctx_t {
    osp_loop_frame_t frames[OSP_CODEC_MAX_FRAMES];
    int depth;

    const uint8_t* codes;
    uint32_t code_count;
    uint32_t code_pos;

    uint8_t* structure;
    uint32_t struct_size;      // decoding: grows; encoding: the bound
    uint32_t struct_pos;
    uint32_t struct_capacity;  // decoding: the row's layout size (never written past)

    uint8_t* msg;
    uint32_t msg_size;         // decoding: the bound; encoding: grows
    uint32_t msg_pos;
    uint32_t msg_capacity;     // encoding: the payload buffer's size

    osp_copy_fn copy;
    osp_copy_string_fn copy_string;
    osp_skip_fn skip;
    void* user;  // state of the text encoder's operations
};

int KAXO_CODEC_OSP_Encode(unsigned direction, uint32_t combined_id, const void* structure,
                          uint32_t structure_length, uint8_t* payload_out, uint32_t* payload_length_out);
// As KAXO_CODEC_OSP_Encode, but a payload that would pass `payload_capacity` bytes fails with
// 0x4202 instead of being written. The framing layer encodes through this one.
int KAXO_CODEC_OSP_Encode_Bounded(unsigned direction, uint32_t combined_id, const void* structure,
                                  uint32_t structure_length, uint8_t* payload_out, uint32_t payload_capacity,
                                  uint32_t* payload_length_out);
// The structure buffer must hold the row's layout (64 KiB holds every row).
int KAXO_CODEC_OSP_Decode(unsigned direction, const uint8_t* payload, uint32_t payload_length,
                          uint32_t* combined_id_inout, void* structure_out, uint32_t* structure_length_out);

// The engine. structure_length_inout / payload_length_inout: the bound going in (structure
// when encoding, payload when decoding; the other starts at 0), the coded sizes coming out.
int ospCodec(osp_codec_ctx_t* ctx, uint8_t* structure, uint32_t* structure_length_inout, uint8_t* payload,
             uint32_t* payload_length_inout, const uint8_t* codes, uint32_t code_count, osp_copy_fn copy,
             osp_copy_string_fn copy_string, osp_skip_fn skip);

uint8_t getPadBytes(uint32_t start, uint32_t cursor, uint8_t alignment);
uint32_t ospStringCopy(uint8_t* destination, const uint8_t* source, uint32_t limit);

// The binary operations.
int copyStructToMsg(osp_codec_ctx_t* ctx);
int copyMsgToStruct(osp_codec_ctx_t* ctx);
int copyStringToMsg(osp_codec_ctx_t* ctx, uint16_t max);
int copyStringToStruct(osp_codec_ctx_t* ctx, uint16_t max);
int padStruct(osp_codec_ctx_t* ctx, uint32_t n);
int padStructAndUpdateSize(osp_codec_ctx_t* ctx, uint32_t n);

// Handlers and frame operations of the engine.
int ospField(osp_codec_ctx_t* ctx);
int ospLoop(osp_codec_ctx_t* ctx);
int ospConstLoop(osp_codec_ctx_t* ctx);
int ospStruct(osp_codec_ctx_t* ctx);
int ospEnd(osp_codec_ctx_t* ctx);
int ospNull(osp_codec_ctx_t* ctx);
int ospString(osp_codec_ctx_t* ctx);
int ospBytes(osp_codec_ctx_t* ctx);
int ospInit(osp_codec_ctx_t* ctx);
int ospComplete(osp_codec_ctx_t* ctx);
void ospError(osp_codec_ctx_t* ctx);
int addLoop(osp_codec_ctx_t* ctx, uint32_t count, uint32_t maximum);
void propagatePadding(osp_codec_ctx_t* ctx, int depth);
void discardPreLoopPadding(osp_codec_ctx_t* ctx, uint32_t bytes);
int skipPadLoops(osp_codec_ctx_t* ctx, osp_loop_frame_t* frame);

}  // extern "C"
