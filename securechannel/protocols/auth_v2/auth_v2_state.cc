// securechannel: second-generation contexts opened from a state message (0x731 server, 0x732
// client), and the export of that message (0x733).
#include <tee_internal_api.h>

#include <openssl/crypto.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/digest.h"
#include "core/crypto/ec_agree.h"
#include "core/crypto/kdf.h"
#include "core/store/seal.h"
#include "protocols/auth_v2/auth_v2.h"
#include "protocols/auth_v2/auth_v2_cmd.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/auth_v2/auth_v2_state.h"

namespace {

namespace open_rec = rec_layout::auth2_open;
namespace export_rec = rec_layout::auth2_export_state;

// Rebuilds contexts from sealed state messages and writes such messages. An open goes through
// auth_v2_open_ctx, which makes a record, lets auth_v2_import_state try the message, adds a key
// pair and an id, and only then puts the record on g_ctx_list_auth_v2. Export looks a listed
// context up by id and lays out the same fields that import reads, so a change to one must be
// matched in the other. The link key that checks the message is sealed inside it.
constexpr cmd_field kOpenResult = cmd_result(CMD_AUTH2_OPEN_SERVER);
// open_on_record answers both open commands through kOpenResult, so their result fields must share
// one offset.
static_assert(kOpenResult.offset == cmd_result(CMD_AUTH2_OPEN_CLIENT).offset);
constexpr cmd_field kExportResult = cmd_result(CMD_AUTH2_EXPORT_STATE);

// A counted heap copy of an identity field; an empty identity is refused.
int auth_v2_copy_identity(char** out, uint32_t* out_len, const uint8_t* field, uint32_t len) {
    if (len == 0) return 0;
    auto* copy = static_cast<char*>(TEE_Malloc(len, 0));
    if (copy == nullptr) return ST_NO_MEMORY;
    std::memcpy(copy, field, len);
    *out = copy;
    *out_len = len;
    return 1;
}

char* text_copy(const uint8_t* field, uint32_t len) {
    // The extra byte stays zero because TEE_Malloc with hint 0 zero-fills, so the copy ends in a
    // terminator. An empty field gives an empty string, not null.
    auto* copy = static_cast<char*>(TEE_Malloc(len + 1, 0));
    if (copy != nullptr && len != 0) std::memcpy(copy, field, len);
    return copy;
}

// A new record for the open commands, not yet on the list (mode 1 server, 2 client).
int auth_v2_alloc_ctx(auth_ctx** out, uint32_t mode, const uint8_t* first, uint32_t first_len,
                      const uint8_t* second, uint32_t second_len) {
    // Only the upper bound is checked here; an empty identity passes and is refused with 0 by
    // auth_v2_copy_identity below.
    if (second_len > AUTH_IDENTITY_MAX || first_len > AUTH_IDENTITY_MAX) {
        TVK_ERROR(0);
        return 0;
    }
    // A full list and a failed allocation both end as ST_NO_MEMORY. The zero fill leaves pointers
    // not yet set at null, so a partly built record can go to auth_v2_release_ctx.
    auto* ctx = dlist_is_full(&g_ctx_list_auth_v2) ? nullptr
                                                   : static_cast<auth_ctx*>(TEE_Malloc(sizeof(auth_ctx), 0));
    if (ctx == nullptr) {
        TVK_ERROR(ST_NO_MEMORY);
        return ST_NO_MEMORY;
    }
    const bool server = mode == AUTH_MODE_SERVER;
    ctx->role = server ? AUTH_ROLE_SERVER : AUTH_ROLE_CLIENT;
    ctx->state = AUTH_STATE_CREATED;
    ctx->client_identity = text_copy(first, first_len);
    ctx->server_identity = text_copy(second, second_len);
    int result = ctx->client_identity != nullptr && ctx->server_identity != nullptr ? 1 : ST_NO_MEMORY;
    if (result == 1) {
        // The arguments come in client, server order in both modes; own and peer depend on the
        // role. A server takes the second identity as its own and the first as its peer, a client
        // the reverse.
        result = auth_v2_copy_identity(&ctx->own_identity_ref, &ctx->own_identity_len, server ? second : first,
                                       server ? second_len : first_len);
    }
    if (result == 1) {
        result = auth_v2_copy_identity(&ctx->peer_identity_ref, &ctx->peer_identity_len, server ? first : second,
                                       server ? first_len : second_len);
    }
    if (result != 1) {
        TVK_ERROR(result);
        auth_v2_release_ctx(ctx);
        return result;
    }
    log_identity_crcs(ctx->server_identity, ctx->client_identity);
    *out = ctx;
    return 1;
}

// Logs the code and hands it back, so a refusal fits in one return statement.
int refuse(int code) {
    TVK_ERROR(code);
    return code;
}

int auth_v2_open_ctx(int32_t* id, uint32_t mode, const uint8_t* client_identity, uint32_t client_len,
                     const uint8_t* server_identity, uint32_t server_len, const uint8_t* message,
                     uint32_t message_len, uint32_t prefix) {
    *id = 0;
    // A length of exactly AUTH_STATE_FIELD is still accepted: with the 164 fixed bytes, 92 remain
    // for the prefix and both identities.
    const int64_t length = message_len;
    // Over the field's size nothing is made, so the id the client sent is not taken for one.
    if (length > AUTH_STATE_FIELD) return refuse(ST_STATE_REFUSED);
    auth_ctx* ctx = nullptr;
    int result = auth_v2_alloc_ctx(&ctx, mode, client_identity, client_len, server_identity, server_len);
    if (result != 1) return result;
    bool restored = false;
    // With no message the prefix is not looked at, and the open goes on to a fresh context.
    if (length != 0) {
        result = auth_v2_import_state(ctx, message, length, prefix);
        if (result == 1) {
            // A refused message does not end the open: import has left the record untouched, so it
            // carries on as a new context. Other failures, such as the 0 for a zero prefix,
            // release it.
            restored = true;
        } else if (result != ST_STATE_REFUSED) {
            auth_v2_release_ctx(ctx);
            return result;
        }
    }
    // Restored or new, the context gets a key pair, so that it can run a rekey or a handshake.
    result = ec_p521_generate(ctx);
    if (result != 1) TVK_ERROR(ST_KEYGEN_FAILED);
    if (result == 1) {
        ctx->id = auth_v2_new_ctx_id();
        if (ctx->id == 0) result = ST_NO_RANDOM;
    }
    // Listing comes last, once the record has its keys and id, so lookups by id do not meet a
    // half-made context.
    if (result == 1 && dlist_append_new(&g_ctx_list_auth_v2, ctx) != 1) result = ST_NO_MEMORY;
    if (result != 1) {
        auth_v2_release_ctx(ctx);
        return result;
    }
    *id = ctx->id;
    // ST_STATE_REFUSED comes with a usable id here: the context exists, but its key block was not
    // restored and a handshake is still needed.
    return restored ? 1 : ST_STATE_REFUSED;
}

int32_t open_on_record(uint8_t* rec, uint32_t mode) {
    int32_t id = 0;
    const int result = auth_v2_open_ctx(
        &id, mode, rec_at(rec, open_rec::client_identity), rec_get_u32(rec, open_rec::client_identity_len),
        rec_at(rec, open_rec::server_identity), rec_get_u32(rec, open_rec::server_identity_len),
        rec_at(rec, open_rec::message), rec_get_u32(rec, open_rec::message_len), rec_get_u32(rec, open_rec::prefix));
    // The id is written whatever the result, because a refused state also yields a context; on
    // other failures it is 0 and replaces what the client sent.
    rec_put_i32(rec, REC_ID, id);
    return cmd_reply(rec, kOpenResult, result);
}

}  // namespace

