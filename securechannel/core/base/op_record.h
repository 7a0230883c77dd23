// securechannel: the data-protection record of an operation or channel. Pairing operations keep
// it in their own list; a channel record embeds it (see OPSTORE_OP_OFFSET).
//
// The crypto library's stream contexts are opaque objects of its own: the record holds
// references to them. A stream is active while its reference is set; an init over an active
// stream frees the old context first, and op_stream_release frees whatever is left, so a
// record is released without leaking library state.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>

// A stored channel record: its size, and where its 32-bit handle lies in it.
constexpr uint32_t OPSTORE_RECORD_SIZE = 720;
constexpr uint32_t OPSTORE_HANDLE_OFFSET = 8;

constexpr uint32_t OP_CHALLENGE_SIZE = 64;
constexpr uint32_t OP_TARGET_SIZE = 64;

struct op_record {
    int32_t handle;
    int32_t owner_id;  // the pairing or context it was derived from
    uint8_t random[16];
    uint8_t key[32];  // first-generation keys use the first 16 bytes
    uint32_t send_counter;
    uint32_t recv_counter;
    uint8_t own_challenge[OP_CHALLENGE_SIZE];
    uint32_t own_challenge_len;
    uint8_t peer_challenge[OP_CHALLENGE_SIZE];
    uint32_t peer_challenge_len;
    HMAC_CTX* hmac_state;         // streaming HMAC-SHA512; null when no stream runs
    EVP_CIPHER_CTX* cipher_ctx;   // streaming cipher; null when no stream runs
    char target[OP_TARGET_SIZE];  // target UUID text, target_len bytes of it valid
    uint32_t target_len;
};

// A channel record: version (3 x u16), 2 bytes of padding, handle (at OPSTORE_HANDLE_OFFSET),
// context id, then the embedded op_record.
constexpr uint32_t OPSTORE_OP_OFFSET = 16;
static_assert(OPSTORE_OP_OFFSET + sizeof(op_record) <= OPSTORE_RECORD_SIZE,
              "op_record fits a channel record");
static_assert(OPSTORE_OP_OFFSET % alignof(op_record) == 0, "op_record is aligned in a channel record");

// Frees the HMAC and cipher stream contexts of the record and clears both references.
void op_stream_release(op_record* op);
