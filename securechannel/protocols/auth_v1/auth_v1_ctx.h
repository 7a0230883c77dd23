// securechannel: first-generation authentication contexts as the other protocol modules use
// them: lookup, life cycle, the link key and the six tags. The first-generation pairings run
// the same tag, link-key and id rules; the command handlers are in auth_v1.h.
#pragma once

#include <cstdint>

#include "core/base/auth_ctx.h"
#include "core/base/status.h"
#include "protocols/common/ctx_list.h"
#include "protocols/common/tag_builder.h"

constexpr uint32_t AUTH_V1_TAG_SIZE = 32;
constexpr uint32_t AUTH_V1_SHORT_TAG_SIZE = 2;
constexpr uint32_t AUTH_V1_SALT_SIZE = 16;
constexpr uint32_t AUTH_V1_NONCE_SIZE = 16;
constexpr uint32_t AUTH_V1_SEALED_SIZE = 80;  // a sealed 48-byte key block (kb_salt, link key)
constexpr uint32_t AUTH_V1_SEALED_FIELD = 96;

// The context with this id on g_ctx_list_auth_v1, found with auth_v1_ctx_id_equals, or null
// (logged as -17).
auth_ctx* auth_v1_find_ctx(int32_t id);
// The predicate of that search: the kernel's match of a context's id.
inline int auth_v1_ctx_id_equals(const void* ctx, const void* id) {
    return ctx_id_equals(ctx, id);
}
int32_t auth_v1_new_ctx_id();
// mode 1 server, 2 client; identities counted; with a sealed blob (96-byte field) the key block
// is restored from it. 1 and the id in *id, or the failure with *id 0.
int auth_v1_create_ctx(int32_t* id, uint32_t mode, const char* server_identity, uint32_t server_len,
                       const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob);
int auth_v1_create_server(int32_t* id, const char* server_identity, uint32_t server_len,
                          const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob);
int auth_v1_create_client(int32_t* id, const char* server_identity, uint32_t server_len,
                          const char* client_identity, uint32_t client_len, const uint8_t* sealed_blob);
int auth_v1_destroy_ctx(int32_t id);
// Store the 2-byte short tag and 16-byte salt of one side: 1, or 0 without such a context.
int auth_v1_set_server_params(int32_t id, const uint8_t* short_tag, const uint8_t* salt);
int auth_v1_set_client_params(int32_t id, const uint8_t* short_tag, const uint8_t* salt);
// The handshake steps of 0x603, 0x605, 0x604 and 0x606, on the context with this id: 1, 0 (no
// such context in the step's role and state, or no own P-256 key), or the failing step's code.
// The server's hello stores its short tag and salt and answers its point and short tag.
int auth_v1_server_hello(int32_t id, const uint8_t* server_short_tag, const uint8_t* server_salt,
                         uint8_t* server_point_out, uint8_t* server_short_tag_out);
// The client stores both sides' short tags and salts, agrees with the server point and answers
// its point, its short tag and the client confirmation tag.
int auth_v1_client_key_agree(int32_t id, const uint8_t* server_point, const uint8_t* server_short_tag,
                             const uint8_t* server_salt, const uint8_t* client_short_tag,
                             const uint8_t* client_salt, uint8_t* client_point_out,
                             uint8_t* client_short_tag_out, uint8_t* client_tag_out);
// The server stores the client's short tag and salt, agrees with the client point, checks the
// client confirmation tag, answers the server confirmation tag and establishes the context.
int auth_v1_server_verify_and_confirm(int32_t id, const uint8_t* client_point,
                                      const uint8_t* client_short_tag, const uint8_t* client_tag,
                                      const uint8_t* client_salt, uint8_t* server_tag_out);
// The client checks the server confirmation tag and establishes the context.
int auth_v1_client_verify(int32_t id, const uint8_t* server_tag);
// Resume and rekey on an established context, one operation per command with its fields: 1, 0
// (no such context, not established, no random bytes, no P-256 key) or the failing step's code.
int auth_v1_resume_start(int32_t id, uint8_t* nonce_out);
int auth_v1_resume_respond(int32_t id, const uint8_t* peer_nonce, uint8_t* own_nonce_out,
                           uint8_t* client_tag_out);
int auth_v1_resume_confirm(int32_t id, const uint8_t* peer_nonce, const uint8_t* client_tag,
                           uint8_t* server_tag_out);
int auth_v1_resume_finish(int32_t id, const uint8_t* server_tag);
int auth_v1_rekey_start(int32_t id, uint8_t* point_out);
int auth_v1_rekey_respond(int32_t id, const uint8_t* peer_point, uint8_t* point_out, uint8_t* client_tag_out);
int auth_v1_rekey_confirm(int32_t id, const uint8_t* peer_point, const uint8_t* client_tag,
                          uint8_t* server_tag_out);
int auth_v1_rekey_finish(int32_t id, const uint8_t* server_tag);
// State 3 to 4: 1, 0 (no context, not state 3) or the derivation's code (state stays 3).
int auth_v1_finalize(int32_t id);
int auth_v1_derive_link_key(auth_ctx* ctx);
// PBKDF2-HMAC-SHA256, 32-byte password, 1000 iterations, 32 bytes out: 1 or -11.
int auth_v1_pbkdf2(const uint8_t* password, const uint8_t* salt, uint32_t salt_len, uint8_t* out);

// The tags, 32 bytes each into out: 1; -1 no memory; -7 SHA-256; -8 HMAC.
int auth_v1_client_confirm_tag(const auth_ctx* ctx, uint8_t* out);
int auth_v1_server_confirm_tag(const auth_ctx* ctx, uint8_t* out);
int auth_v1_client_resume_tag(const auth_ctx* ctx, uint8_t* out);
int auth_v1_server_resume_tag(const auth_ctx* ctx, uint8_t* out);
int auth_v1_client_rekey_tag(const auth_ctx* ctx, uint8_t* out);
int auth_v1_server_rekey_tag(const auth_ctx* ctx, uint8_t* out);
// Constant-time equality of two 32-byte tags: 1 when equal.
int auth_v1_tags_equal(const uint8_t* a, const uint8_t* b);
// One of the six tags checked against the received 32 bytes: 1, the tag's failure, or
// ST_TAG_MISMATCH; the computed tag is wiped and a failure logged.
inline int auth_v1_check_tag(int (*tag_fn)(const auth_ctx*, uint8_t*), const auth_ctx* ctx,
                             const uint8_t* received) {
    return tag_check(tag_fn, ctx, received, AUTH_V1_TAG_SIZE, ST_TAG_MISMATCH);
}

// Destroys every context of the list (tests and fuzz targets start each case empty).
void auth_v1_clear_for_testing();