int auth_v2_identity_compare(const char* a, uint32_t a_len, const uint8_t* b, uint32_t b_len) {
    // A context without a counted identity has a null pointer and never matches, not even an empty
    // field.
    if (a == nullptr || a_len != b_len) return 0;
    return std::memcmp(a, b, a_len) == 0 ? 1 : 0;
}

int auth_v2_state_tag(const uint8_t* link_key, const uint8_t* data, uint32_t len, uint8_t* out) {
    const int result = crypt_hmac_sha512(link_key, data, len, out);
    if (result != 1) TVK_ERROR(result);
    return result;
}

int auth_v2_import_state(auth_ctx* ctx, const uint8_t* message, int64_t length, int64_t prefix) {
    // A zero prefix gives 0 rather than ST_STATE_REFUSED, and auth_v2_open_ctx treats that as a
    // failure of the whole open.
    if (prefix == 0) return refuse(0);
    // The expected lengths come from the context, not from the message, so the message cannot
    // steer the offsets below. With two identities of 10 bytes and a prefix of 1, the least length
    // is 1 + 20 + 164 = 185.
    const int64_t l1 = ctx->own_identity_len;
    const int64_t l2 = ctx->peer_identity_len;
    // Everything read below lies between the prefix and the tag, inside the message.
    if (prefix < 0 || length - prefix < l1 + l2 + AUTH_STATE_FIXED) return refuse(ST_STATE_REFUSED);
    const uint8_t* at = message + prefix;
    const uint8_t* own = at + 1;
    const uint8_t* peer = own + l1 + 1;
    const uint8_t* version = peer + l2;
    const uint8_t* blob = version + 2;
    // The length bytes are compared before the fields behind them are used. For lengths of 10 and
    // 10, L2 is at offset 11 from the prefix, the version at 22 and the sealed block at 24.
    if (at[0] != l1 || own[l1] != l2 || (version[0] | version[1] << 8) != AUTH_STATE_VERSION) {
        return refuse(ST_STATE_REFUSED);
    }
    uint8_t block[AUTH_KEY_BLOCK_SIZE];
    uint32_t block_len = 0;
    // Unsealing must come before the tag check, since the tag's key is in the block. The label is
    // the context's own identity, the one export sealed under.
    int result = unseal_blob_b(blob, AUTH_SEALED_SIZE, block, &block_len,
                               reinterpret_cast<const uint8_t*>(ctx->own_identity_ref), ctx->own_identity_len) == 1
                     ? 1
                     : ST_STATE_REFUSED;
    uint8_t tag[AUTH_TAG_SIZE];
    const uint32_t covered = static_cast<uint32_t>(length) - AUTH_TAG_SIZE;
    // The key block is a salt followed by the link key, hence the offset. The tag is the message's
    // last 64 bytes and covers what precedes it, the caller's prefix included; the comparison
    // takes constant time.
    if (result == 1 && (auth_v2_state_tag(block + AUTH_KB_SALT_SIZE, message, covered, tag) != 1 ||
                        CRYPTO_memcmp(tag, message + covered, AUTH_TAG_SIZE) != 0)) {
        result = ST_STATE_REFUSED;
    }
    // The lengths already agree, so this settles the bytes. A mismatch is logged as
    // ST_BAD_ARGUMENT but returned as a refusal, which lets the open continue with a fresh
    // context.
    if (result == 1 && (auth_v2_identity_compare(ctx->own_identity_ref, ctx->own_identity_len, own,
                                                 static_cast<uint32_t>(l1)) != 1 ||
                        auth_v2_identity_compare(ctx->peer_identity_ref, ctx->peer_identity_len, peer,
                                                 static_cast<uint32_t>(l2)) != 1)) {
        TVK_ERROR(ST_BAD_ARGUMENT);
        result = ST_STATE_REFUSED;
    }
    if (result == 1) {
        // The context changes only after the checks have passed; auth_v2_open_ctx relies on this
        // when it keeps the record after a refusal.
        std::memcpy(ctx->key_block, block, sizeof block);
        ctx->state = AUTH_STATE_ESTABLISHED;
    }
    // Both buffers are wiped on success and on refusal alike, as the block may hold the link key.
    secure_wipe(block, sizeof block);
    secure_wipe(tag, sizeof tag);
    if (result != 1) TVK_ERROR(result);
    return result;
}

