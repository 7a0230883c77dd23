// securechannel: first-generation pairings as their modules share them: the pairing list, the
// framed messages, the handshake and re-authentication tags, and the operation list. The
// command handlers the dispatcher calls are declared in pair_v1.h.
//
// A pairing is an auth_ctx on a list of its own. Its short tags Ts and Tc are the first two
// bytes of nonce_a and nonce_b, its salts Ss and Sc are salt_a and salt_b; a nonce
// re-authentication overwrites the short tags with its nonces.
#pragma once

#include <cstdint>

#include "core/base/auth_ctx.h"
#include "core/base/dlist.h"
#include "protocols/common/ctx_list.h"

// Every pairing of this generation; a zero-filled head is an empty list.
extern dlist_head g_pair_list_v1;
// Every operation derived from such a pairing; it outlives the pairing it came from.
extern dlist_head g_pair_op_list_v1;

// A framed message: version, type, total length (header included), then the payload.
constexpr uint8_t PAIR_V1_VERSION = 0;
constexpr uint32_t PAIR_V1_HEADER = 3;

struct pair_v1_frame {
    uint8_t type;
    uint8_t length;
};
constexpr pair_v1_frame PAIR_V1_SERVER_KEY = {0, 70};     // Ps, Ts
constexpr pair_v1_frame PAIR_V1_CLIENT_KEY = {1, 102};    // Pc, Tc, client confirmation tag
constexpr pair_v1_frame PAIR_V1_SERVER_TAG = {2, 35};     // server confirmation tag
constexpr pair_v1_frame PAIR_V1_NONCE = {3, 19};          // Na
constexpr pair_v1_frame PAIR_V1_NONCE_REPLY = {4, 51};    // Nb, client resume tag
constexpr pair_v1_frame PAIR_V1_NONCE_CONFIRM = {5, 35};  // server resume tag
constexpr pair_v1_frame PAIR_V1_REKEY = {131, 68};        // new server point
constexpr pair_v1_frame PAIR_V1_REKEY_REPLY = {132, 100};  // new client point, client rekey tag
constexpr pair_v1_frame PAIR_V1_REKEY_CONFIRM = {133, 35};  // server rekey tag

// 1 when the message's header is exactly the frame's.
inline int pair_v1_frame_is(const uint8_t* msg, pair_v1_frame f) {
    return msg[0] == PAIR_V1_VERSION && msg[1] == f.type && msg[2] == f.length ? 1 : 0;
}
inline void pair_v1_frame_put(uint8_t* msg, pair_v1_frame f) {
    msg[0] = PAIR_V1_VERSION;
    msg[1] = f.type;
    msg[2] = f.length;
}

// The pairing's list node, or null; logs nothing.
dlist_node* pair_v1_find(int32_t id);
// The pairing with that id, or null (logged as -17).
auth_ctx* pair_v1_lookup(int32_t id);
// The pairing when it exists and has this role and state; otherwise null with the refusal in
// *refusal (ST_NO_CONTEXT absent, 0 wrong role or state).
auth_ctx* pair_v1_in(int32_t id, uint32_t role, uint32_t state, int32_t* refusal);

// The handshake tags over the pairing's fields (32 bytes): 1, or -1, -7, -8.
int pair_v1_client_confirm_tag(const auth_ctx* pairing, uint8_t* out);
int pair_v1_server_confirm_tag(const auth_ctx* pairing, uint8_t* out);
// The re-authentication tags: resume tags under the link key over the nonces, rekey tags under
// a key from the old link key over the new shared secret.
int pair_v1_client_reauth_tag(const auth_ctx* pairing, uint8_t* out);
int pair_v1_server_reauth_tag(const auth_ctx* pairing, uint8_t* out);
int pair_v1_client_rekey_tag(const auth_ctx* pairing, uint8_t* out);
int pair_v1_server_rekey_tag(const auth_ctx* pairing, uint8_t* out);

// The operation's list node, or null.
dlist_node* pair_v1_op_find(int32_t handle);
// Writes 16 fresh random bytes and the 16-byte key SHA-256(LK || usage || words)[0..15] (each
// word as its four little-endian record bytes) into the operation. 1, or -9 for a word count
// above 128 or a failed digest, allocation or random draw.
int pair_v1_op_derive_key(const uint8_t* key_block, uint32_t usage, const uint32_t* words, uint32_t count,
                          uint8_t* random_out, uint8_t* key_out);

// Destroy every pairing and every operation (tests and fuzz targets start each case empty).
void pair_v1_clear_for_testing();
