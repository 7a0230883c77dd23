// securechannel: the short tags and salts of a first-generation pairing. No message carries
// the peer's salt, and the receiving side does not take the peer's short tag from the message
// either: each side's client hands both over with these commands.
#include <cstring>

#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/ctx_list.h"
#include "protocols/pair_v1/pair_v1.h"
#include "protocols/pair_v1/pair_v1_pairing.h"

namespace {

enum class side { server, client };

// Stores one side's short tag and salt on a pairing of `role`; `any_state` lets the server
// take the client's values after its hello, when its handshake needs them.
int32_t set_params(int32_t id, uint32_t role, side which, bool any_state, const uint8_t* tag, const uint8_t* salt) {
    int32_t refusal = 0;
    auth_ctx* pairing = pair_v1_in(id, role, any_state ? CTX_ANY_STATE : AUTH_STATE_CREATED, &refusal);
    if (pairing == nullptr) return refusal;
    std::memcpy(which == side::server ? pairing->nonce_a : pairing->nonce_b, tag, AUTH_V1_SHORT_TAG_SIZE);
    std::memcpy(which == side::server ? pairing->salt_a : pairing->salt_b, salt, AUTH_V1_SALT_SIZE);
    return 1;
}

}  // namespace

// Two random bytes for the client to use as a short tag; the application keeps nothing.
int32_t pair_v1_random_tag(uint8_t* out) {
    if (out == nullptr) {
        TVK_ERROR(0);
        return 0;
    }
    if (rand_bytes(AUTH_V1_SHORT_TAG_SIZE, out) != 1) {
        TVK_ERROR(ST_NO_RANDOM);
        return ST_NO_RANDOM;
    }
    return 1;
}

int32_t pair_v1_server_set_server_params(int32_t id, const uint8_t* tag, const uint8_t* salt) {
    return set_params(id, AUTH_ROLE_SERVER, side::server, false, tag, salt);
}

int32_t pair_v1_server_set_client_params(int32_t id, const uint8_t* tag, const uint8_t* salt) {
    return set_params(id, AUTH_ROLE_SERVER, side::client, true, tag, salt);
}

int32_t pair_v1_client_set_server_params(int32_t id, const uint8_t* tag, const uint8_t* salt) {
    return set_params(id, AUTH_ROLE_CLIENT, side::server, false, tag, salt);
}

int32_t pair_v1_client_set_client_params(int32_t id, const uint8_t* tag, const uint8_t* salt) {
    return set_params(id, AUTH_ROLE_CLIENT, side::client, false, tag, salt);
}
