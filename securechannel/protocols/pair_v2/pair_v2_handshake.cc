// securechannel: the second-generation pairing handshake: client commitment (0x240), server
// key (0x250), client key and tag (0x260), server tag (0x270), client finish (0x280). The
// confirmation tags are the context family's; the client tag always takes the 16 bytes of
// salt_a, which pairings never write, so the companion device mixes in 16 zero bytes.
#include <openssl/crypto.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"
#include "core/crypto/ec_agree.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/pair_v2/pair_v2.h"
#include "protocols/pair_v2/pair_v2_list.h"
#include "protocols/pair_v2/pair_v2_msg.h"

namespace {

constexpr uint8_t kWithSalt = 1;
constexpr uint32_t kDigestSize = 64;

int32_t fail(int32_t code) {
    TVK_ERROR(code);
    return code;
}

// A header that is not the expected one: a malformed message, refused with 0.
int32_t malformed() {
    return fail(0);
}

// Agreement with the peer point at bytes 3..135 of a message; Z and peer_pub are replaced.
int32_t agree(auth_ctx* ctx, const uint8_t* msg) {
    return ecdh_shared_secret_b(ctx, msg + PAIR_V2_POINT_AT, AUTH_POINT_MAX) == 1 ? 1 : fail(ST_AGREE_FAILED);
}

// Compares a tag this side computes with the received one. -5 when it cannot be computed.
int32_t check_tag(int computed, uint8_t* tag, const uint8_t* received) {
    int32_t result = computed == 1 ? 1 : ST_TAG_FAILED;
    if (result == 1 && CRYPTO_memcmp(tag, received, AUTH_TAG_SIZE) != 0) result = ST_TAG_MISMATCH;
    secure_wipe(tag, AUTH_TAG_SIZE);
    return result == 1 ? 1 : fail(result);
}

}  // namespace

// 0x240: {2, 6, 67} and SHA-512 of the own point. The state stays 1, so it may be repeated.
int32_t pair_v2_client_commit(int32_t id, uint8_t* out) {
    int32_t refused = 0;
    auth_ctx* ctx = pair_v2_in(id, AUTH_ROLE_CLIENT, AUTH_STATE_CREATED, &refused);
    if (ctx == nullptr) return refused;
    if (ctx->own_pub == nullptr) return fail(0);
    uint8_t digest[kDigestSize];
    if (crypt_sha512(ctx->own_pub, AUTH_POINT_MAX, digest) != 1) return fail(ST_SHA512_FAILED);
    pair_v2_put_header(out, PAIR_V2_COMMIT, PAIR_V2_COMMIT_LEN);
    std::memcpy(out + PAIR_V2_TAG_AT, digest, sizeof digest);
    return 1;
}

// 0x250: keeps the commitment and answers {2, 0, 136} and the own point in the same field.
int32_t pair_v2_server_hello(int32_t id, uint8_t* inout) {
    int32_t refused = 0;
    auth_ctx* ctx = pair_v2_in(id, AUTH_ROLE_SERVER, AUTH_STATE_CREATED, &refused);
    if (ctx == nullptr) return refused;
    if (pair_v2_header_is(inout, PAIR_V2_COMMIT, PAIR_V2_COMMIT_LEN) != 1) return malformed();
    if (ctx->own_pub == nullptr) return fail(0);
    std::memcpy(ctx->commitment, inout + PAIR_V2_TAG_AT, sizeof ctx->commitment);
    std::memset(inout, 0, PAIR_V2_SERVER_KEY_LEN);
    pair_v2_put_header(inout, PAIR_V2_SERVER_KEY, PAIR_V2_SERVER_KEY_LEN);
    std::memcpy(inout + PAIR_V2_POINT_AT, ctx->own_pub, AUTH_POINT_MAX);
    ctx->state = AUTH_STATE_KEYS_EXCHANGED;
    return 1;
}

// 0x260: agrees with the server point, answers {2, 1, 200}, the own point and the client tag.
int32_t pair_v2_client_respond(int32_t id, const uint8_t* in, uint8_t* out) {
    if (pair_v2_header_is(in, PAIR_V2_SERVER_KEY, PAIR_V2_SERVER_KEY_LEN) != 1) return malformed();
    int32_t refused = 0;
    auth_ctx* ctx = pair_v2_in(id, AUTH_ROLE_CLIENT, AUTH_STATE_CREATED, &refused);
    if (ctx == nullptr) return refused;
    if (ctx->own_pub == nullptr) return fail(0);
    if (agree(ctx, in) != 1) return ST_AGREE_FAILED;
    pair_v2_put_header(out, PAIR_V2_CLIENT_KEY, PAIR_V2_CLIENT_KEY_LEN);
    std::memcpy(out + PAIR_V2_POINT_AT, ctx->own_pub, AUTH_POINT_MAX);
    if (auth_v2_client_confirm_tag(ctx, kWithSalt, out + PAIR_V2_POINT_TAG_AT) != 1) return fail(ST_TAG_FAILED);
    ctx->state = AUTH_STATE_KEYS_EXCHANGED;
    return 1;
}

// 0x270: the client point must hash to the commitment and its tag must match; answers
// {2, 2, 67} and the server tag.
int32_t pair_v2_server_finish(int32_t id, const uint8_t* in, uint8_t* out) {
    if (pair_v2_header_is(in, PAIR_V2_CLIENT_KEY, PAIR_V2_CLIENT_KEY_LEN) != 1) return malformed();
    int32_t refused = 0;
    auth_ctx* ctx = pair_v2_in(id, AUTH_ROLE_SERVER, AUTH_STATE_KEYS_EXCHANGED, &refused);
    if (ctx == nullptr) return refused;
    uint8_t digest[kDigestSize];
    if (crypt_sha512(in + PAIR_V2_POINT_AT, AUTH_POINT_MAX, digest) != 1) return fail(ST_SHA512_FAILED);
    if (CRYPTO_memcmp(digest, ctx->commitment, sizeof digest) != 0) return fail(ST_SHA512_FAILED);
    if (agree(ctx, in) != 1) return ST_AGREE_FAILED;
    uint8_t tag[AUTH_TAG_SIZE];
    const int32_t checked = check_tag(auth_v2_client_confirm_tag(ctx, kWithSalt, tag), tag, in + PAIR_V2_POINT_TAG_AT);
    if (checked != 1) return checked;
    if (auth_v2_server_confirm_tag(ctx, out + PAIR_V2_TAG_AT) != 1) return fail(ST_TAG_FAILED);
    pair_v2_put_header(out, PAIR_V2_SERVER_TAG, PAIR_V2_SERVER_TAG_LEN);
    ctx->state = AUTH_STATE_CONFIRMED;
    return 1;
}

// 0x280: the server tag must match.
int32_t pair_v2_client_finish(int32_t id, const uint8_t* in) {
    if (pair_v2_header_is(in, PAIR_V2_SERVER_TAG, PAIR_V2_SERVER_TAG_LEN) != 1) return malformed();
    int32_t refused = 0;
    auth_ctx* ctx = pair_v2_in(id, AUTH_ROLE_CLIENT, AUTH_STATE_KEYS_EXCHANGED, &refused);
    if (ctx == nullptr) return refused;
    uint8_t tag[AUTH_TAG_SIZE];
    const int32_t checked = check_tag(auth_v2_server_confirm_tag(ctx, tag), tag, in + PAIR_V2_TAG_AT);
    if (checked != 1) return checked;
    ctx->state = AUTH_STATE_CONFIRMED;
    return 1;
}
