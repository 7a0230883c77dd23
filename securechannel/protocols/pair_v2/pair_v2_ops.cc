// securechannel: second-generation operations: create (0x350), destroy (0x360) and the
// challenges (0x420, 0x421).
#include "protocols/pair_v2/pair_v2_ops.h"

#include <tee_internal_api.h>

#include <cstring>

#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/size_round.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"
#include "core/data/dop_engine.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/op_list.h"
#include "protocols/pair_v2/pair_v2.h"
#include "protocols/pair_v2/pair_v2_list.h"

// Derives and keeps per-usage keys for established pairings, in one list that the functions here
// share. Creation finds the pairing by id, derives a key from its link key and links a new record,
// whose handle the caller then passes to the challenge and destroy calls. The record carries its
// own key and just the id of its pairing, so those later calls work without the pairing.
dlist_head g_pair_op_list_v2;

namespace {

constexpr uint32_t kWordsMax = 128;

int32_t refuse(int32_t code) {
    TVK_ERROR(code);
    return code;
}

}  // namespace

dlist_node* pair_v2_op_find(int32_t handle) {
    return op_list_node(&g_pair_op_list_v2, handle);
}

op_record* pair_v2_op_record(int32_t handle) {
    return op_list_find(&g_pair_op_list_v2, handle);
}

// A miss is logged only after both stores fail. The challenge functions use pair_v2_op_record
// instead, so a channel's handle gets ST_NO_RECORD there.
op_record* pair_v2_op_resolve(int32_t handle) {
    op_record* op = op_list_find(&g_pair_op_list_v2, handle);
    if (op != nullptr) return op;
    op = dop_find_channel(handle);
    if (op == nullptr) TVK_ERROR(ST_NOT_FOUND);
    return op;
}

// The random bytes do not enter the HMAC: the same link key, usage and words give the same key
// again. key_out is written only when both the HMAC and the draw succeed.
int pair_v2_op_derive_key(const uint8_t* link_key, uint32_t usage, const uint32_t* words, uint32_t count,
                          uint8_t* random_out, uint8_t* key_out) {
    // Must precede the length: with 0x40000000 words, 4 * count wraps to 0 in 32 bits and the loop
    // below would write far past the buffer.
    if (count > kWordsMax) return refuse(ST_DERIVE_FAILED);
    const uint32_t len = AUTH_LINK_KEY_SIZE + 4 + 4 * count;
    auto* buffer = static_cast<uint8_t*>(TEE_Malloc(size_round8(len), 0));
    if (buffer == nullptr) return refuse(ST_DERIVE_FAILED);
    std::memcpy(buffer, link_key, AUTH_LINK_KEY_SIZE);
    rec_put_u32(buffer, AUTH_LINK_KEY_SIZE, usage);
    for (uint32_t i = 0; i < count; ++i) rec_put_u32(buffer, AUTH_LINK_KEY_SIZE + 4 + 4 * i, words[i]);
    uint8_t key[32];
    int result = crypt_hmac_sha256_b(link_key, buffer, len, key) == 1 ? 1 : ST_DERIVE_FAILED;
    if (result == 1 && rand_bytes(16, random_out) != 1) result = ST_DERIVE_FAILED;
    if (result == 1) std::memcpy(key_out, key, sizeof key);
    secure_wipe(key, sizeof key);
    // The buffer starts with a copy of the link key, so it is wiped before it goes back to the
    // heap.
    secure_wipe(buffer, len);
    TEE_Free(buffer);
    return result == 1 ? 1 : refuse(result);
}

// A restored pairing serves too: it needs only its link key.
int32_t pair_v2_op_create(int32_t id, uint32_t usage, const uint32_t* words, uint32_t count) {
    if (count == 0 || usage == 0 || words == nullptr) return refuse(0);
    auth_ctx* pairing = pair_v2_lookup(id);
    if (pairing == nullptr) return ST_NO_CONTEXT;
    // A re-authentication in progress moves the pairing out of this state, so creation returns 0
    // until it is established again.
    if (pairing->state != AUTH_STATE_ESTABLISHED) return refuse(0);
    auto* op = static_cast<op_record*>(TEE_Malloc(size_round8(sizeof(op_record)), 0));
    if (op == nullptr) return refuse(ST_NO_MEMORY);
    secure_wipe(op, sizeof *op);
    int32_t handle = 0;
    int32_t result = op_list_new_handle(&g_pair_op_list_v2, &handle) == 1 ? 1 : refuse(ST_NO_RANDOM);
    // Not passed through refuse: the derivation has already logged its own failure.
    if (result == 1) result = pair_v2_op_derive_key(auth_link_key(pairing), usage, words, count, op->random, op->key);
    if (result == 1) {
        op->handle = handle;
        op->owner_id = id;
        // Linked last, so a lookup cannot meet a record without its key; until this succeeds, the
        // failure path below must release it.
        if (op_list_add(&g_pair_op_list_v2, op) != 1) result = refuse(ST_NO_MEMORY);
    }
    if (result != 1) {
        op_list_release(op);
        return result;
    }
    return handle;
}

int32_t pair_v2_op_destroy(int32_t handle) {
    return op_list_destroy(&g_pair_op_list_v2, handle) == 1 ? 1 : refuse(ST_NO_RECORD);
}

int32_t pair_v2_op_new_challenge(int32_t handle, uint8_t* out, uint32_t length) {
    if (out == nullptr || length == 0) return refuse(0);
    op_record* op = pair_v2_op_record(handle);
    if (op == nullptr) return refuse(ST_NO_RECORD);
    if (length > OP_CHALLENGE_SIZE) return refuse(ST_BAD_LENGTH);
    if (rand_bytes(length, op->own_challenge) != 1) return refuse(ST_NO_RANDOM);
    // Set only after the draw succeeds, since it tells how many bytes of the array count.
    op->own_challenge_len = length;
    std::memcpy(out, op->own_challenge, length);
    return 1;
}

int32_t pair_v2_op_set_peer_challenge(int32_t handle, const uint8_t* in, uint32_t length) {
    if (in == nullptr || length == 0) return refuse(0);
    op_record* op = pair_v2_op_record(handle);
    if (op == nullptr) return refuse(ST_NO_RECORD);
    if (length > OP_CHALLENGE_SIZE) return refuse(ST_BAD_LENGTH);
    // A 4-byte challenge after an 8-byte one leaves bytes 4 to 7 of the old one in place; the
    // length excludes them.
    std::memcpy(op->peer_challenge, in, length);
    op->peer_challenge_len = length;
    return 1;
}

void pair_v2_op_clear_for_testing() {
    op_list_clear(&g_pair_op_list_v2);
}
