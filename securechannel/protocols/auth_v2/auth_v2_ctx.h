// securechannel: second-generation authentication contexts as the other protocol modules use
// them: lookup, life cycle, the link key and the handshake, resume and rekey tags. Channels
// and pairings build on these; the command handlers are in auth_v2.h.
#pragma once

#include <cstdint>

#include "core/base/auth_ctx.h"

constexpr uint32_t AUTH_TAG_SIZE = 64;
constexpr uint32_t AUTH_NONCE_SIZE = 32;
constexpr uint32_t AUTH_SEALED_SIZE = 96;  // a sealed 64-byte key block

// The context with this id, or null (logged as -17).
auth_ctx* auth_v2_find_ctx(int32_t id);
// The key block of an established context sealed under its own identity (96 bytes) into out;
// *len is the capacity in (at least 64) and 96 out. 1, 0 (capacity, no context), -117 (not
// established) or the sealing's failure.
int auth_v2_export_sealed(int32_t id, uint8_t* out, uint32_t* len);
// A fresh id not used by any context of the list; 0 when the draw fails or gives 0.
int32_t auth_v2_new_ctx_id();
// Creates a context (mode 1 server, 2 client) from the server and client identity fields and
// their lengths; with a sealed blob the key block is restored from it. 1 and the id in *id,
// or the failure (0 for an identity over 128 bytes).
int auth_v2_create_ctx(int32_t* id, uint32_t mode, const char* server_identity, uint32_t server_len,
                       const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob);
int auth_v2_create_server(int32_t* id, const char* server_identity, uint32_t server_len,
                          const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob);
int auth_v2_create_client(int32_t* id, const char* server_identity, uint32_t server_len,
                          const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob);
int auth_v2_destroy_ctx(int32_t id);
// Frees everything a record owns, zero-fills it and frees it (not linked on any list).
void auth_v2_release_ctx(auth_ctx* ctx);
// State 3 to 4 by deriving the link key: 1, 0 (no context, not state 3) or the derivation's code.
int auth_v2_finalize(int32_t id);
int auth_v2_derive_link_key(auth_ctx* ctx);

// The tags, 64 bytes each into out: 1; -1 no memory; -22 digest; -23 HMAC.
int auth_v2_client_confirm_tag(const auth_ctx* ctx, uint8_t salt_flag, uint8_t* out);
int auth_v2_server_confirm_tag(const auth_ctx* ctx, uint8_t* out);
int auth_v2_client_resume_tag(const auth_ctx* ctx, uint8_t* out);
int auth_v2_server_resume_tag(const auth_ctx* ctx, uint8_t* out);
int auth_v2_client_rekey_tag(const auth_ctx* ctx, uint8_t* out);
int auth_v2_server_rekey_tag(const auth_ctx* ctx, uint8_t* out);

// Identity text lengths as tags and digests take them: up to the first zero byte, at most 128.
uint32_t auth_identity_len(const char* identity);
// The own identity text (server's on a server, client's on a client).
const char* auth_own_identity(const auth_ctx* ctx);
// 1 when the record holds a shared secret of its own (not all zero, as after a restore).
int auth_has_live_secret(const auth_ctx* ctx);

// Destroys every context of the list (tests and fuzz targets start each case empty).
void auth_v2_clear_for_testing();

// One operation per command on the context with this id, each with that command's fields: 1, 0
// (no such context in the command's role, or in the wrong state) or the failing step's code.
// Handshake: client commitment, server hello, client response, server finish, client finish.
int auth_v2_client_commit(int32_t id, uint8_t* commitment_out);
int auth_v2_server_hello(int32_t id, const uint8_t* commitment, uint8_t* server_point_out);
int auth_v2_client_respond(int32_t id, const uint8_t* server_point, uint8_t salt_flag,
                           uint8_t* client_point_out, uint8_t* client_tag_out);
int auth_v2_server_finish(int32_t id, const uint8_t* client_point, const uint8_t* client_tag,
                          uint8_t salt_flag, uint8_t* server_tag_out);
int auth_v2_client_finish(int32_t id, const uint8_t* server_tag);
// Resume and rekey, on established contexts only.
int auth_v2_resume_start(int32_t id, uint8_t* server_nonce_out);
int auth_v2_resume_respond(int32_t id, const uint8_t* server_nonce, uint8_t* client_nonce_out,
                           uint8_t* client_tag_out);
int auth_v2_resume_confirm(int32_t id, const uint8_t* client_nonce, const uint8_t* client_tag,
                           uint8_t* server_tag_out);
int auth_v2_resume_finish(int32_t id, const uint8_t* server_tag);
int auth_v2_rekey_start(int32_t id, uint8_t* server_point_out);
int auth_v2_rekey_respond(int32_t id, const uint8_t* server_point, uint8_t* client_point_out,
                          uint8_t* client_tag_out);
int auth_v2_rekey_confirm(int32_t id, const uint8_t* client_point, const uint8_t* client_tag,
                          uint8_t* server_tag_out);
int auth_v2_rekey_finish(int32_t id, const uint8_t* server_tag);
// The six-letter comparison code and the 32-byte binding value of an established context with
// a live secret, and their lengths.
int auth_v2_get_code(int32_t id, uint8_t* letters_out, uint32_t* len_out);
int auth_v2_get_binding(int32_t id, uint8_t* binding_out, uint32_t* len_out);
