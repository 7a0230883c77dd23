// securechannel: re-authentication of an established first-generation pairing, in the form the
// server chooses: a nonce exchange proving both sides still hold the link key (back to state
// 4), or a re-key: new key pairs and a new shared secret proven under the old link key (state
// 3; the export then derives the new link key). Each step takes the form from the type byte of
// the message it receives; the pairing does not remember it.
#include <cstring>

#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/ec_agree.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/pair_v1/pair_v1.h"
#include "protocols/pair_v1/pair_v1_pairing.h"

namespace {

constexpr uint32_t kBodyAt = PAIR_V1_HEADER;
constexpr uint32_t kNonceTagAt = kBodyAt + AUTH_V1_NONCE_SIZE;  // nonce reply: bytes 19..50
constexpr uint32_t kPointTagAt = kBodyAt + AUTH_P256_POINT;     // re-key reply: bytes 68..99

using tag_fn = int (*)(const auth_ctx*, uint8_t*);

// Writes the frame and a tag made by `make` behind `body_len` bytes of body already in place.
// The tag's failure code is returned and `log_code` logged.
int32_t put_tagged(auth_ctx* pairing, uint8_t* out, pair_v1_frame frame, uint32_t tag_at, tag_fn make,
                   int log_code) {
    uint8_t tag[AUTH_V1_TAG_SIZE];
    const int result = make(pairing, tag);
    if (result == 1) {
        pair_v1_frame_put(out, frame);
        std::memcpy(out + tag_at, tag, sizeof tag);
    } else {
        TVK_ERROR(log_code);
    }
    secure_wipe(tag, sizeof tag);
    return result;
}

// 1, -6 on a mismatch, or the tag's own failure code (`log_code` logged).
int32_t check_tag(const auth_ctx* pairing, tag_fn make, const uint8_t* received, int log_code) {
    uint8_t expected[AUTH_V1_TAG_SIZE];
    int32_t result = make(pairing, expected);
    if (result != 1) {
        TVK_ERROR(log_code);
    } else if (auth_v1_tags_equal(expected, received) != 1) {
        result = ST_TAG_MISMATCH;
        TVK_ERROR(result);
    }
    secure_wipe(expected, sizeof expected);
    return result;
}

int32_t agree(auth_ctx* pairing, const uint8_t* msg) {
    if (ecdh_shared_secret_b(pairing, msg + kBodyAt, AUTH_P256_POINT) != 1) {
        TVK_ERROR(ST_AGREE_FAILED);
        return ST_AGREE_FAILED;
    }
    return 1;
}

int32_t new_key_pair(auth_ctx* pairing) {
    if (ec_p256_generate(pairing) != 1) {
        TVK_ERROR(ST_KEYGEN_FAILED);
        return ST_KEYGEN_FAILED;
    }
    if (pairing->own_pub_len != AUTH_P256_POINT) {
        TVK_ERROR(0);
        return 0;
    }
    return 1;
}

// Server, 0x100 kind 0: Na.
int32_t pair_v1_reauth_nonce_msg(auth_ctx* pairing, uint8_t* out) {
    if (rand_bytes(AUTH_V1_NONCE_SIZE, pairing->nonce_a) != 1) {
        TVK_ERROR(ST_NO_RANDOM);
        return ST_NO_RANDOM;
    }
    pair_v1_frame_put(out, PAIR_V1_NONCE);
    std::memcpy(out + kBodyAt, pairing->nonce_a, AUTH_V1_NONCE_SIZE);
    return 1;
}

// Server, 0x100 other kinds: a new key pair replaces the old one; its point.
int32_t pair_v1_reauth_rekey_msg(auth_ctx* pairing, uint8_t* out) {
    const int32_t result = new_key_pair(pairing);
    if (result != 1) return result;
    pair_v1_frame_put(out, PAIR_V1_REKEY);
    std::memcpy(out + kBodyAt, pairing->own_pub, AUTH_P256_POINT);
    return 1;
}

// Client, 0x110 type 3: keeps Na, draws Nb, proves the link key over both.
int32_t pair_v1_reauth_nonce_reply(auth_ctx* pairing, const uint8_t* in, uint8_t* out) {
    if (in[2] != PAIR_V1_NONCE.length) {
        TVK_ERROR(0);
        return 0;
    }
    std::memcpy(pairing->nonce_a, in + kBodyAt, AUTH_V1_NONCE_SIZE);
    if (rand_bytes(AUTH_V1_NONCE_SIZE, pairing->nonce_b) != 1) {
        TVK_ERROR(ST_NO_RANDOM);
        return ST_NO_RANDOM;
    }
    std::memcpy(out + kBodyAt, pairing->nonce_b, AUTH_V1_NONCE_SIZE);
    return put_tagged(pairing, out, PAIR_V1_NONCE_REPLY, kNonceTagAt, pair_v1_client_reauth_tag,
                      ST_CLIENT_RESUME_TAG_FAILED);
}

// Client, 0x110 type 131: a new key pair, the new Z with the server's new point, proven under
// the old link key.
int32_t pair_v1_reauth_rekey_reply(auth_ctx* pairing, const uint8_t* in, uint8_t* out) {
    if (in[2] != PAIR_V1_REKEY.length) {
        TVK_ERROR(0);
        return 0;
    }
    int32_t result = new_key_pair(pairing);
    if (result != 1) return result;
    if ((result = agree(pairing, in)) != 1) return result;
    std::memcpy(out + kBodyAt, pairing->own_pub, AUTH_P256_POINT);
    return put_tagged(pairing, out, PAIR_V1_REKEY_REPLY, kPointTagAt, pair_v1_client_rekey_tag,
                      ST_CLIENT_REKEY_TAG_FAILED);
}

// Server, 0x120 type 4: back to established with the same link key.
int32_t pair_v1_reauth_nonce_confirm(auth_ctx* pairing, const uint8_t* in, uint8_t* out) {
    if (in[2] != PAIR_V1_NONCE_REPLY.length) {
        TVK_ERROR(0);
        return 0;
    }
    std::memcpy(pairing->nonce_b, in + kBodyAt, AUTH_V1_NONCE_SIZE);
    int32_t result = check_tag(pairing, pair_v1_client_reauth_tag, in + kNonceTagAt, ST_CLIENT_RESUME_TAG_FAILED);
    if (result != 1) return result;
    result = put_tagged(pairing, out, PAIR_V1_NONCE_CONFIRM, kBodyAt, pair_v1_server_reauth_tag,
                        ST_SERVER_RESUME_TAG_FAILED);
    if (result == 1) pairing->state = AUTH_STATE_ESTABLISHED;
    return result;
}

// Server, 0x120 type 132: the new Z with the key pair of its start; confirmed, not yet
// established (the export derives the new link key).
int32_t pair_v1_reauth_rekey_confirm(auth_ctx* pairing, const uint8_t* in, uint8_t* out) {
    if (in[2] != PAIR_V1_REKEY_REPLY.length) {
        TVK_ERROR(0);
        return 0;
    }
    int32_t result = agree(pairing, in);
    if (result != 1) return result;
    result = check_tag(pairing, pair_v1_client_rekey_tag, in + kPointTagAt, ST_CLIENT_REKEY_TAG_FAILED);
    if (result != 1) return result;
    result = put_tagged(pairing, out, PAIR_V1_REKEY_CONFIRM, kBodyAt, pair_v1_server_rekey_tag,
                        ST_SERVER_REKEY_TAG_FAILED);
    if (result == 1) pairing->state = AUTH_STATE_CONFIRMED;
    return result;
}

}  // namespace

