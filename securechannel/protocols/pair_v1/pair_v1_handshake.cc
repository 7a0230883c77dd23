// securechannel: the framed three-message handshake of a first-generation pairing. The server
// sends its point and short tag, the client answers with its point, short tag and confirmation
// tag, the server confirms with its own tag; the computations are those of the
// first-generation contexts, over the pairing's fields.
#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/ec_agree.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/pair_v1/pair_v1.h"
#include "protocols/pair_v1/pair_v1_pairing.h"

namespace {

constexpr uint32_t kPointAt = PAIR_V1_HEADER;                   // bytes 3..67
constexpr uint32_t kShortTagAt = kPointAt + AUTH_P256_POINT;    // bytes 68..69
constexpr uint32_t kClientTagAt = kShortTagAt + AUTH_V1_SHORT_TAG_SIZE;  // bytes 70..101

// Agreement of the own key with the peer's point in the message: Z and the peer point are kept.
int32_t agree(auth_ctx* pairing, const uint8_t* msg) {
    if (ecdh_shared_secret_b(pairing, msg + kPointAt, AUTH_P256_POINT) != 1) {
        TVK_ERROR(ST_AGREE_FAILED);
        return ST_AGREE_FAILED;
    }
    return 1;
}

// Computes a tag with `make` and compares it with the received one: 1, -5 or -6.
int32_t check_tag(const auth_ctx* pairing, int (*make)(const auth_ctx*, uint8_t*), const uint8_t* received) {
    uint8_t expected[AUTH_V1_TAG_SIZE];
    int32_t result = make(pairing, expected) == 1 ? 1 : ST_TAG_FAILED;
    if (result == 1 && auth_v1_tags_equal(expected, received) != 1) result = ST_TAG_MISMATCH;
    secure_wipe(expected, sizeof expected);
    if (result != 1) TVK_ERROR(result);
    return result;
}

}  // namespace

int pair_v1_client_confirm_tag(const auth_ctx* pairing, uint8_t* out) {
    return auth_v1_client_confirm_tag(pairing, out);
}

int pair_v1_server_confirm_tag(const auth_ctx* pairing, uint8_t* out) {
    return auth_v1_server_confirm_tag(pairing, out);
}

int32_t pair_v1_server_hello(int32_t id, uint8_t* out) {
    int32_t result = 0;
    auth_ctx* pairing = pair_v1_in(id, AUTH_ROLE_SERVER, AUTH_STATE_CREATED, &result);
    if (pairing == nullptr) return result;
    if (pairing->own_pub_len != AUTH_P256_POINT) {
        TVK_ERROR(0);
        return 0;
    }
    pair_v1_frame_put(out, PAIR_V1_SERVER_KEY);
    std::memcpy(out + kPointAt, pairing->own_pub, AUTH_P256_POINT);
    std::memcpy(out + kShortTagAt, pairing->nonce_a, AUTH_V1_SHORT_TAG_SIZE);
    pairing->state = AUTH_STATE_KEYS_EXCHANGED;
    return 1;
}

int32_t pair_v1_client_respond(int32_t id, const uint8_t* in, uint8_t* out) {
    if (pair_v1_frame_is(in, PAIR_V1_SERVER_KEY) != 1) {
        TVK_ERROR(0);
        return 0;
    }
    int32_t result = 0;
    auth_ctx* pairing = pair_v1_in(id, AUTH_ROLE_CLIENT, AUTH_STATE_CREATED, &result);
    if (pairing == nullptr) return result;
    if (pairing->own_pub_len != AUTH_P256_POINT) {
        TVK_ERROR(0);
        return 0;
    }
    // Ts is the one the client was given with its parameters, not the message's.
    if ((result = agree(pairing, in)) != 1) return result;
    uint8_t tag[AUTH_V1_TAG_SIZE];
    if (pair_v1_client_confirm_tag(pairing, tag) != 1) {
        secure_wipe(tag, sizeof tag);
        TVK_ERROR(ST_TAG_FAILED);
        return ST_TAG_FAILED;
    }
    pair_v1_frame_put(out, PAIR_V1_CLIENT_KEY);
    std::memcpy(out + kPointAt, pairing->own_pub, AUTH_P256_POINT);
    std::memcpy(out + kShortTagAt, pairing->nonce_b, AUTH_V1_SHORT_TAG_SIZE);
    std::memcpy(out + kClientTagAt, tag, sizeof tag);
    secure_wipe(tag, sizeof tag);
    pairing->state = AUTH_STATE_KEYS_EXCHANGED;
    return 1;
}

int32_t pair_v1_server_finish(int32_t id, const uint8_t* in, uint8_t* out) {
    if (pair_v1_frame_is(in, PAIR_V1_CLIENT_KEY) != 1) {
        TVK_ERROR(0);
        return 0;
    }
    int32_t result = 0;
    auth_ctx* pairing = pair_v1_in(id, AUTH_ROLE_SERVER, AUTH_STATE_KEYS_EXCHANGED, &result);
    if (pairing == nullptr) return result;
    if ((result = agree(pairing, in)) != 1) return result;
    if ((result = check_tag(pairing, pair_v1_client_confirm_tag, in + kClientTagAt)) != 1) return result;
    uint8_t tag[AUTH_V1_TAG_SIZE];
    if (pair_v1_server_confirm_tag(pairing, tag) != 1) {
        secure_wipe(tag, sizeof tag);
        TVK_ERROR(ST_TAG_FAILED);
        return ST_TAG_FAILED;
    }
    pair_v1_frame_put(out, PAIR_V1_SERVER_TAG);
    std::memcpy(out + PAIR_V1_HEADER, tag, sizeof tag);
    secure_wipe(tag, sizeof tag);
    pairing->state = AUTH_STATE_CONFIRMED;
    return 1;
}

int32_t pair_v1_client_finish(int32_t id, const uint8_t* in) {
    if (pair_v1_frame_is(in, PAIR_V1_SERVER_TAG) != 1) {
        TVK_ERROR(0);
        return 0;
    }
    int32_t result = 0;
    auth_ctx* pairing = pair_v1_in(id, AUTH_ROLE_CLIENT, AUTH_STATE_KEYS_EXCHANGED, &result);
    if (pairing == nullptr) return result;
    if ((result = check_tag(pairing, pair_v1_server_confirm_tag, in + PAIR_V1_HEADER)) != 1) return result;
    pairing->state = AUTH_STATE_CONFIRMED;
    return 1;
}
