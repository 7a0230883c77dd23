// securechannel: second-generation pairing messages, {version 2, type, total length} followed by
// the payload. Every message the other device sends is checked against its header before any
// of its payload is read; the handlers only ever see fixed record fields at least as long as
// the largest message they take, so a checked header bounds every read that follows.
#pragma once

#include <cstdint>
#include <cstring>

constexpr uint8_t PAIR_V2_VERSION = 2;
constexpr uint32_t PAIR_V2_HEADER = 3;

// Handshake.
constexpr uint8_t PAIR_V2_COMMIT = 6;  // SHA-512 of Pc
constexpr uint8_t PAIR_V2_COMMIT_LEN = 67;
constexpr uint8_t PAIR_V2_SERVER_KEY = 0;  // Ps
constexpr uint8_t PAIR_V2_SERVER_KEY_LEN = 136;
constexpr uint8_t PAIR_V2_CLIENT_KEY = 1;  // Pc, client tag
constexpr uint8_t PAIR_V2_CLIENT_KEY_LEN = 200;
constexpr uint8_t PAIR_V2_SERVER_TAG = 2;  // server tag
constexpr uint8_t PAIR_V2_SERVER_TAG_LEN = 67;

// Re-authentication: nonce form, then re-key form.
constexpr uint8_t PAIR_V2_NONCE = 3;  // Na
constexpr uint8_t PAIR_V2_NONCE_LEN = 35;
constexpr uint8_t PAIR_V2_NONCE_REPLY = 4;  // Nb, client nonce tag
constexpr uint8_t PAIR_V2_NONCE_REPLY_LEN = 99;
constexpr uint8_t PAIR_V2_NONCE_CONFIRM = 5;  // server nonce tag
constexpr uint8_t PAIR_V2_REKEY = 131;        // the server's new point
constexpr uint8_t PAIR_V2_REKEY_LEN = 136;
constexpr uint8_t PAIR_V2_REKEY_REPLY = 132;  // the client's new point, client re-key tag
constexpr uint8_t PAIR_V2_REKEY_REPLY_LEN = 200;
constexpr uint8_t PAIR_V2_REKEY_CONFIRM = 133;  // server re-key tag
constexpr uint8_t PAIR_V2_CONFIRM_LEN = 67;

// Where the payload fields lie.
constexpr uint32_t PAIR_V2_POINT_AT = 3;  // a 133-byte point
constexpr uint32_t PAIR_V2_POINT_TAG_AT = 136;  // the tag behind a point
constexpr uint32_t PAIR_V2_TAG_AT = 3;  // a lone tag, or a digest
constexpr uint32_t PAIR_V2_NONCE_AT = 3;
constexpr uint32_t PAIR_V2_NONCE_TAG_AT = 35;  // the tag behind a nonce

// 1 when the message's header is exactly {2, type, length}.
inline int pair_v2_header_is(const uint8_t* msg, uint8_t type, uint8_t length) {
    return msg[0] == PAIR_V2_VERSION && msg[1] == type && msg[2] == length ? 1 : 0;
}

inline void pair_v2_put_header(uint8_t* msg, uint8_t type, uint8_t length) {
    msg[0] = PAIR_V2_VERSION;
    msg[1] = type;
    msg[2] = length;
}