int pair_v1_client_reauth_tag(const auth_ctx* pairing, uint8_t* out) {
    return auth_v1_client_resume_tag(pairing, out);
}

int pair_v1_server_reauth_tag(const auth_ctx* pairing, uint8_t* out) {
    return auth_v1_server_resume_tag(pairing, out);
}

int pair_v1_client_rekey_tag(const auth_ctx* pairing, uint8_t* out) {
    return auth_v1_client_rekey_tag(pairing, out);
}

int pair_v1_server_rekey_tag(const auth_ctx* pairing, uint8_t* out) {
    return auth_v1_server_rekey_tag(pairing, out);
}

int32_t pair_v1_reauth_start(int32_t id, uint8_t* out, uint32_t kind) {
    int32_t result = 0;
    auth_ctx* pairing = pair_v1_in(id, AUTH_ROLE_SERVER, AUTH_STATE_ESTABLISHED, &result);
    if (pairing == nullptr) return result;
    result = kind == 0 ? pair_v1_reauth_nonce_msg(pairing, out) : pair_v1_reauth_rekey_msg(pairing, out);
    if (result != 1) {
        TVK_ERROR(kind == 0 ? ST_NONCE_START_FAILED : ST_REKEY_START_FAILED);
        return result;
    }
    pairing->state = AUTH_STATE_REAUTH_PENDING;
    return 1;
}

