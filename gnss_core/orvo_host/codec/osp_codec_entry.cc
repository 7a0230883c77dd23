// The binary encoder and decoder: the engine with the operations that copy between a
// decoded structure and a packed payload, each checked against its bound.

#include "codec/osp_codec.h"

#include "codec/codec_debug_log.h"

#include <string.h>

namespace {

// The low six bits of a scalar code are its width in bytes: 0xC8 gives 8, 0x44 gives 4. For a loop
// count, ospLoop has already moved code_pos onto the count-field code.
uint8_t current_width(const osp_codec_ctx_t* ctx) { return ctx->codes[ctx->code_pos] & 0x3F; }

// Logs which side ran out and returns the error, so a copy can return this call directly.
// `to_struct` selects only the wording: copyStructToMsg passes true when its read would pass the
// end of the structure.
int overrun(const osp_codec_ctx_t* ctx, uint8_t width, bool to_struct, uint32_t offset) {
    log_print("OSP CODEC: buffer overrun at idx %d", static_cast<int>(ctx->code_pos));
    if (to_struct) {
        log_print("OSP CODEC: tried to copy %d bytes to struct at offset %d", width, static_cast<int>(offset));
    } else {
        log_print("OSP CODEC: tried to copy %d bytes to message at offset %d", width, static_cast<int>(offset));
    }
    return OSP_ERR_OVERRUN;
}

// The cursor may already lie beyond the bound, because padStruct advances it unchecked. A plain
// subtraction would then wrap: bound 10 and position 12 must give 0, not 4294967294.
uint32_t left(uint32_t bound, uint32_t pos) { return pos < bound ? bound - pos : 0; }

}  // namespace

