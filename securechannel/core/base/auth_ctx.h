// securechannel: the authentication context record, one per context or pairing. The protocol
// handlers own its life (zero-filled when made, wiped when released); the key agreement, digest
// and derivation services read and write the fields below.
#pragma once

#include <openssl/ec.h>

#include <cstdint>

constexpr uint32_t AUTH_POINT_MAX = 133;      // uncompressed P-521 point
constexpr uint32_t AUTH_P256_POINT = 65;      // uncompressed P-256 point
constexpr uint32_t AUTH_SECRET_SIZE = 66;     // P-521 shared secret; P-256 uses the first 32
constexpr uint32_t AUTH_KEY_BLOCK_SIZE = 64;  // kb_salt (16), link_key (32), 16 reserved
constexpr uint32_t AUTH_KB_SALT_SIZE = 16;
constexpr uint32_t AUTH_LINK_KEY_SIZE = 32;
constexpr uint32_t AUTH_IDENTITY_MAX = 128;  // identities count at most this many bytes
constexpr uint32_t AUTH_ROLE_SERVER = 0;
constexpr uint32_t AUTH_ROLE_CLIENT = 1;
// How a create or open command names the role it makes.
constexpr uint32_t AUTH_MODE_SERVER = 1;
constexpr uint32_t AUTH_MODE_CLIENT = 2;

// States of an auth_ctx.
constexpr uint32_t AUTH_STATE_CREATED = 1;
constexpr uint32_t AUTH_STATE_KEYS_EXCHANGED = 2;
constexpr uint32_t AUTH_STATE_CONFIRMED = 3;
constexpr uint32_t AUTH_STATE_ESTABLISHED = 4;
constexpr uint32_t AUTH_STATE_REAUTH_PENDING = 5;

struct auth_ctx {
    int32_t id;
    uint32_t role;   // AUTH_ROLE_SERVER or AUTH_ROLE_CLIENT
    uint32_t state;  // 1 created, 2 keys exchanged, 3 confirmed, 4 established, 5 re-authentication
    EC_KEY* own_key;
    uint8_t* own_pub;  // own public point, uncompressed, own_pub_len bytes
    uint8_t own_pub_copy[AUTH_POINT_MAX];
    uint8_t peer_pub[AUTH_POINT_MAX];  // the peer point as last received for the agreement
    uint32_t own_pub_len;              // 65, 133, or 0 without an own key
    char* client_identity;             // zero-terminated heap copies
    char* server_identity;
    uint8_t shared_secret[AUTH_SECRET_SIZE];
    uint8_t key_block[AUTH_KEY_BLOCK_SIZE];
    uint8_t sealed_export[96];
    // Second generation: resume nonces. First generation: its nonces, and its 2-byte short
    // tags in the first two bytes (server-side in nonce_a, client-side in nonce_b).
    uint8_t nonce_a[32];
    uint8_t nonce_b[32];
    uint8_t salt_a[16];
    uint8_t salt_b[16];
    uint8_t commitment[64];
    uint8_t binding[32];
    char* own_identity_ref;
    uint32_t own_identity_len;
    char* peer_identity_ref;
    uint32_t peer_identity_len;
};

// The link key inside the key block.
inline uint8_t* auth_link_key(auth_ctx* ctx) {
    return ctx->key_block + AUTH_KB_SALT_SIZE;
}
