// securechannel: the channel handshake between two devices whose second-generation contexts
// share a link key. The initiator proves the link key over a fresh nonce; both sides register a
// channel keyed from that nonce; the responder proves the channel key over a nonce of its own.
//
// chan_hs_msg (130 bytes): type (u16: 1 request, 2 response, 3 failure), nonce (64), tag (64).
#include <tee_internal_api.h>

#include <cstring>

#include "core/base/cmd_fields.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"
#include "protocols/auth_v2/auth_v2_cmd.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/channel/channel.h"
#include "protocols/channel/channel_registry.h"

namespace {

constexpr uint16_t kTypeRequest = 1;
constexpr uint16_t kTypeResponse = 2;
constexpr uint16_t kTypeFailure = 3;
constexpr uint32_t kMsgNonce = 2;
constexpr uint32_t kMsgTag = 66;

void put_type(uint8_t* msg, uint16_t type) {
    msg[0] = static_cast<uint8_t>(type);
    msg[1] = static_cast<uint8_t>(type >> 8);
}

int draw_nonce(uint8_t* nonce) {
    const int result = rand_bytes(CHAN_NONCE_SIZE, nonce);
    if (result != 1) TVK_ERROR(ST_NO_RANDOM);
    return result;
}

// Compares a received 64-byte tag with the computed one in constant time.
int tag_matches(const uint8_t* computed, const uint8_t* received) {
    if (auth_v2_tags_equal(computed, received) == 1) return 1;
    TVK_ERROR(ST_TAG_MISMATCH);
    return ST_TAG_MISMATCH;
}

}  // namespace

int chan_ctx_msg_tag(int32_t ctx_id, const uint8_t* data, uint32_t length, uint8_t* out) {
    auth_ctx* ctx = auth_v2_find_ctx(ctx_id);
    if (ctx == nullptr) {
        TVK_ERROR(ST_UNKNOWN_CODE);
        return ST_UNKNOWN_CODE;
    }
    if (crypt_hmac_sha512(auth_link_key(ctx), data, length, out) != 1) {
        TVK_ERROR(ST_SHA256_FAILED);
        return ST_SHA256_FAILED;
    }
    return 1;
}

int chan_msg_tag(int32_t handle, const uint8_t* data, uint32_t length, uint8_t* out) {
    uint8_t* record = nullptr;
    if (opstore_find(handle, &record) != 1 || record == nullptr) {
        TVK_ERROR(ST_NO_RECORD);
        return ST_NO_RECORD;
    }
    const auto* channel = reinterpret_cast<const chan_record*>(record);
    // Channels of versions 1.0.0 and 2.0.0 were not made by the handshake.
    if (channel->version[0] <= 2) {
        TVK_ERROR(ST_OLD_VERSION);
        return ST_OLD_VERSION;
    }
    if (crypt_hmac_sha512(channel->op.key, data, length, out) != 1) {
        TVK_ERROR(ST_SHA256_FAILED);
        return ST_SHA256_FAILED;
    }
    return 1;
}

int chan_handshake_start(int32_t ctx_id, int32_t* handle_out, uint8_t* request_out) {
    uint8_t nonce[CHAN_NONCE_SIZE];
    uint8_t tag[CHAN_MSG_TAG_SIZE];
    int32_t handle = 0;
    int result = draw_nonce(nonce);
    if (result == 1) {
        result = chan_ctx_msg_tag(ctx_id, nonce, sizeof nonce, tag);
        if (result != 1) TVK_ERROR(ST_MAC_FAILED);
    }
    if (result == 1) result = chan_register_auth_v2_current(ctx_id, &handle, nonce);
    put_type(request_out, result == 1 ? kTypeRequest : kTypeFailure);
    *handle_out = handle;
    if (result == 1) {
        std::memcpy(request_out + kMsgNonce, nonce, sizeof nonce);
        std::memcpy(request_out + kMsgTag, tag, sizeof tag);
    }
    secure_wipe(tag, sizeof tag);
    return result;
}

int chan_handshake_respond(int32_t ctx_id, const uint8_t* request, int32_t* handle_out,
                           uint8_t* response_out) {
    uint8_t nonce[CHAN_NONCE_SIZE];
    uint8_t tag[CHAN_MSG_TAG_SIZE];
    int32_t handle = 0;
    // The request is copied out first: its nonce is the derivation input, and the response
    // written later may lie next to it.
    uint8_t request_nonce[CHAN_NONCE_SIZE];
    std::memcpy(request_nonce, request + kMsgNonce, sizeof request_nonce);
    int result = chan_ctx_msg_tag(ctx_id, request_nonce, sizeof request_nonce, tag);
    if (result == 1) result = tag_matches(tag, request + kMsgTag);
    if (result == 1) result = chan_register_auth_v2_current(ctx_id, &handle, request_nonce);
    if (result == 1) result = draw_nonce(nonce);
    if (result == 1) result = chan_msg_tag(handle, nonce, sizeof nonce, tag);
    put_type(response_out, result == 1 ? kTypeResponse : kTypeFailure);
    *handle_out = handle;
    if (result == 1) {
        std::memcpy(response_out + kMsgNonce, nonce, sizeof nonce);
        std::memcpy(response_out + kMsgTag, tag, sizeof tag);
    }
    secure_wipe(tag, sizeof tag);
    return result;
}

int chan_handshake_finish(int32_t handle, const uint8_t* response) {
    uint8_t tag[CHAN_MSG_TAG_SIZE];
    int result = chan_msg_tag(handle, response + kMsgNonce, CHAN_NONCE_SIZE, tag);
    if (result == 1) result = tag_matches(tag, response + kMsgTag);
    secure_wipe(tag, sizeof tag);
    return result;
}

// 0x720: the request (type, nonce, tag) and the new channel's handle.
int32_t chan_cmd_handshake_start(uint8_t* rec) {
    namespace f = rec_layout::chan_handshake_start;
    int32_t handle = 0;
    const int result = chan_handshake_start(rec_get_i32(rec, REC_ID), &handle, rec_at(rec, f::request_out));
    rec_put_i32(rec, f::handle_out, handle);
    return cmd_reply(rec, cmd_result(CMD_CHAN_HANDSHAKE_START), result);
}

// 0x721: checks the request, registers the same channel and answers the response (type, nonce,
// tag) and the handle.
int32_t chan_cmd_handshake_respond(uint8_t* rec) {
    namespace f = rec_layout::chan_handshake_respond;
    int32_t handle = 0;
    const int result = chan_handshake_respond(rec_get_i32(rec, REC_ID), rec_at(rec, f::request), &handle,
                                              rec_at(rec, f::response_out));
    rec_put_i32(rec, f::handle_out, handle);
    return cmd_reply(rec, cmd_result(CMD_CHAN_HANDSHAKE_RESPOND), result);
}

// 0x722: the response must carry the tag of its nonce under the channel named. A failure leaves
// the channel registered; 0x712 removes it.
int32_t chan_cmd_handshake_finish(uint8_t* rec) {
    namespace f = rec_layout::chan_handshake_finish;
    return cmd_reply(rec, cmd_result(CMD_CHAN_HANDSHAKE_FINISH),
                     chan_handshake_finish(rec_get_i32(rec, f::handle), rec_at(rec, f::response)));
}
