// securechannel: the channel registry as the handshake and the data commands use it: the
// channel record kept in the operation store, registration from a context and the lookups.
#pragma once

#include <cstdint>

#include "core/base/dlist.h"
#include "core/base/op_record.h"
#include "core/base/version.h"
#include "core/store/opstore.h"

// Channel record: version (major, minor, patch), 2 bytes of padding, handle, context id, the
// data-protection record, and zeros up to the store's record size.
struct chan_record {
    uint16_t version[3];
    uint16_t pad;
    int32_t handle;
    int32_t ctx_id;
    op_record op;
    uint8_t tail[OPSTORE_RECORD_SIZE - OPSTORE_OP_OFFSET - sizeof(op_record)];
};
static_assert(sizeof(chan_record) == OPSTORE_RECORD_SIZE, "a channel record fills a store record");
static_assert(__builtin_offsetof(chan_record, handle) == OPSTORE_HANDLE_OFFSET,
              "handle where the store reads it");
static_assert(__builtin_offsetof(chan_record, op) == OPSTORE_OP_OFFSET,
              "op_record where the data commands read it");

constexpr uint32_t CHAN_KIND_HASH = 1;  // SHA-256(LK || input), 16-byte key
constexpr uint32_t CHAN_KIND_HMAC = 2;  // HMAC-SHA256(LK, LK || input), 32-byte key
constexpr uint32_t CHAN_WORDS_MAX = 128;
constexpr uint32_t CHAN_NONCE_SIZE = 64;
constexpr uint32_t CHAN_MSG_TAG_SIZE = 64;

extern const uint16_t CHAN_VERSION_V1[3];
extern const uint16_t CHAN_VERSION_V2[3];

// Registers a channel from the context `ctx_id` of `list` (which must be established): 1 and the
// handle in *handle, or the failure with *handle 0.
int chan_register(const uint16_t* version, int32_t ctx_id, int32_t* handle, const uint8_t* input,
                  uint32_t input_len, dlist_head* list, uint32_t kind);
int chan_register_auth_v1(int32_t ctx_id, int32_t* handle, const uint8_t* input, uint32_t input_len);
int chan_register_auth_v2(int32_t ctx_id, int32_t* handle, const uint8_t* input, uint32_t input_len);
int chan_register_auth_v2_current(int32_t ctx_id, int32_t* handle, const uint8_t* nonce);
// The derivation input: usage word then `count` words, little-endian, in a new heap buffer.
int chan_pack_usage(uint32_t usage, const uint8_t* words, uint32_t count, uint8_t** out, uint32_t* out_len);
int chan_new_handle(int32_t* handle);
int chan_derive_keys(uint32_t kind, const uint8_t* key_block, const uint8_t* input, uint32_t input_len,
                     op_record* op, uint32_t key_len);
int chan_unregister(int32_t handle);
int chan_new_challenge(int32_t handle, uint8_t* out, uint32_t length);
int chan_set_peer_challenge(int32_t handle, const uint8_t* challenge, uint32_t length);
int chan_set_target_uuid(int32_t handle, const uint8_t* text, uint32_t length);
// HMAC-SHA512 (64 bytes) under a second-generation context's link key, or under a handshake
// channel's key.
int chan_ctx_msg_tag(int32_t ctx_id, const uint8_t* data, uint32_t length, uint8_t* out);
// The handshake steps (chan_hs_msg of 130 bytes: type, nonce, tag). The initiator proves the
// link key of context ctx_id over a fresh nonce and registers a channel from it; the responder
// checks that, registers the same channel and proves the channel key over a nonce of its own;
// the initiator checks the response under its channel. The handle is written (0 on failure) and
// a message of type 3 stands for a failure. 1, or the failing step's code.
int chan_handshake_start(int32_t ctx_id, int32_t* handle_out, uint8_t* request_out);
int chan_handshake_respond(int32_t ctx_id, const uint8_t* request, int32_t* handle_out,
                           uint8_t* response_out);
int chan_handshake_finish(int32_t handle, const uint8_t* response);
int chan_msg_tag(int32_t handle, const uint8_t* data, uint32_t length, uint8_t* out);
