#include "codec/ascii_codec.h"

#include "codec/codec_debug_log.h"
#include "codec/osp_codec.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace {

// The token cursor lives in the call's context, so the encoder may run on several threads.
struct text_state_t {
    const char* text;
    uint32_t length;
    uint32_t pos;
};

constexpr size_t kTokenMax = 64;  // a number never needs more

// The next non-empty token between commas; false when the text is used up.
bool next_token(text_state_t* t, const char** start, uint32_t* length) {
    while (t->pos < t->length) {
        uint32_t begin = t->pos;
        while (t->pos < t->length && t->text[t->pos] != ',') t->pos++;
        uint32_t end = t->pos;
        if (t->pos < t->length) t->pos++;  // past the comma
        if (end > begin) {
            *start = t->text + begin;
            *length = end - begin;
            return true;
        }
    }
    return false;
}

bool convert(uint8_t code, const char* token, uint32_t length, uint8_t* out) {
    char buffer[kTokenMax];
    if (length >= sizeof buffer) return false;
    memcpy(buffer, token, length);
    buffer[length] = '\0';
    char* end = nullptr;
    errno = 0;
    uint64_t bits = 0;
    switch (code) {
        case 0x01: case 0x02: case 0x04:
            bits = strtoul(buffer, &end, 10);
            break;
        case 0x41: case 0x42: case 0x44:
            bits = static_cast<uint64_t>(strtol(buffer, &end, 10));
            break;
        case 0xC4: {
            float f = strtof(buffer, &end);
            uint32_t u;
            memcpy(&u, &f, 4);
            bits = u;
            break;
        }
        case 0xC8: {
            double d = strtod(buffer, &end);
            memcpy(&bits, &d, 8);
            break;
        }
        default:
            return false;
    }
    // The whole token must be the number (surrounding blanks aside).
    if (end == buffer) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
    if (*end != '\0') return false;
    for (int i = 0; i < (code & 0x3F); i++) out[i] = static_cast<uint8_t>(bits >> (8 * i));
    return true;
}

int copy_token(osp_codec_ctx_t* ctx) {
    auto* t = static_cast<text_state_t*>(ctx->user);
    const uint8_t code = ctx->codes[ctx->code_pos];
    const uint8_t w = code & 0x3F;
    const char* token = nullptr;
    uint32_t length = 0;
    if (!next_token(t, &token, &length)) {
        log_print("OSP CODEC: missing text token at idx %d", static_cast<int>(ctx->code_pos));
        return OSP_ERR_TEXT_TOKEN;
    }
    if (!convert(code, token, length, ctx->msg + ctx->msg_pos)) {
        log_print("OSP CODEC: bad text token at idx %d", static_cast<int>(ctx->code_pos));
        return OSP_ERR_TEXT_TOKEN;
    }
    ctx->msg_pos += w;
    ctx->msg_size += w;
    ctx->struct_pos += w;
    return 0;
}

int copy_string_token(osp_codec_ctx_t* ctx, uint16_t max) {
    auto* t = static_cast<text_state_t*>(ctx->user);
    const char* token = nullptr;
    uint32_t length = 0;
    if (!next_token(t, &token, &length)) {
        log_print("OSP CODEC: missing text token at idx %d", static_cast<int>(ctx->code_pos));
        return -OSP_ERR_TEXT_TOKEN;
    }
    if (max == 0) return 0;
    // A NUL inside the token ends the text there, as it would end the decoded string. Cut
    // like every string: at most max - 1 characters and the NUL.
    length = static_cast<uint32_t>(strnlen(token, length));
    const uint32_t n = length < max ? length : max - 1u;
    memcpy(ctx->msg + ctx->msg_pos, token, n);
    ctx->msg[ctx->msg_pos + n] = 0;
    ctx->msg_pos += n + 1;
    ctx->msg_size += n + 1;
    ctx->struct_pos += n + 1;
    return static_cast<int>(n + 1);
}

int skip_layout(osp_codec_ctx_t* ctx, uint32_t n) {
    // There is no structure: the layout cursor only keeps the engine's alignment arithmetic.
    ctx->struct_pos += n;
    return 0;
}

}  // namespace

extern "C" {

int ASCII_CODEC_OSP_Encode(unsigned direction, uint32_t combined_id, const char* text, uint32_t text_length,
                           uint8_t* payload_out, uint32_t* payload_length_out) {
    const unsigned proto = (combined_id >> 16) & 0xFF;
    const unsigned mid = combined_id & 0xFF;
    const unsigned sid = (combined_id >> 8) & 0xFF;
    if (payload_length_out) *payload_length_out = 0;
    const msg_structure_t* row = getMessageStructure(combined_id, direction, nullptr);
    if (!row) {
        log_print("Error finding encoding msgdef for LC %d, MID %d, SID %d", proto, mid, sid);
        return OSP_ERR_NO_MSGDEF;
    }
    if (!payload_out || !payload_length_out) return OSP_ERR_OVERRUN;

    text_state_t state{text ? text : "", text ? text_length : 0, 0};
    osp_codec_ctx_t ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.user = &state;
    uint32_t layout = UINT32_MAX;  // no structure bound: nothing is read from one
    uint32_t payload_length = 0;
    int rc = ospCodec(&ctx, nullptr, &layout, payload_out, &payload_length, row->codes, row->code_count, copy_token,
                      copy_string_token, skip_layout);
    if (rc) {
        log_print("Error encoding LC %d MID %02x SID %02x", proto, mid, sid);
        payload_out[0] = 0;
        return rc;
    }
    *payload_length_out = payload_length;
    return 0;
}

}  // extern "C"
