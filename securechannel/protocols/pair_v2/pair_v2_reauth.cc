// securechannel: re-authentication of an established second-generation pairing. The server
// starts (0x310), the client answers (0x320), the server confirms (0x330), the client finishes
// (0x340). The nonce form (types 3, 4, 5) proves the link key over two fresh nonces and returns
// to state 4; the re-key form (types 131, 132, 133) agrees on a new Z under fresh key pairs,
// proves the old link key over it and leaves state 3, from which the export derives the new
// link key. The tags are the context family's resume and rekey tags.
//
// Beside the failing step's own record, a failure is also logged under a code of this family
// (-251 form step, -255 client tag, -256 server tag, -257 re-key reply, -258 nonce reply or
// server re-key tag); the result is the step's own code.
#include <openssl/crypto.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/ec_agree.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/pair_v2/pair_v2.h"
#include "protocols/pair_v2/pair_v2_list.h"
#include "protocols/pair_v2/pair_v2_msg.h"

namespace {

// The pairing's tags are the context family's: the nonce form's are its resume tags, the re-key
// form's its rekey tags.
inline int pair_v2_client_reauth_tag(const auth_ctx* ctx, uint8_t* out) {
    return auth_v2_client_resume_tag(ctx, out);
}
inline int pair_v2_server_reauth_tag(const auth_ctx* ctx, uint8_t* out) {
    return auth_v2_server_resume_tag(ctx, out);
}
inline int pair_v2_server_rekey_tag(const auth_ctx* ctx, uint8_t* out) {
    return auth_v2_server_rekey_tag(ctx, out);
}

constexpr uint32_t kFormNonce = 0;
constexpr uint32_t kFlagRekey = 1;

int32_t fail(int32_t code) {
    TVK_ERROR(code);
    return code;
}

// A failure of a tag step: the step's record and this family's, then the step's code.
int32_t tag_failed(int32_t code, int family) {
    TVK_ERROR(code);
    TVK_ERROR(family);
    return code;
}

// The received version and type must be one of the two forms'; everything else is malformed.
int header_is_one_of(const uint8_t* msg, uint8_t nonce_type, uint8_t rekey_type) {
    return msg[0] == PAIR_V2_VERSION && (msg[1] == nonce_type || msg[1] == rekey_type) ? 1 : 0;
}

int32_t agree(auth_ctx* ctx, const uint8_t* msg) {
    return ecdh_shared_secret_b(ctx, msg + PAIR_V2_POINT_AT, AUTH_POINT_MAX) == 1 ? 1 : fail(ST_AGREE_FAILED);
}

int equal_tags(const uint8_t* a, const uint8_t* b) {
    return CRYPTO_memcmp(a, b, AUTH_TAG_SIZE) == 0 ? 1 : 0;
}

// 0x310, type 3: a fresh Na.
int32_t pair_v2_reauth_nonce_msg(auth_ctx* ctx, uint8_t* out) {
    if (rand_bytes(AUTH_NONCE_SIZE, ctx->nonce_a) != 1) return tag_failed(ST_NO_RANDOM, ST_REKEY_START_FAILED);
    pair_v2_put_header(out, PAIR_V2_NONCE, PAIR_V2_NONCE_LEN);
    std::memcpy(out + PAIR_V2_NONCE_AT, ctx->nonce_a, AUTH_NONCE_SIZE);
    return 1;
}

// 0x310, type 131: a new own key pair, its point.
int32_t pair_v2_reauth_rekey_msg(auth_ctx* ctx, uint8_t* out) {
    if (ec_p521_generate(ctx) != 1) return tag_failed(ST_KEYGEN_FAILED, ST_REKEY_START_FAILED);
    pair_v2_put_header(out, PAIR_V2_REKEY, PAIR_V2_REKEY_LEN);
    std::memcpy(out + PAIR_V2_POINT_AT, ctx->own_pub, AUTH_POINT_MAX);
    return 1;
}

// 0x320, type 131: a new own key pair, agreement with the server's new point, the re-key reply.
int32_t pair_v2_reauth_rekey_reply(auth_ctx* ctx, const uint8_t* in, uint8_t* out) {
    if (ec_p521_generate(ctx) != 1) return fail(ST_KEYGEN_FAILED);
    if (agree(ctx, in) != 1) return ST_AGREE_FAILED;
    const int tagged = auth_v2_client_rekey_tag(ctx, out + PAIR_V2_POINT_TAG_AT);
    if (tagged != 1) return tag_failed(tagged, ST_CLIENT_REKEY_TAG_FAILED);
    pair_v2_put_header(out, PAIR_V2_REKEY_REPLY, PAIR_V2_REKEY_REPLY_LEN);
    std::memcpy(out + PAIR_V2_POINT_AT, ctx->own_pub, AUTH_POINT_MAX);
    return 1;
}

// 0x320, type 3: keeps Na, draws Nb, the nonce reply.
int32_t pair_v2_reauth_nonce_reply(auth_ctx* ctx, const uint8_t* in, uint8_t* out) {
    std::memcpy(ctx->nonce_a, in + PAIR_V2_NONCE_AT, AUTH_NONCE_SIZE);
    if (rand_bytes(AUTH_NONCE_SIZE, ctx->nonce_b) != 1) return fail(ST_NO_RANDOM);
    const int tagged = pair_v2_client_reauth_tag(ctx, out + PAIR_V2_NONCE_TAG_AT);
    if (tagged != 1) return tag_failed(tagged, ST_CLIENT_RESUME_TAG_FAILED);
    pair_v2_put_header(out, PAIR_V2_NONCE_REPLY, PAIR_V2_NONCE_REPLY_LEN);
    std::memcpy(out + PAIR_V2_NONCE_AT, ctx->nonce_b, AUTH_NONCE_SIZE);
    return 1;
}

// 0x330, type 132: agreement of the own (new) key with the client's new point; its re-key tag
// must match. The new Z stays even when the tag does not.
int32_t pair_v2_reauth_rekey_confirm(auth_ctx* ctx, const uint8_t* in, uint8_t* out) {
    if (agree(ctx, in) != 1) return ST_AGREE_FAILED;
    uint8_t tag[AUTH_TAG_SIZE];
    int tagged = auth_v2_client_rekey_tag(ctx, tag);
    const int matched = tagged == 1 ? equal_tags(tag, in + PAIR_V2_POINT_TAG_AT) : 0;
    secure_wipe(tag, sizeof tag);
    if (tagged != 1) return tag_failed(tagged, ST_CLIENT_RESUME_TAG_FAILED);
    if (matched != 1) return fail(ST_TAG_MISMATCH);
    tagged = pair_v2_server_rekey_tag(ctx, out + PAIR_V2_TAG_AT);
    if (tagged != 1) return tag_failed(tagged, ST_SERVER_RESUME_TAG_FAILED);
    pair_v2_put_header(out, PAIR_V2_REKEY_CONFIRM, PAIR_V2_CONFIRM_LEN);
    ctx->state = AUTH_STATE_CONFIRMED;
    return 1;
}

// 0x330, type 4: keeps Nb; the client nonce tag must match.
int32_t pair_v2_reauth_nonce_confirm(auth_ctx* ctx, const uint8_t* in, uint8_t* out) {
    std::memcpy(ctx->nonce_b, in + PAIR_V2_NONCE_AT, AUTH_NONCE_SIZE);
    uint8_t tag[AUTH_TAG_SIZE];
    int tagged = pair_v2_client_reauth_tag(ctx, tag);
    const int matched = tagged == 1 ? equal_tags(tag, in + PAIR_V2_NONCE_TAG_AT) : 0;
    secure_wipe(tag, sizeof tag);
    if (tagged != 1) return fail(tagged);
    if (matched != 1) return fail(ST_TAG_MISMATCH);
    tagged = pair_v2_server_reauth_tag(ctx, out + PAIR_V2_TAG_AT);
    if (tagged != 1) return tag_failed(tagged, ST_SERVER_RESUME_TAG_FAILED);
    pair_v2_put_header(out, PAIR_V2_NONCE_CONFIRM, PAIR_V2_CONFIRM_LEN);
    ctx->state = AUTH_STATE_ESTABLISHED;
    return 1;
}

}  // namespace