extern "C" {

// While encoding, struct_size is a fixed bound and msg_size grows with msg_pos. Both sides are
// checked before anything moves, so a failed copy leaves the cursors where they were. ospLoop
// reads a count back from the bytes just before msg_pos, so the cursor must advance by exactly the
// width copied.
int copyStructToMsg(osp_codec_ctx_t* ctx) {
    const uint8_t w = current_width(ctx);
    if (left(ctx->struct_size, ctx->struct_pos) < w) return overrun(ctx, w, true, ctx->struct_pos);
    if (left(ctx->msg_capacity, ctx->msg_pos) < w) return overrun(ctx, w, false, ctx->msg_pos);
    memcpy(ctx->msg + ctx->msg_pos, ctx->structure + ctx->struct_pos, w);
    ctx->struct_pos += w;
    ctx->msg_pos += w;
    ctx->msg_size += w;
    return 0;
}

// The mirror case: msg_size is the fixed bound and struct_size grows with the cursor towards the
// decoded length. Bytes are copied without swapping.
int copyMsgToStruct(osp_codec_ctx_t* ctx) {
    const uint8_t w = current_width(ctx);
    if (left(ctx->msg_size, ctx->msg_pos) < w) return overrun(ctx, w, false, ctx->msg_pos);
    if (left(ctx->struct_capacity, ctx->struct_pos) < w) return overrun(ctx, w, true, ctx->struct_pos);
    memcpy(ctx->structure + ctx->struct_pos, ctx->msg + ctx->msg_pos, w);
    ctx->struct_pos += w;
    ctx->struct_size += w;
    ctx->msg_pos += w;
    return 0;
}

// Takes the smallest of the field maximum, the structure bytes left and the payload room, so a
// tight bound shortens the string instead of failing. Only the text and its NUL go out: "abc" in a
// 16-byte field writes 4 bytes, and ospString then skips the other 12 in the structure.
int copyStringToMsg(osp_codec_ctx_t* ctx, uint16_t max) {
    uint32_t limit = max;
    if (left(ctx->struct_size, ctx->struct_pos) < limit) limit = left(ctx->struct_size, ctx->struct_pos);
    if (left(ctx->msg_capacity, ctx->msg_pos) < limit) limit = left(ctx->msg_capacity, ctx->msg_pos);
    const uint32_t n = ospStringCopy(ctx->msg + ctx->msg_pos, ctx->structure + ctx->struct_pos, limit);
    ctx->struct_pos += n;
    ctx->msg_pos += n;
    ctx->msg_size += n;
    return static_cast<int>(n);
}

// A payload that ends inside a string still gives a terminated one, the NUL replacing the last
// byte copied. With "ab" left and a maximum of 8, the field gets "a" and a NUL, 2 is returned, and
// ospString skips 6 more bytes.
int copyStringToStruct(osp_codec_ctx_t* ctx, uint16_t max) {
    uint32_t limit = max;
    if (left(ctx->msg_size, ctx->msg_pos) < limit) limit = left(ctx->msg_size, ctx->msg_pos);
    if (left(ctx->struct_capacity, ctx->struct_pos) < limit) limit = left(ctx->struct_capacity, ctx->struct_pos);
    const uint32_t n = ospStringCopy(ctx->structure + ctx->struct_pos, ctx->msg + ctx->msg_pos, limit);
    ctx->struct_pos += n;
    ctx->struct_size += n;
    ctx->msg_pos += n;
    return static_cast<int>(n);
}

int padStruct(osp_codec_ctx_t* ctx, uint32_t n) {
    // Encoding never reads skipped bytes; a cursor past the bound fails at the next copy.
    if (n > UINT32_MAX - ctx->struct_pos) return OSP_ERR_OVERRUN;
    // struct_size stays put because it is the read bound here. The check above keeps the cursor
    // from wrapping round to a small offset that would pass the next bound check.
    ctx->struct_pos += n;
    return 0;
}

int padStructAndUpdateSize(osp_codec_ctx_t* ctx, uint32_t n) {
    // Skipped bytes stay zero, but the decoded size must never pass the row's layout.
    if (left(ctx->struct_capacity, ctx->struct_pos) < n) return overrun(ctx, 0, true, ctx->struct_pos);
    ctx->struct_pos += n;
    // Padding and unused elements count towards the decoded length, which therefore describes the
    // aligned structure and not just the bytes copied.
    ctx->struct_size += n;
    return 0;
}

int KAXO_CODEC_OSP_Encode_Bounded(unsigned direction, uint32_t combined_id, const void* structure,
                                  uint32_t structure_length, uint8_t* payload_out, uint32_t payload_capacity,
                                  uint32_t* payload_length_out) {
    // For example, 0x02FF4F is protocol 2, SID 255, MID 79.
    const unsigned proto = (combined_id >> 16) & 0xFF;
    const unsigned mid = combined_id & 0xFF;
    const unsigned sid = (combined_id >> 8) & 0xFF;
    // Cleared before the first return, so every failure leaves a length of 0 where the pointer was
    // given.
    if (payload_length_out) *payload_length_out = 0;
    const msg_structure_t* row = getMessageStructure(combined_id, direction, nullptr);
    if (!row) {
        log_print("Error finding encoding msgdef for LC %d, MID %d, SID %d", proto, mid, sid);
        return OSP_ERR_NO_MSGDEF;
    }
    if (!payload_out || !payload_length_out) return OSP_ERR_OVERRUN;
    // A null structure counts as an empty one, so the first scalar to be copied from it fails with
    // 0x4202.
    if (!structure) structure_length = 0;

    osp_codec_ctx_t ctx;
    memset(&ctx, 0, sizeof ctx);
    // ospCodec fills in the other bounds and the cursors but never sets the capacities, so this
    // must come before the call.
    ctx.msg_capacity = payload_capacity;
    uint32_t struct_length = structure_length;
    uint32_t payload_length = 0;
    // The encoder only reads the structure; the engine's cursor type is shared with decoding.
    int rc = ospCodec(&ctx, static_cast<uint8_t*>(const_cast<void*>(structure)), &struct_length, payload_out,
                      &payload_length, row->codes, row->code_count, copyStructToMsg, copyStringToMsg, padStruct);
    if (rc) {
        log_print("Error encoding LC %d MID %02x SID %02x", proto, mid, sid);
        // Fields coded before the error may remain in the buffer. Only the first byte is reset,
        // and only if the buffer has one.
        if (payload_capacity) payload_out[0] = 0;
        return rc;
    }
    *payload_length_out = payload_length;
    return 0;
}

int KAXO_CODEC_OSP_Encode(unsigned direction, uint32_t combined_id, const void* structure,
                          uint32_t structure_length, uint8_t* payload_out, uint32_t* payload_length_out) {
    // Unbounded as callers have always used it: they size the payload buffer for the message.
    return KAXO_CODEC_OSP_Encode_Bounded(direction, combined_id, structure, structure_length, payload_out,
                                         UINT32_MAX, payload_length_out);
}

// The order matters: an unknown id returns before structure_out or the caller's id is touched,
// while a later failure leaves a cleared, possibly partly filled structure and sets the id to 0.
int KAXO_CODEC_OSP_Decode(unsigned direction, const uint8_t* payload, uint32_t payload_length,
                          uint32_t* combined_id_inout, void* structure_out, uint32_t* structure_length_out) {
    if (!combined_id_inout || !structure_out || !structure_length_out) return OSP_ERR_OVERRUN;
    const uint32_t id = *combined_id_inout;
    *structure_length_out = 0;
    const msg_structure_t* row = getMessageStructure(id, direction, nullptr);
    if (!row) {
        log_print("Error finding decoding msgdef for LC %d, MID %d, SID %d dir:%d", static_cast<int>((id >> 16) & 0xFF),
                  static_cast<int>(id & 0xFF), static_cast<int>((id >> 8) & 0xFF), static_cast<int>(direction));
        return OSP_ERR_NO_MSGDEF;
    }
    if (!payload) payload_length = 0;
    // A 16-bit size column cannot hold 65536, so 0 stands for it. The same figure becomes
    // struct_capacity, which keeps every write inside the cleared range.
    const uint32_t clear_size = row->size ? row->size : 0x10000u;
    memset(structure_out, 0, clear_size);
    *combined_id_inout = (static_cast<uint32_t>(row->protocol) << 16) | (static_cast<uint32_t>(row->SID) << 8) | row->MID;

    osp_codec_ctx_t ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.struct_capacity = clear_size;
    uint32_t struct_length = 0;
    uint32_t msg_length = payload_length;
    // Gives the engine a real address for its offsets when the payload is null; with a length of 0
    // this byte is never read.
    static const uint8_t kEmpty = 0;
    // The decoder only reads the payload.
    uint8_t* msg = const_cast<uint8_t*>(payload ? payload : &kEmpty);
    int rc = ospCodec(&ctx, static_cast<uint8_t*>(structure_out), &struct_length, msg, &msg_length, row->codes,
                      row->code_count, copyMsgToStruct, copyStringToStruct, padStructAndUpdateSize);
    if (rc) {
        log_print("Error decoding LC %d, MID %d, SID %d", row->protocol, row->MID, row->SID);
        *combined_id_inout = 0;
        return rc;
    }
    *structure_length_out = struct_length;
    return 0;
}

}  // extern "C"
