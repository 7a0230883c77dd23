// securechannel: the channel registry: channels derived from established contexts, kept under
// random handles in the operation store, and their challenges and target.

#include "core/base/auth_ctx.h"
#include "core/base/cmd_fields.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"
#include "protocols/auth_v1/auth_v1.h"
#include "protocols/auth_v1/auth_v1_ctx.h"
#include "protocols/auth_v2/auth_v2.h"
#include "protocols/auth_v2/auth_v2_cmd.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/channel/channel.h"
#include "protocols/channel/channel_registry.h"
#include "protocols/common/ctx_list.h"
#include "protocols/common/id_draw.h"
#include <cstring>
#include <pthread.h>
#include <tee_internal_api.h>

// Turns an established context into a channel record in the operation store and later edits that
// record by handle. Registration packs the input, finds the context in the list of its generation,
// draws an unused handle, derives the channel key from the link key and adds the record. The
// generations differ in version, list and derivation kind, which thin wrappers pass to
// chan_register. Challenges and target are then written directly into the stored record, which
// find_op looks up.
const uint16_t CHAN_VERSION_V1[3] = {1, 0, 0};
const uint16_t CHAN_VERSION_V2[3] = {2, 0, 0};

namespace {

// Held from the context lookup to opstore_add, so that two registrations cannot both find the same
// handle free.
pthread_mutex_t g_registry_mutex;  // zero-initialised: the platform's default mutex

// Wipes the stack record in three passes (zeros, ones, zeros), as every key copy is.
void wipe3(void* bytes, uint32_t len) {
    secure_wipe(bytes, len);
    std::memset(bytes, 0xFF, len);
    // The last pass leaves zeros, which chan_register relies on to initialise its record.
    secure_wipe(bytes, len);
}

// The channel's op_record, or null (logged with the store's -81).
op_record* find_op(int32_t handle) {
    uint8_t* record = nullptr;
    const int result = opstore_find(handle, &record);
    if (result != 1 || record == nullptr) {
        TVK_ERROR(ST_NOT_FOUND);
        return nullptr;
    }
    // This points into the store's own record: what callers write changes the channel itself, and
    // they must not free it.
    return &reinterpret_cast<chan_record*>(record)->op;
}

constexpr cmd_field kRegisterResult = cmd_result(CMD_CHAN_REGISTER_V1);
// register_by_usage answers both commands through kRegisterResult, so the offsets must agree.
static_assert(kRegisterResult.offset == cmd_result(CMD_CHAN_REGISTER_V2).offset);

int32_t register_by_usage(uint8_t* rec, int (*register_fn)(int32_t, int32_t*, const uint8_t*, uint32_t)) {
    namespace f = rec_layout::chan_register;
    // Cleared first, so a request that fails in packing does not leave an old value to be read as
    // a handle.
    rec_put_i32(rec, f::handle_out, 0);
    uint8_t* input = nullptr;
    uint32_t len = 0;
    int result = chan_pack_usage(rec_get_u32(rec, f::usage), rec_at(rec, f::words),
                                 rec_get_u32(rec, f::word_count), &input, &len);
    // Only a successful pack allocates the input, so only then is there something to wipe and
    // free. A failed registration leaves the handle at 0.
    if (result == 1) {
        int32_t handle = 0;
        result = register_fn(rec_get_i32(rec, REC_ID), &handle, input, len);
        rec_put_i32(rec, f::handle_out, handle);
        secure_wipe(input, len);
        TEE_Free(input);
    }
    return cmd_reply(rec, kRegisterResult, result);
}

}  // namespace