// 0x310: form 0 sends a fresh Na ({2, 3, 35}); any other form a new own point ({2, 131, 136}).
// A pairing restored from a blob has no key pair; the re-key form makes the one it lacks.
int32_t pair_v2_reauth_start(int32_t id, uint8_t* out, uint32_t form) {
    int32_t refused = 0;
    auth_ctx* ctx = pair_v2_in(id, AUTH_ROLE_SERVER, AUTH_STATE_ESTABLISHED, &refused);
    if (ctx == nullptr) return refused;
    const int32_t result =
        form == kFormNonce ? pair_v2_reauth_nonce_msg(ctx, out) : pair_v2_reauth_rekey_msg(ctx, out);
    if (result != 1) return result;
    ctx->state = AUTH_STATE_REAUTH_PENDING;
    return 1;
}

// 0x320: answers either form; *form_out is 1 for a re-key message, else 0.
int32_t pair_v2_reauth_respond(int32_t id, const uint8_t* in, uint8_t* out, uint32_t* form_out) {
    *form_out = 0;
    if (header_is_one_of(in, PAIR_V2_NONCE, PAIR_V2_REKEY) != 1) return fail(0);
    int32_t refused = 0;
    auth_ctx* ctx = pair_v2_in(id, AUTH_ROLE_CLIENT, AUTH_STATE_ESTABLISHED, &refused);
    if (ctx == nullptr) return refused;
    int32_t result;
    if (in[1] == PAIR_V2_REKEY) {
        *form_out = kFlagRekey;
        if (in[2] != PAIR_V2_REKEY_LEN) return fail(0);
        result = pair_v2_reauth_rekey_reply(ctx, in, out);
    } else {
        if (in[2] != PAIR_V2_NONCE_LEN) return fail(0);
        result = pair_v2_reauth_nonce_reply(ctx, in, out);
    }
    if (result != 1) {
        TVK_ERROR(ST_REKEY_START_FAILED);
        return result;
    }
    ctx->state = AUTH_STATE_REAUTH_PENDING;
    return 1;
}

