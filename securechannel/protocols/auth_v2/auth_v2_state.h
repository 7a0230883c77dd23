// securechannel: the state message of a second-generation context: a self-checking record that
// the normal-world client keeps and hands back to reopen the same context with the same
// identities.
//
// auth_v2_state_msg, after a caller's prefix of P bytes (P >= 1) that the tag also covers:
//   L1 (1) | own identity (L1) | L2 (1) | peer identity (L2) | version 3 (u16 LE) |
//   sealed key block (96, label: own identity) | HMAC-SHA512 under the link key over all before (64)
#pragma once

#include <cstdint>

#include "core/base/auth_ctx.h"

constexpr uint16_t AUTH_STATE_VERSION = 3;
constexpr uint32_t AUTH_STATE_FIXED = 164;      // the message without prefix and identities
constexpr uint32_t AUTH_STATE_HEADROOM = 226;   // what export asks of the capacity beyond P, L1, L2
constexpr uint32_t AUTH_STATE_CAPACITY_MAX = 437;
constexpr uint32_t AUTH_STATE_FIELD = 256;      // the message field of the open commands

// Reads a state message M of N bytes with a prefix of P bytes into the context, whose counted
// identities must be those of the message. Lengths are signed 64-bit so that no combination of
// N and P reaches outside M. 1: key block restored, state 4; 0: P is 0; -266: refused.
int auth_v2_import_state(auth_ctx* ctx, const uint8_t* message, int64_t length, int64_t prefix);
// HMAC-SHA512 under the link key over len bytes into 64 bytes. 1, or the HMAC's failure.
int auth_v2_state_tag(const uint8_t* link_key, const uint8_t* data, uint32_t len, uint8_t* out);
// Lengths first, then bytes: 1 when equal.
int auth_v2_identity_compare(const char* a, uint32_t a_len, const uint8_t* b, uint32_t b_len);
// Opens a context (mode 1 server, 2 client) from the two identities, counted, and a state message
// of message_len bytes whose first `prefix` bytes are the caller's: 1 and the id in *id when the
// message restores the key block; ST_STATE_REFUSED and the id of a fresh context when there is
// no message or it is refused; otherwise the failure with *id 0.
int auth_v2_open_server(int32_t* id, const uint8_t* client_identity, uint32_t client_len,
                        const uint8_t* server_identity, uint32_t server_len, const uint8_t* message,
                        uint32_t message_len, uint32_t prefix);
int auth_v2_open_client(int32_t* id, const uint8_t* client_identity, uint32_t client_len,
                        const uint8_t* server_identity, uint32_t server_len, const uint8_t* message,
                        uint32_t message_len, uint32_t prefix);
// Writes the state message of an established context behind the caller's prefix (*prefix_inout
// bytes in, the total length out) into the buffer of `capacity` bytes: 1, or the refusal.
int auth_v2_export_state(int32_t id, uint8_t* buffer, uint32_t capacity, uint32_t* prefix_inout);
