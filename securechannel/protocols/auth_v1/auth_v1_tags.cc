// securechannel: the six first-generation tags (handshake confirmation, resume, rekey). Each
// input is assembled in a heap buffer that is wiped before it is freed, as is every
// intermediate key: they hold the shared secret or the link key.
#include <tee_internal_api.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/tag_builder.h"

namespace {

// Builds the six tags by listing pieces of a context and passing them to the shared tag builder.
// The confirmation and rekey tags go through tag_keyed with one list for the key and one for the
// data; the resume tags use the link key directly with tag_hmac. A client tag and its server
// counterpart list their data in opposite order, so one cannot stand in for the other.
constexpr uint32_t kP256Secret = 32;

tag_piece ids(const auth_ctx* c) {
    return {c->server_identity, auth_identity_len(c->server_identity)};
}
tag_piece idc(const auth_ctx* c) {
    return {c->client_identity, auth_identity_len(c->client_identity)};
}
// A P-256 agreement yields 32 bytes, the size of one coordinate.
tag_piece z(const auth_ctx* c) {
    return {c->shared_secret, kP256Secret};
}
tag_piece lk(const auth_ctx* c) {
    return {c->key_block + AUTH_KB_SALT_SIZE, AUTH_LINK_KEY_SIZE};
}
// Reads the first two bytes of the field that na() reads as a 16-byte nonce, so the handshake tags
// must be computed before a resume overwrites it.
tag_piece ts(const auth_ctx* c) {
    return {c->nonce_a, AUTH_V1_SHORT_TAG_SIZE};
}
tag_piece tc(const auth_ctx* c) {
    return {c->nonce_b, AUTH_V1_SHORT_TAG_SIZE};
}
tag_piece na(const auth_ctx* c) {
    return {c->nonce_a, AUTH_V1_NONCE_SIZE};
}
tag_piece nb(const auth_ctx* c) {
    return {c->nonce_b, AUTH_V1_NONCE_SIZE};
}

}  // namespace

int auth_v1_client_confirm_tag(const auth_ctx* c, uint8_t* out) {
    const tag_piece key[] = {z(c), {c->salt_a, AUTH_V1_SALT_SIZE}, ids(c), idc(c)};
    const tag_piece data[] = {ts(c), tc(c), ids(c), idc(c)};
    return tag_keyed(TAG_SHA256, key, 4, data, 4, out);
}

int auth_v1_server_confirm_tag(const auth_ctx* c, uint8_t* out) {
    const tag_piece key[] = {z(c), {c->salt_b, AUTH_V1_SALT_SIZE}, ids(c), idc(c)};
    const tag_piece data[] = {tc(c), ts(c), idc(c), ids(c)};
    return tag_keyed(TAG_SHA256, key, 4, data, 4, out);
}

// nonce_a is the nonce of the side that started the resume. The responding side sends this tag,
// whatever role its context has.
int auth_v1_client_resume_tag(const auth_ctx* c, uint8_t* out) {
    const tag_piece data[] = {na(c), nb(c), ids(c), idc(c)};
    return tag_hmac(TAG_SHA256, c->key_block + AUTH_KB_SALT_SIZE, data, 4, out);
}

int auth_v1_server_resume_tag(const auth_ctx* c, uint8_t* out) {
    const tag_piece data[] = {nb(c), na(c), idc(c), ids(c)};
    return tag_hmac(TAG_SHA256, c->key_block + AUTH_KB_SALT_SIZE, data, 4, out);
}

// Proves the new shared secret under the old link key, so it must be computed before
// auth_v1_finalize replaces that key.
int auth_v1_client_rekey_tag(const auth_ctx* c, uint8_t* out) {
    const tag_piece key[] = {lk(c), ids(c), idc(c)};
    const tag_piece data[] = {z(c), ids(c), idc(c)};
    return tag_keyed(TAG_SHA256, key, 3, data, 3, out);
}

int auth_v1_server_rekey_tag(const auth_ctx* c, uint8_t* out) {
    const tag_piece key[] = {lk(c), idc(c), ids(c)};
    const tag_piece data[] = {z(c), idc(c), ids(c)};
    return tag_keyed(TAG_SHA256, key, 3, data, 3, out);
}