// 0x330: takes either reply in state 5, whichever form it started; a failure leaves state 5.
int32_t pair_v2_reauth_confirm(int32_t id, const uint8_t* in, uint8_t* out) {
    if (header_is_one_of(in, PAIR_V2_NONCE_REPLY, PAIR_V2_REKEY_REPLY) != 1) return fail(0);
    int32_t refused = 0;
    auth_ctx* ctx = pair_v2_in(id, AUTH_ROLE_SERVER, AUTH_STATE_REAUTH_PENDING, &refused);
    if (ctx == nullptr) return refused;
    if (in[1] == PAIR_V2_REKEY_REPLY) {
        if (in[2] != PAIR_V2_REKEY_REPLY_LEN) return fail(0);
        const int32_t result = pair_v2_reauth_rekey_confirm(ctx, in, out);
        if (result != 1) TVK_ERROR(ST_CLIENT_REKEY_TAG_FAILED);
        return result;
    }
    if (in[2] != PAIR_V2_NONCE_REPLY_LEN) return fail(0);
    const int32_t result = pair_v2_reauth_nonce_confirm(ctx, in, out);
    if (result != 1) TVK_ERROR(ST_SERVER_REKEY_TAG_FAILED);
    return result;
}

// 0x340: the server tag of either form must match; 4 after the nonce form, 3 after the re-key
// form. A mismatch leaves state 5, so a correct confirm may still follow.
int32_t pair_v2_reauth_finish(int32_t id, const uint8_t* in) {
    if (in[0] != PAIR_V2_VERSION || (in[1] != PAIR_V2_NONCE_CONFIRM && in[1] != PAIR_V2_REKEY_CONFIRM) ||
        in[2] != PAIR_V2_CONFIRM_LEN) {
        return fail(0);
    }
    int32_t refused = 0;
    auth_ctx* ctx = pair_v2_in(id, AUTH_ROLE_CLIENT, AUTH_STATE_REAUTH_PENDING, &refused);
    if (ctx == nullptr) return refused;
    const bool rekey = in[1] == PAIR_V2_REKEY_CONFIRM;
    uint8_t tag[AUTH_TAG_SIZE];
    const int tagged = rekey ? pair_v2_server_rekey_tag(ctx, tag) : pair_v2_server_reauth_tag(ctx, tag);
    if (tagged != 1) {
        secure_wipe(tag, sizeof tag);
        return tag_failed(tagged, rekey ? ST_SERVER_REKEY_TAG_FAILED : ST_SERVER_RESUME_TAG_FAILED);
    }
    const int matched = equal_tags(tag, in + PAIR_V2_TAG_AT);
    secure_wipe(tag, sizeof tag);
    if (matched != 1) return fail(ST_TAG_MISMATCH);
    ctx->state = rekey ? AUTH_STATE_CONFIRMED : AUTH_STATE_ESTABLISHED;
    return 1;
}
