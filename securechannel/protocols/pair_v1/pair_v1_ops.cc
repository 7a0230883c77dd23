// securechannel: operations of first-generation pairings: a 16-byte AES key per usage, derived
// from the pairing's link key, a usage word and a list of words, so that the companion device
// derives the same key from its side. An operation is a copy: it outlives its pairing and keeps
// its key through the pairing's re-authentications.
#include <tee_internal_api.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/op_record.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/op_list.h"
#include "protocols/pair_v1/pair_v1.h"
#include "protocols/pair_v1/pair_v1_pairing.h"

namespace {

constexpr uint32_t kWordsMax = 128;
constexpr uint32_t kOpKeySize = 16;
constexpr uint32_t kOpRandomSize = 16;
constexpr uint32_t kDigestSize = 32;

void put_le32(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

dlist_node* pair_v1_op_find(int32_t handle) {
    return op_list_node(&g_pair_op_list_v1, handle);
}

int pair_v1_op_derive_key(const uint8_t* key_block, uint32_t usage, const uint32_t* words, uint32_t count,
                          uint8_t* random_out, uint8_t* key_out) {
    if (count > kWordsMax) {
        TVK_ERROR(ST_DERIVE_FAILED);
        return ST_DERIVE_FAILED;
    }
    // LK || usage || words, each word as the four bytes it has in the command record.
    const uint32_t len = AUTH_LINK_KEY_SIZE + 4 + 4 * count;
    auto* buffer = static_cast<uint8_t*>(TEE_Malloc(len, 0));
    if (buffer == nullptr) {
        TVK_ERROR(ST_DERIVE_FAILED);
        return ST_DERIVE_FAILED;
    }
    std::memcpy(buffer, key_block + AUTH_KB_SALT_SIZE, AUTH_LINK_KEY_SIZE);
    put_le32(buffer + AUTH_LINK_KEY_SIZE, usage);
    for (uint32_t i = 0; i < count; ++i) put_le32(buffer + AUTH_LINK_KEY_SIZE + 4 + 4 * i, words[i]);
    uint8_t digest[kDigestSize];
    int result = crypt_sha256(buffer, len, digest) == 1 ? 1 : ST_DERIVE_FAILED;
    if (result == 1 && rand_bytes(kOpRandomSize, random_out) != 1) result = ST_DERIVE_FAILED;
    if (result == 1) std::memcpy(key_out, digest, kOpKeySize);
    secure_wipe(digest, sizeof digest);
    secure_wipe(buffer, len);
    TEE_Free(buffer);
    if (result != 1) TVK_ERROR(result);
    return result;
}

int32_t pair_v1_op_create(int32_t id, uint32_t usage, const uint32_t* words, uint32_t count) {
    if (count == 0 || usage == 0 || words == nullptr) {
        TVK_ERROR(0);
        return 0;
    }
    auth_ctx* pairing = pair_v1_lookup(id);
    if (pairing == nullptr) return ST_NO_CONTEXT;
    if (pairing->state != AUTH_STATE_ESTABLISHED) {
        TVK_ERROR(0);
        return 0;
    }
    auto* op = static_cast<op_record*>(TEE_Malloc(sizeof(op_record), 0));
    if (op == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    int32_t handle = 0;
    int32_t result = 1;
    if (op_list_new_handle(&g_pair_op_list_v1, &handle) != 1) {
        result = ST_NO_RANDOM;
        TVK_ERROR(result);
    }
    if (result == 1) result = pair_v1_op_derive_key(pairing->key_block, usage, words, count, op->random, op->key);
    if (result == 1) {
        op->handle = handle;
        op->owner_id = id;
        if (op_list_add(&g_pair_op_list_v1, op) != 1) {
            result = ST_NO_MEMORY;
            TVK_ERROR(result);
        }
    }
    if (result != 1) {
        op_list_release(op);
        return result;
    }
    return handle;
}

int32_t pair_v1_op_destroy(int32_t handle) {
    if (op_list_destroy(&g_pair_op_list_v1, handle) != 1) {
        TVK_ERROR(ST_NO_RECORD);
        return ST_NO_RECORD;
    }
    return 1;
}