int32_t pair_v1_reauth_respond(int32_t id, const uint8_t* in, uint8_t* out, uint32_t* rekey_flag) {
    // The flag is written first, so that it never reads as a re-key from an earlier command.
    *rekey_flag = 0;
    if (in[0] != PAIR_V1_VERSION || (in[1] != PAIR_V1_NONCE.type && in[1] != PAIR_V1_REKEY.type)) {
        TVK_ERROR(0);
        return 0;
    }
    int32_t result = 0;
    auth_ctx* pairing = pair_v1_in(id, AUTH_ROLE_CLIENT, AUTH_STATE_ESTABLISHED, &result);
    if (pairing == nullptr) return result;
    if (in[1] == PAIR_V1_REKEY.type) {
        *rekey_flag = 1;
        result = pair_v1_reauth_rekey_reply(pairing, in, out);
    } else {
        result = pair_v1_reauth_nonce_reply(pairing, in, out);
    }
    if (result != 1) {
        TVK_ERROR(ST_NONCE_START_FAILED);
        return result;
    }
    pairing->state = AUTH_STATE_REAUTH_PENDING;
    return 1;
}

// A failure leaves state 5: the server may still receive a corrected reply.
int32_t pair_v1_reauth_confirm(int32_t id, const uint8_t* in, uint8_t* out) {
    if (in[0] != PAIR_V1_VERSION || (in[1] != PAIR_V1_NONCE_REPLY.type && in[1] != PAIR_V1_REKEY_REPLY.type)) {
        TVK_ERROR(0);
        return 0;
    }
    int32_t result = 0;
    auth_ctx* pairing = pair_v1_in(id, AUTH_ROLE_SERVER, AUTH_STATE_REAUTH_PENDING, &result);
    if (pairing == nullptr) return result;
    if (in[1] == PAIR_V1_REKEY_REPLY.type) {
        result = pair_v1_reauth_rekey_confirm(pairing, in, out);
        if (result != 1) TVK_ERROR(ST_REKEY_CONFIRM_FAILED);
    } else {
        result = pair_v1_reauth_nonce_confirm(pairing, in, out);
        if (result != 1) TVK_ERROR(ST_NONCE_CONFIRM_FAILED);
    }
    return result;
}

int32_t pair_v1_reauth_finish(int32_t id, const uint8_t* in) {
    const bool nonce = pair_v1_frame_is(in, PAIR_V1_NONCE_CONFIRM) == 1;
    if (!nonce && pair_v1_frame_is(in, PAIR_V1_REKEY_CONFIRM) != 1) {
        TVK_ERROR(0);
        return 0;
    }
    int32_t result = 0;
    auth_ctx* pairing = pair_v1_in(id, AUTH_ROLE_CLIENT, AUTH_STATE_REAUTH_PENDING, &result);
    if (pairing == nullptr) return result;
    if (nonce) {
        result = check_tag(pairing, pair_v1_server_reauth_tag, in + kBodyAt, ST_SERVER_RESUME_TAG_FAILED);
        if (result == 1) pairing->state = AUTH_STATE_ESTABLISHED;
    } else {
        result = check_tag(pairing, pair_v1_server_rekey_tag, in + kBodyAt, ST_SERVER_REKEY_TAG_FAILED);
        if (result == 1) pairing->state = AUTH_STATE_CONFIRMED;
    }
    return result;
}