int auth_v2_open_server(int32_t* id, const uint8_t* client_identity, uint32_t client_len,
                        const uint8_t* server_identity, uint32_t server_len, const uint8_t* message,
                        uint32_t message_len, uint32_t prefix) {
    return auth_v2_open_ctx(id, AUTH_MODE_SERVER, client_identity, client_len, server_identity, server_len, message,
                            message_len, prefix);
}

int auth_v2_open_client(int32_t* id, const uint8_t* client_identity, uint32_t client_len,
                        const uint8_t* server_identity, uint32_t server_len, const uint8_t* message,
                        uint32_t message_len, uint32_t prefix) {
    return auth_v2_open_ctx(id, AUTH_MODE_CLIENT, client_identity, client_len, server_identity, server_len, message,
                            message_len, prefix);
}

int auth_v2_export_state(int32_t id, uint8_t* buffer, uint32_t capacity, uint32_t* prefix_inout) {
    if (capacity > AUTH_STATE_CAPACITY_MAX) return refuse(ST_INCOMPLETE);
    // Widened to 64 bits so that the capacity sum below cannot wrap on a huge prefix.
    const int64_t prefix = *prefix_inout;
    if (prefix == 0) return refuse(0);
    auth_ctx* ctx = auth_v2_find_ctx(id);
    if (ctx == nullptr) return 0;
    if (ctx->state != AUTH_STATE_ESTABLISHED) return refuse(ST_NOT_ESTABLISHED);
    const int64_t l1 = ctx->own_identity_len;
    const int64_t l2 = ctx->peer_identity_len;
    // At most 437 - 226 = 211 bytes remain for prefix and identities, so each length fits its
    // single byte. A prefix of 1 and identities of 10 and 10 need a capacity of 247, though the
    // message takes 185.
    if (capacity < prefix + l1 + l2 + AUTH_STATE_HEADROOM) return refuse(0);

    uint8_t* at = buffer + prefix;
    *at++ = static_cast<uint8_t>(l1);
    if (l1 != 0) std::memcpy(at, ctx->own_identity_ref, l1);
    at += l1;
    *at++ = static_cast<uint8_t>(l2);
    if (l2 != 0) std::memcpy(at, ctx->peer_identity_ref, l2);
    at += l2;
    *at++ = static_cast<uint8_t>(AUTH_STATE_VERSION);
    *at++ = static_cast<uint8_t>(AUTH_STATE_VERSION >> 8);
    // A context made by 0x607/0x608 has no counted identity, hence no label: sealing refuses it.
    uint32_t sealed_len = 0;
    int result = seal_blob_b(ctx->key_block, AUTH_KEY_BLOCK_SIZE, at, &sealed_len,
                             reinterpret_cast<const uint8_t*>(ctx->own_identity_ref), ctx->own_identity_len);
    // The sealed block has a fixed size, so the position moves on regardless of the result; after
    // a failed seal the tag is skipped and the buffer wiped.
    at += AUTH_SEALED_SIZE;
    // Counted from the start of the buffer, so the tag covers the prefix too. In the example this
    // is 121, and the total handed back is 121 + 64 = 185.
    const uint32_t covered = static_cast<uint32_t>(at - buffer);
    if (result == 1) result = auth_v2_state_tag(auth_link_key(ctx), buffer, covered, at);
    if (result != 1) {
        // Nothing of a half-built message leaves, the prefix included.
        secure_wipe(buffer, capacity);
        return refuse(result);
    }
    *prefix_inout = covered + AUTH_TAG_SIZE;
    return 1;
}

int32_t auth_v2_cmd_open_server(uint8_t* rec) {
    return open_on_record(rec, AUTH_MODE_SERVER);
}

int32_t auth_v2_cmd_open_client(uint8_t* rec) {
    return open_on_record(rec, AUTH_MODE_CLIENT);
}

// 0x733: the state message after the caller's prefix in the buffer.
int32_t auth_v2_cmd_export_state(uint8_t* rec) {
    // The field carries the prefix length in and the total length out; on failure it keeps the
    // client's value.
    uint32_t prefix = rec_get_u32(rec, export_rec::prefix);
    const int result = auth_v2_export_state(rec_get_i32(rec, REC_ID), rec_at(rec, export_rec::buffer),
                                            rec_get_u32(rec, export_rec::capacity), &prefix);
    if (result == 1) rec_put_u32(rec, export_rec::prefix, prefix);
    return cmd_reply(rec, kExportResult, result);
}