int chan_pack_usage(uint32_t usage, const uint8_t* words, uint32_t count, uint8_t** out, uint32_t* out_len) {
    if (usage == 0 || count == 0) {
        TVK_ERROR(ST_BAD_ARGUMENT);
        return ST_BAD_ARGUMENT;
    }
    // The cap bounds both the size computed below and the bytes read from the record's words.
    if (count > CHAN_WORDS_MAX) {
        TVK_ERROR(ST_BAD_INPUT);
        return ST_BAD_INPUT;
    }
    // One usage word plus the words: a count of 3 gives 16 bytes, with the usage at 0 and the
    // words from 4. The caller owns the buffer.
    const uint32_t len = 4 + 4 * count;
    auto* buffer = static_cast<uint8_t*>(TEE_Malloc(len, 0));
    if (buffer == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    // The words lie little-endian in the record already; the usage word is written the same way.
    rec_put_u32(buffer, 0, usage);
    std::memcpy(buffer + 4, words, 4 * count);
    *out = buffer;
    *out_len = len;
    return 1;
}

int chan_new_handle(int32_t* handle) {
    // Draws until a value is neither 0, which means no handle, nor already in the store. A failed
    // draw ends the loop with 0. The caller holds the registry lock, so the value stays free until
    // it is added.
    for (;;) {
        int32_t value = 0;
        if (sc_id_draw(&value) != 1) {
            *handle = 0;
            TVK_ERROR(0);
            return 0;
        }
        if (value == 0) continue;
        uint8_t* existing = nullptr;
        if (opstore_find(value, &existing) != 1) {
            *handle = value;
            return 1;
        }
    }
}

int chan_derive_keys(uint32_t kind, const uint8_t* key_block, const uint8_t* input, uint32_t input_len,
                     op_record* op, uint32_t key_len) {
    if (kind != CHAN_KIND_HASH && kind != CHAN_KIND_HMAC) {
        TVK_ERROR(ST_BAD_ARGUMENT);
        return ST_BAD_ARGUMENT;
    }
    // The buffer is the link key followed by the input. CHAN_KIND_HASH takes its SHA-256;
    // CHAN_KIND_HMAC takes HMAC-SHA256 of it under the same link key.
    const uint8_t* lk = key_block + AUTH_KB_SALT_SIZE;
    const uint32_t len = AUTH_LINK_KEY_SIZE + input_len;
    auto* buffer = static_cast<uint8_t*>(TEE_Malloc(len, 0));
    if (buffer == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    std::memcpy(buffer, lk, AUTH_LINK_KEY_SIZE);
    if (input_len != 0) std::memcpy(buffer + AUTH_LINK_KEY_SIZE, input, input_len);
    uint8_t d[32];
    int result =
        kind == CHAN_KIND_HASH ? crypt_sha256(buffer, len, d) : crypt_hmac_sha256(lk, buffer, len, d);
    if (result != 1) {
        result = ST_SHA256_FAILED;
    } else if (rand_bytes(sizeof op->random, op->random) != 1) {
        result = ST_NO_RANDOM;
    } else {
        // The digest has 32 bytes, so key_len must not exceed 32.
        std::memcpy(op->key, d, key_len);
    }
    if (result != 1) TVK_ERROR(result);
    wipe3(buffer, len);
    TEE_Free(buffer);
    wipe3(d, sizeof d);
    return result;
}

int chan_register(const uint16_t* version, int32_t ctx_id, int32_t* handle, const uint8_t* input,
                  uint32_t input_len, dlist_head* list, uint32_t kind) {
    *handle = 0;
    if (pthread_mutex_lock(&g_registry_mutex) != 0) TVK_ERROR(ST_LOCK_FAILED);
    chan_record record;
    // Also the initialisation: fields not set below, such as the challenge lengths, go into the
    // store as zero.
    wipe3(&record, sizeof record);
    int result = 1;
    // The id is searched only in the list passed in, so a context of the other generation is not
    // found.
    dlist_node* node = ctx_list_node(list, ctx_id);
    const auth_ctx* ctx = node != nullptr ? static_cast<const auth_ctx*>(node->payload) : nullptr;
    if (ctx == nullptr) {
        result = ST_NO_CONTEXT;
    } else if (ctx->state != AUTH_STATE_ESTABLISHED) {
        result = ST_BAD_ARGUMENT;
    }
    if (result == 1) {
        std::memcpy(record.version, version, sizeof record.version);
        record.ctx_id = ctx_id;
        record.op.owner_id = ctx_id;
        result = chan_new_handle(&record.handle);
    }
    if (result == 1) {
        record.op.handle = record.handle;
        *handle = record.handle;
        // The hash kind keeps the first 16 bytes of the digest, the HMAC kind the full 32.
        const uint32_t key_len = kind == CHAN_KIND_HASH ? 16 : 32;
        // The detailed cause has been logged by chan_derive_keys; callers see only
        // ST_DERIVE_FAILED.
        if (chan_derive_keys(kind, ctx->key_block, input, input_len, &record.op, key_len) != 1) {
            result = ST_DERIVE_FAILED;
        }
    }
    if (result == 1) result = opstore_add(reinterpret_cast<const uint8_t*>(&record));
    if (pthread_mutex_unlock(&g_registry_mutex) != 0) TVK_ERROR(ST_LOCK_FAILED);
    // The local copy holds the channel key, so it is wiped on both outcomes, after the store has
    // been given the record.
    wipe3(&record, sizeof record);
    if (result != 1) {
        *handle = 0;
        TVK_ERROR(result);
    }
    return result;
}

int chan_register_auth_v1(int32_t ctx_id, int32_t* handle, const uint8_t* input, uint32_t input_len) {
    return chan_register(CHAN_VERSION_V1, ctx_id, handle, input, input_len, &g_ctx_list_auth_v1,
                         CHAN_KIND_HASH);
}

int chan_register_auth_v2(int32_t ctx_id, int32_t* handle, const uint8_t* input, uint32_t input_len) {
    return chan_register(CHAN_VERSION_V2, ctx_id, handle, input, input_len, &g_ctx_list_auth_v2,
                         CHAN_KIND_HMAC);
}

int chan_register_auth_v2_current(int32_t ctx_id, int32_t* handle, const uint8_t* nonce) {
    // The version must start above 2, or chan_msg_tag refuses the channel and the handshake cannot
    // finish. Input is the initiator's nonce, which both devices use and so reach the same key.
    return chan_register(__TVK_VERSION, ctx_id, handle, nonce, CHAN_NONCE_SIZE, &g_ctx_list_auth_v2,
                         CHAN_KIND_HMAC);
}

int chan_unregister(int32_t handle) {
    // An unknown handle is logged but still answered with 1, so a repeated removal gets the same
    // reply.
    if (opstore_remove(handle) != 1) TVK_ERROR(ST_NOT_FOUND);
    return 1;
}

int chan_new_challenge(int32_t handle, uint8_t* out, uint32_t length) {
    // The length must match exactly; it is checked before the lookup, so a wrong one gives 0 even
    // for an unknown handle.
    if (length != OP_CHALLENGE_SIZE) {
        TVK_ERROR(0);
        return 0;
    }
    op_record* op = find_op(handle);
    if (op == nullptr) return ST_NOT_FOUND;
    if (rand_bytes(OP_CHALLENGE_SIZE, op->own_challenge) != 1) {
        TVK_ERROR(ST_NO_RANDOM);
        return ST_NO_RANDOM;
    }
    // The length is set only after the draw worked. A further call replaces the earlier challenge.
    op->own_challenge_len = OP_CHALLENGE_SIZE;
    std::memcpy(out, op->own_challenge, OP_CHALLENGE_SIZE);
    return 1;
}

int chan_set_peer_challenge(int32_t handle, const uint8_t* challenge, uint32_t length) {
    if (length != OP_CHALLENGE_SIZE) {
        TVK_ERROR(0);
        return 0;
    }
    op_record* op = find_op(handle);
    if (op == nullptr) return ST_NOT_FOUND;
    // Replaces the challenge set before; the device's own challenge is kept apart from it.
    std::memcpy(op->peer_challenge, challenge, OP_CHALLENGE_SIZE);
    op->peer_challenge_len = OP_CHALLENGE_SIZE;
    return 1;
}

// Bytes beyond the length keep what a longer target left: users go by the length.
int chan_set_target_uuid(int32_t handle, const uint8_t* text, uint32_t length) {
    // The longest target is OP_TARGET_SIZE - 1 bytes. No terminator is written.
    if (length == 0 || length >= OP_TARGET_SIZE) {
        TVK_ERROR(ST_BAD_ARGUMENT);
        return ST_BAD_ARGUMENT;
    }
    op_record* op = find_op(handle);
    if (op == nullptr) return ST_NOT_FOUND;
    op->target_len = length;
    std::memcpy(op->target, text, length);
    return 1;
}

int32_t chan_cmd_register_v1(uint8_t* rec) {
    return register_by_usage(rec, chan_register_auth_v1);
}

int32_t chan_cmd_register_v2(uint8_t* rec) {
    return register_by_usage(rec, chan_register_auth_v2);
}

int32_t chan_cmd_unregister(uint8_t* rec) {
    // The handle arrives in REC_ID here, as for the target, while the challenge commands read it
    // from a field of their own.
    return cmd_reply(rec, cmd_result(CMD_CHAN_UNREGISTER), chan_unregister(rec_get_i32(rec, REC_ID)));
}

int32_t chan_cmd_set_peer_challenge(uint8_t* rec) {
    namespace f = rec_layout::chan_challenge;
    return cmd_reply(rec, cmd_result(CMD_CHAN_SET_PEER_CHALLENGE),
                     chan_set_peer_challenge(rec_get_i32(rec, f::handle), rec_at(rec, f::challenge),
                                             rec_get_u32(rec, f::challenge_len)));
}

int32_t chan_cmd_new_challenge(uint8_t* rec) {
    namespace f = rec_layout::chan_challenge;
    // The challenge is written back into the field from which chan_cmd_set_peer_challenge reads,
    // as both commands share one layout.
    return cmd_reply(rec, cmd_result(CMD_CHAN_NEW_CHALLENGE),
                     chan_new_challenge(rec_get_i32(rec, f::handle), rec_at(rec, f::challenge),
                                        rec_get_u32(rec, f::challenge_len)));
}

int32_t chan_cmd_set_target(uint8_t* rec) {
    namespace f = rec_layout::chan_target;
    return cmd_reply(rec, cmd_result(CMD_CHAN_SET_TARGET),
                     chan_set_target_uuid(rec_get_i32(rec, REC_ID), rec_at(rec, f::target),
                                          rec_get_u32(rec, f::target_len)));
}
