// The codec engine: walks a message's field codes twice (once measuring alignments, once for
// real) and moves bytes between the structure and the payload through the three operations
// the entry point chose. Loops are frames on a fixed stack of ten; a loop body is measured
// once per opening, copied `count` times, and its unused elements are skipped in one step
// once the element size is known.

#include "codec/osp_codec.h"

#include "codec/codec_debug_log.h"
#include "util/log/lal_assert.h"

#include <string.h>

namespace {

// Source lines named by the codec's warnings and assertions; log readers know the codec's
// reports by these numbers.
constexpr int kLinePropagatePadding = 60;
constexpr int kLineAddLoop = 86;
constexpr int kLineOspLoop = 477;
constexpr int kLineOspConstLoop = 545;
constexpr int kLineOspStruct = 584;
constexpr int kLineOspEnd = 653;
constexpr int kLineOspField = 717;
constexpr int kLineOspString = 760;

constexpr uint32_t kDumpLimit = 2000;

uint8_t scalar_width(uint8_t code) { return code & 0x3F; }

bool is_scalar(uint8_t code) {
    switch (code) {
        case 0x01: case 0x02: case 0x04: case 0x41: case 0x42: case 0x44: case 0xC4: case 0xC8:
            return true;
        default:
            return false;
    }
}

bool is_count_code(uint8_t code) { return code == 0x01 || code == 0x02 || code == 0x04; }

osp_loop_frame_t* top(osp_codec_ctx_t* ctx) { return &ctx->frames[ctx->depth - 1]; }

// Parameters of the code at the cursor: `n` bytes must follow it inside the code list.
bool has_params(const osp_codec_ctx_t* ctx, uint32_t n) { return ctx->code_pos + n < ctx->code_count; }

uint16_t param_u16(const osp_codec_ctx_t* ctx, uint32_t at) {
    return static_cast<uint16_t>(ctx->codes[at] | (ctx->codes[at + 1] << 8));
}

uint32_t read_le(const uint8_t* p, uint8_t width) {
    uint32_t v = 0;
    for (uint8_t i = 0; i < width; i++) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

}  // namespace

extern "C" {

uint8_t getPadBytes(uint32_t start, uint32_t cursor, uint8_t alignment) {
    if (alignment <= 1) return 0;
    uint32_t offset = cursor - start;
    return static_cast<uint8_t>((alignment - (offset & (alignment - 1u))) & (alignment - 1u));
}

uint32_t ospStringCopy(uint8_t* destination, const uint8_t* source, uint32_t limit) {
    if (limit == 0) return 0;
    for (uint32_t i = 0; i < limit; i++) {
        destination[i] = source[i];
        if (source[i] == 0) return i + 1;
    }
    destination[limit - 1] = 0;
    return limit;
}

int addLoop(osp_codec_ctx_t* ctx, uint32_t count, uint32_t maximum) {
    // The stack holds ten frames. Opening the tenth (nine levels below frame 0) is reported,
    // as no catalogue row nests that deep; an eleventh is refused, never written.
    if (ctx->depth >= OSP_CODEC_MAX_FRAMES) {
        UTIL_AssertFailed("addLoop", kLineAddLoop);
        log_print("OSP CODEC: Invalid message!");
        return OSP_ERR_INVALID;
    }
    if (ctx->depth == OSP_CODEC_MAX_FRAMES - 1) UTIL_AssertFailed("addLoop", kLineAddLoop);
    osp_loop_frame_t* f = &ctx->frames[ctx->depth];
    f->struct_start = ctx->struct_pos;
    f->stride = 0;
    f->body = ctx->code_pos;
    f->remaining = count + 1;
    f->unused = maximum > count ? maximum - count : 0;
    f->alignment = 1;
    f->measuring = 1;
    ctx->depth++;
    return 0;
}

void propagatePadding(osp_codec_ctx_t* ctx, int depth) {
    if (ctx->depth == 0 || depth < 0 || depth >= ctx->depth) {
        UTIL_AssertFailed("propagatePadding", kLinePropagatePadding);
        return;
    }
    uint8_t largest = 1;
    for (int i = depth; i >= 0; i--) {
        if (ctx->frames[i].alignment > largest) largest = ctx->frames[i].alignment;
        ctx->frames[i].alignment = largest;
    }
}

void discardPreLoopPadding(osp_codec_ctx_t* ctx, uint32_t bytes) {
    // Padding skipped while measuring lies before the first element, not inside it: the
    // frames still measuring must not count it into their element size.
    for (int i = ctx->depth - 1; i >= 1 && ctx->frames[i].measuring; i--) {
        ctx->frames[i].stride -= static_cast<int32_t>(bytes);
    }
}

int skipPadLoops(osp_codec_ctx_t* ctx, osp_loop_frame_t* frame) {
    const uint64_t bytes = static_cast<uint64_t>(frame->stride) * frame->unused;
    frame->unused = 0;
    if (bytes > UINT32_MAX) return OSP_ERR_OVERRUN;
    return ctx->skip(ctx, static_cast<uint32_t>(bytes));
}

int ospField(osp_codec_ctx_t* ctx) {
    if (ctx->depth == 0) {
        UTIL_WarnFailed("ospField", kLineOspField);
        return OSP_ERR_INVALID;
    }
    osp_loop_frame_t* f = top(ctx);
    uint8_t w = scalar_width(ctx->codes[ctx->code_pos]);
    if (f->measuring) {
        if (w > f->alignment) f->alignment = w;
        return 0;
    }
    uint8_t pad = getPadBytes(0, ctx->struct_pos, w);
    if (f->remaining) {
        int rc = ctx->skip(ctx, pad);
        return rc ? rc : ctx->copy(ctx);
    }
    if (f->unused) return ctx->skip(ctx, pad + w);
    return 0;
}

int ospLoop(osp_codec_ctx_t* ctx) {
    if (ctx->depth == 0) {
        UTIL_WarnFailed("ospLoop", kLineOspLoop);
        return OSP_ERR_INVALID;
    }
    if (!has_params(ctx, 3) || !is_count_code(ctx->codes[ctx->code_pos + 3])) {
        log_print("OSP CODEC: Invalid message!");
        return OSP_ERR_INVALID;
    }
    const uint32_t index = ctx->code_pos;
    const uint16_t maximum = param_u16(ctx, index + 1);
    ctx->code_pos += 3;  // onto the count-field code, which the copy reads for its width
    const uint8_t w = scalar_width(ctx->codes[ctx->code_pos]);
    osp_loop_frame_t* f = top(ctx);
    if (f->measuring) {
        if (w > f->alignment) f->alignment = w;
        return addLoop(ctx, 0, 0);
    }
    const uint8_t pad = getPadBytes(0, ctx->struct_pos, w);
    if (!f->remaining) {
        int rc = ctx->skip(ctx, pad + w);
        return rc ? rc : addLoop(ctx, 0, maximum);
    }
    int rc = ctx->skip(ctx, pad);
    if (rc) return rc;
    const uint32_t struct_offset = ctx->struct_pos;
    const uint32_t msg_offset = ctx->msg_pos;
    if (ctx->copy(ctx) != 0) return OSP_ERR_OVERRUN;
    // The count as just copied: the payload bytes equal the structure bytes in both
    // directions, and the text encoder has only a payload.
    const uint32_t count = read_le(ctx->msg + ctx->msg_pos - w, w);
    if (count > maximum) {
        log_print("OSP CODEC: Bad count: %d bytes at message definition index %d, count=%d, max=%d", w,
                  static_cast<int>(index), static_cast<int>(count), maximum);
        log_print("OSP CODEC: struct offset: %d", static_cast<int>(struct_offset));
        log_print("OSP CODEC: msg offset: %d", static_cast<int>(msg_offset));
        return OSP_ERR_BAD_COUNT;
    }
    return addLoop(ctx, count, maximum);
}

int ospConstLoop(osp_codec_ctx_t* ctx) {
    if (ctx->depth == 0) {
        UTIL_WarnFailed("ospConstLoop", kLineOspConstLoop);
        return OSP_ERR_INVALID;
    }
    if (!has_params(ctx, 2)) {
        log_print("OSP CODEC: Invalid message!");
        return OSP_ERR_INVALID;
    }
    const uint16_t count = param_u16(ctx, ctx->code_pos + 1);
    ctx->code_pos += 2;
    osp_loop_frame_t* f = top(ctx);
    if (f->measuring) return addLoop(ctx, 0, 0);
    return addLoop(ctx, f->remaining ? count : 0, count);
}

int ospStruct(osp_codec_ctx_t* ctx) {
    if (ctx->depth == 0) {
        UTIL_WarnFailed("ospStruct", kLineOspStruct);
        return OSP_ERR_INVALID;
    }
    osp_loop_frame_t* f = top(ctx);
    if (f->measuring) return addLoop(ctx, 0, 0);
    return addLoop(ctx, f->remaining ? 1 : 0, 1);
}

int ospString(osp_codec_ctx_t* ctx) {
    if (ctx->depth == 0) {
        UTIL_WarnFailed("ospString", kLineOspString);
        return OSP_ERR_INVALID;
    }
    if (!has_params(ctx, 2)) {
        log_print("OSP CODEC: Invalid message!");
        return OSP_ERR_INVALID;
    }
    const uint16_t maximum = param_u16(ctx, ctx->code_pos + 1);
    ctx->code_pos += 2;
    osp_loop_frame_t* f = top(ctx);
    if (f->measuring) return 0;
    int written = f->remaining ? ctx->copy_string(ctx, maximum) : 0;
    if (written < 0) return -written;  // only the text encoder's string operation fails
    if (written > maximum) written = maximum;
    return ctx->skip(ctx, maximum - static_cast<uint32_t>(written));
}

int ospNull(osp_codec_ctx_t* ctx) {
    ctx->struct_pos = ctx->struct_size;
    ctx->msg_pos = ctx->msg_size;
    ctx->code_pos = ctx->code_count - 1;  // the engine's step past it wraps to the start
    return 0;
}

int ospBytes(osp_codec_ctx_t*) {
    log_print("OSP CODEC: raw hex fields are currently unsupported");
    return 0;
}

int ospEnd(osp_codec_ctx_t* ctx) {
    if (ctx->depth == 0) {
        UTIL_AssertFailed("ospEnd", kLineOspEnd);
        return OSP_ERR_INVALID;
    }
    if (ctx->depth == 1) {
        // An end code outside any body would close frame 0; no catalogue row has one.
        log_print("OSP CODEC: Invalid message!");
        return OSP_ERR_INVALID;
    }
    osp_loop_frame_t* f = top(ctx);
    const uint8_t pad = getPadBytes(0, ctx->struct_pos, f->alignment);
    int rc = ctx->skip(ctx, pad);
    if (rc) return rc;
    if (f->measuring) {
        propagatePadding(ctx, ctx->depth - 1);
        discardPreLoopPadding(ctx, pad);
        f->measuring = 0;
    } else if (f->stride <= 0) {
        f->stride += static_cast<int32_t>(ctx->struct_pos - f->struct_start);
    }
    if (f->remaining) {
        f->remaining--;
    } else if (f->unused) {
        f->unused--;
    }
    if (f->remaining || f->unused) {
        if (f->remaining || f->stride <= 0) {
            ctx->code_pos = f->body;
        } else {
            rc = skipPadLoops(ctx, f);
            if (rc) return rc;
        }
    }
    if (!f->remaining && !f->unused) ctx->depth--;
    return 0;
}

int ospInit(osp_codec_ctx_t* ctx) {
    ctx->depth = 0;
    ctx->code_pos = 0;
    ctx->struct_pos = 0;
    ctx->msg_pos = 0;
    return addLoop(ctx, 1, 1);
}

int ospComplete(osp_codec_ctx_t* ctx) {
    int rc = 0;
    if (ctx->depth != 1) {
        log_print("OSP CODEC: stuck in a loop at end of input!");
        rc = OSP_ERR_INVALID;
    }
    int pad_rc = ctx->skip(ctx, getPadBytes(0, ctx->struct_pos, ctx->frames[0].alignment));
    return rc ? rc : pad_rc;
}

void ospError(osp_codec_ctx_t* ctx) {
    log_print("msgdef: ");
    log_dumpData(ctx->codes, "%d ", static_cast<int>(ctx->code_count));
    // The structure and payload bytes may hold positions and other personal data: their
    // sizes are reported, their contents never.
    log_print("struct: %u bytes", ctx->struct_size < kDumpLimit ? ctx->struct_size : kDumpLimit);
    log_print("msg: %u bytes", ctx->msg_size < kDumpLimit ? ctx->msg_size : kDumpLimit);
    log_print("structStart: 0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctx->structure)));
    log_print("structPtr: 0x%08x",
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctx->structure) + ctx->struct_pos));
    log_print("structSize: %d", static_cast<int>(ctx->struct_size));
    log_print("msgStart: 0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctx->msg)));
    log_print("msgPtr: 0x%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(ctx->msg) + ctx->msg_pos));
    log_print("msgSize: %d", static_cast<int>(ctx->msg_size));
}

int ospCodec(osp_codec_ctx_t* ctx, uint8_t* structure, uint32_t* structure_length_inout, uint8_t* payload,
             uint32_t* payload_length_inout, const uint8_t* codes, uint32_t code_count, osp_copy_fn copy,
             osp_copy_string_fn copy_string, osp_skip_fn skip) {
    ctx->structure = structure;
    ctx->struct_size = *structure_length_inout;
    ctx->msg = payload;
    ctx->msg_size = *payload_length_inout;
    ctx->codes = codes;
    ctx->code_count = code_count;
    ctx->copy = copy;
    ctx->copy_string = copy_string;
    ctx->skip = skip;

    int rc = code_count ? ospInit(ctx) : OSP_ERR_INVALID;
    while (rc == 0 && ctx->frames[0].remaining > 0) {
        const uint8_t code = codes[ctx->code_pos];
        if (is_scalar(code)) {
            rc = ospField(ctx);
        } else {
            switch (code) {
                case OSP_CODE_LOOP: rc = ospLoop(ctx); break;
                case OSP_CODE_CONST_LOOP: rc = ospConstLoop(ctx); break;
                case OSP_CODE_STRUCT: rc = ospStruct(ctx); break;
                case OSP_CODE_END: rc = ospEnd(ctx); break;
                case OSP_CODE_NULL: rc = ospNull(ctx); break;
                case OSP_CODE_STRING: rc = ospString(ctx); break;
                case OSP_CODE_BYTES: rc = ospBytes(ctx); break;
                default:
                    log_print("OSP CODEC: Invalid message!");
                    rc = OSP_ERR_INVALID;
                    break;
            }
        }
        if (rc) break;
        if (++ctx->code_pos >= ctx->code_count) {
            ctx->code_pos = 0;
            ctx->frames[0].remaining--;
            ctx->frames[0].measuring = 0;
        }
    }
    if (rc == 0) rc = ospComplete(ctx);
    if (rc) {
        ospError(ctx);
        return rc;
    }
    *structure_length_inout = ctx->struct_size;
    *payload_length_inout = ctx->msg_size;
    return 0;
}

}  // extern "C"
