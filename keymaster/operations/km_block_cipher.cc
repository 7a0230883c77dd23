#include "operations/km_block_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tee/km_algorithms.h"
#include "operations/km_cipher_cache.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "operations/km_operation.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"
#include "tee/tz_clock.h"

namespace {

constexpr size_t kGcmNonceSize = 12;
constexpr size_t kAesIvSize = 16;
constexpr size_t kDesIvSize = 8;
constexpr uint32_t kGcmMinTagBytes = 12;
constexpr uint32_t kGcmMaxTagBytes = 16;

struct cipher_row {
    uint32_t algorithm;
    uint32_t key_len;
    uint32_t block_mode;
    const char* cipher;  // the library's name of the cipher
};

// The first row whose algorithm, key length and mode match gives the cipher. Triple DES has
// no CTR or GCM row: such an operation fails at begin.
const cipher_row kCipherTable[] = {
    {KM_ALGORITHM_AES, 16, KM_MODE_ECB, "AES-128-ECB"},
    {KM_ALGORITHM_AES, 24, KM_MODE_ECB, "AES-192-ECB"},
    {KM_ALGORITHM_AES, 32, KM_MODE_ECB, "AES-256-ECB"},
    {KM_ALGORITHM_AES, 16, KM_MODE_CBC, "AES-128-CBC"},
    {KM_ALGORITHM_AES, 24, KM_MODE_CBC, "AES-192-CBC"},
    {KM_ALGORITHM_AES, 32, KM_MODE_CBC, "AES-256-CBC"},
    {KM_ALGORITHM_AES, 16, KM_MODE_CTR, "AES-128-CTR"},
    {KM_ALGORITHM_AES, 24, KM_MODE_CTR, "AES-192-CTR"},
    {KM_ALGORITHM_AES, 32, KM_MODE_CTR, "AES-256-CTR"},
    {KM_ALGORITHM_AES, 16, KM_MODE_GCM, "AES-128-GCM"},
    {KM_ALGORITHM_AES, 24, KM_MODE_GCM, "AES-192-GCM"},
    {KM_ALGORITHM_AES, 32, KM_MODE_GCM, "AES-256-GCM"},
    {KM_ALGORITHM_TRIPLE_DES, 16, KM_MODE_ECB, "DES-EDE-ECB"},    // two keys
    {KM_ALGORITHM_TRIPLE_DES, 24, KM_MODE_ECB, "DES-EDE3-ECB"},   // three keys
    {KM_ALGORITHM_TRIPLE_DES, 16, KM_MODE_CBC, "DES-EDE-CBC"},
    {KM_ALGORITHM_TRIPLE_DES, 24, KM_MODE_CBC, "DES-EDE3-CBC"},
};

const cipher_row* get_evp_block_cipher_init_ptr(uint32_t algorithm, size_t key_len, uint32_t block_mode) {
    for (const cipher_row& row : kCipherTable) {
        if (row.algorithm == algorithm && row.key_len == key_len && row.block_mode == block_mode) return &row;
    }
    return nullptr;
}

bool is_gcm(const km_symm_ctx* ctx) { return ctx->block_mode == KM_MODE_GCM; }

// Replaces `*slot` by a new octet string of `len` bytes; false when memory runs out.
bool set_output(km_asn1_string** slot, const uint8_t* bytes, size_t len) {
    km_asn1_string* s = km_set_ASN1_OCTET_STRING(bytes, len);
    if (!s) return false;
    km_asn1_string_free(*slot);
    *slot = s;
    return true;
}

// Makes `*slot` an empty octet string for the cipher to fill. The request's arguments come
// without one, and a bare new value skips the copy step of setting one from bytes.
bool empty_output(km_asn1_string** slot) {
    if (*slot) return set_output(slot, nullptr, 0);
    *slot = km_asn1_string_new(KM_V_OCTET_STRING);
    if (!*slot) return false;
    (*slot)->data = (*slot)->small;  // empty and zero-terminated, as a value set from no bytes
    return true;
}

struct cipher_piece {
    const uint8_t* data;
    size_t len;
};

// Runs the cipher over the pieces in turn and puts what it produces into the empty `out`. The
// cipher writes straight into the output's final place: the caller's room when it has one
// large enough (the response that carries the output), else a buffer `out` then owns. Each
// update carries kilobytes, and a staging buffer would copy them again.
// The room is the requesting client's own response memory, and some modes read back what they
// wrote (GCM encryption hashes its ciphertext, CBC chains on it). A client that changes the room
// mid-call only changes its own operation's ciphertext: that equals encrypting a plaintext of its
// choice under the same fresh nonce, one tag per nonce, so no key or hash-key material is exposed.
// Input is always read from the private copy, because decryption authenticates what it reads.
// A decryption that finish still checks (the GCM tag, the padding) writes the plaintext of its
// last step to private memory instead: the response copies it only once the check has passed,
// so a client polling its own response memory never sees plaintext of a message that fails.
bool cipher_update(km_symm_ctx* ctx, std::initializer_list<cipher_piece> pieces, km_asn1_string* out,
                   const KM_OPERATION_ARGS* args) {
    int block = static_cast<int>(ctx->block_size);
    size_t len = 0;
    for (const cipher_piece& piece : pieces) len += piece.len;
    if (out->length != 0 || len > static_cast<size_t>(INT_MAX - block)) return false;
    // One spare byte keeps the terminating zero every string value carries.
    size_t capacity = len + static_cast<size_t>(block) + 1;
    bool checked_at_finish = ctx->purpose == KM_PURPOSE_DECRYPT && (is_gcm(ctx) || ctx->padding != KM_PAD_NONE);
    bool in_room = args->out_room && capacity <= args->out_room_len && !(args->is_finish && checked_at_finish);
    auto* buffer = in_room ? args->out_room : static_cast<uint8_t*>(malloc(capacity));
    if (!buffer) return false;
    size_t at = 0;
    for (const cipher_piece& piece : pieces) {
        int produced = 0;
        if (piece.len != 0 &&
            EVP_CipherUpdate(ctx->cipher_ctx, buffer + at, &produced, piece.data, static_cast<int>(piece.len)) != 1) {
            OPENSSL_cleanse(buffer, capacity);
            if (!in_room) free(buffer);
            return false;
        }
        at += static_cast<size_t>(produced);
    }
    km_asn1_string_adopt(out, buffer, at);
    out->borrowed = in_room;
    out->data[out->length] = 0;
    ctx->processed += len;
    return true;
}

int km_setup_aes_gcm_operation_tag(const km_symm_ctx* ctx) {
    if (!is_gcm(ctx)) return 0;
    if (ctx->mac_length % 8 != 0 || ctx->tag_len < kGcmMinTagBytes || ctx->tag_len > kGcmMaxTagBytes) {
        return KM_ERROR_UNSUPPORTED_MAC_LENGTH;
    }
    if (ctx->mac_length < ctx->min_mac_length) return KM_ERROR_INVALID_MAC_LENGTH;
    return 0;
}

// Draws a nonce for an encryption without one and returns it to the client through the
// operation's parameters. It comes from the TEE's generator, as operation handles do: a small
// draw is served from its pooled block instead of a whole call into the library's generator.
int add_new_nonce(KM_OPERATION* operation, km_symm_ctx* ctx, size_t len) {
    uint8_t nonce[kAesIvSize];
    if (tz_generate_random(nonce, len) != 0) {
        KM_LOGE("%sRAND_bytes failed");
        return KM_ERROR_INVALID_NONCE;
    }
    if (!set_output(&ctx->nonce, nonce, len)) return KM_ERROR_INVALID_NONCE;
    km_blob value = {nonce, len};
    if (km_add_tag(operation->par, KM_TAG_NONCE, &value, KM_PARAM_FLAG_TRANSIENT) != 1) return KM_ERROR_INVALID_KEY_BLOB;
    return 0;
}

int km_setup_block_cipher_operation_nonce(KM_OPERATION* operation, km_symm_ctx* ctx) {
    size_t expected = is_gcm(ctx) ? kGcmNonceSize : ctx->algorithm == KM_ALGORITHM_AES ? kAesIvSize : kDesIvSize;
    if (ctx->nonce) {
        if (ctx->nonce->length != expected) {
            if (is_gcm(ctx)) {
                KM_LOGE("%sExpected %d-byte nonce, but got %u bytes", static_cast<int>(expected),
                        static_cast<unsigned>(ctx->nonce->length));
            } else {
                KM_LOGE("%sExpected %u-byte IV, but got %u bytes", static_cast<unsigned>(expected),
                        static_cast<unsigned>(ctx->nonce->length));
            }
            return KM_ERROR_INVALID_NONCE;
        }
        if (ctx->purpose == KM_PURPOSE_ENCRYPT && !ctx->caller_nonce) {
            KM_LOGE("%sCaller nonce prohibited but presents!");
            return KM_ERROR_CALLER_NONCE_PROHIBITED;
        }
        return 0;
    }
    if (ctx->purpose != KM_PURPOSE_ENCRYPT) {
        KM_LOGE("%sExpected IV for decryption");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    return add_new_nonce(operation, ctx, expected);
}

int aes_gcm_add_aad(km_symm_ctx* ctx, const uint8_t* aad, size_t len) {
    int produced = 0;
    if (len > INT_MAX || EVP_CipherUpdate(ctx->cipher_ctx, nullptr, &produced, aad, static_cast<int>(len)) != 1) {
        return -1;
    }
    return 0;
}

// Holds back the last tag-length bytes seen so far (the candidate tag) and decrypts the rest.
// The held bytes never outgrow a tag, so the input is decrypted where it lies and only the new
// candidate tag is assembled: no copy of the input is joined to the held bytes.
int aes_gcm_decrypt_update(km_symm_ctx* ctx, const km_asn1_string* in, km_asn1_string* out,
                           const KM_OPERATION_ARGS* args) {
    km_asn1_string* tail = ctx->gcm_tail;
    const size_t held = tail->length, len = in->length, keep = ctx->tag_len;
    uint8_t next[kGcmMaxTagBytes];
    if (held + len <= keep) {
        if (held) memcpy(next, tail->data, held);  // a tail that never held a byte has no data
        memcpy(next + held, in->data, len);
        bool joined = km_asn1_string_set(tail, next, held + len);
        OPENSSL_cleanse(next, sizeof(next));
        if (!joined) {
            KM_LOGE("%sFailed to concat string");
            return KM_ERROR_UNKNOWN_ERROR;
        }
        return 0;
    }
    // Everything but the last `keep` bytes of the held bytes followed by the input is output.
    const size_t emit = held + len - keep;
    const size_t from_tail = emit < held ? emit : held;
    bool ok = cipher_update(ctx, {{tail->data, from_tail}, {in->data, emit - from_tail}}, out, args);
    const size_t still_held = held - from_tail;  // non-zero only when the input is shorter than a tag
    if (still_held) memcpy(next, tail->data + from_tail, still_held);
    memcpy(next + still_held, in->data + (len - (keep - still_held)), keep - still_held);
    bool split = km_asn1_string_set(tail, next, keep);
    OPENSSL_cleanse(next, sizeof(next));
    if (!split) {
        KM_LOGE("%sFailed to split strings");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (!ok) {
        KM_LOGE("%sfailed to decrypt");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

int aes_gcm_encrypt_finish(km_symm_ctx* ctx, uint8_t* tag, uint32_t tag_len) {
    uint8_t rest[EVP_MAX_BLOCK_LENGTH];
    int produced = 0;
    if (EVP_CipherFinal_ex(ctx->cipher_ctx, rest, &produced) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx->cipher_ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_len), tag) != 1) {
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Checks the held-back bytes as the tag; fewer bytes than a tag never verify.
int aes_gcm_decrypt_finish(km_symm_ctx* ctx) {
    uint8_t rest[EVP_MAX_BLOCK_LENGTH];
    int produced = 0;
    if (ctx->gcm_tail->length < ctx->tag_len ||
        EVP_CIPHER_CTX_ctrl(ctx->cipher_ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(ctx->gcm_tail->length),
                            ctx->gcm_tail->data) != 1 ||
        EVP_CipherFinal_ex(ctx->cipher_ctx, rest, &produced) != 1) {
        return handle_evp_error(ctx);
    }
    return 0;
}

// Gives the context its cipher and key. A context set up before with the same key bytes, cipher
// and direction is copied; otherwise the key is set up here and a copy kept for the next time.
bool set_key(km_symm_ctx* ctx, int enc) {
    const km_asn1_string* key = ctx->key;
    if (km_cipher_cache_copy(key->data, key->length, ctx->cipher, enc, ctx->cipher_ctx)) return true;
    if (EVP_CipherInit_ex(ctx->cipher_ctx, ctx->cipher, nullptr, key->data, nullptr, enc) != 1) return false;
    km_cipher_cache_add(key->data, key->length, ctx->cipher, enc, ctx->cipher_ctx);
    return true;
}

}  // namespace

int cipher_ctx_init(int /*wrap*/, km_symm_ctx* ctx, int padding_on, const uint8_t* iv, size_t iv_len,
                    uint32_t purpose, uint32_t block_mode) {
    if (!ctx->cipher_ctx) {
        ctx->cipher_ctx = EVP_CIPHER_CTX_new();
        if (!ctx->cipher_ctx) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    size_t key_len = ctx->key ? ctx->key->length : 0;
    const cipher_row* row = get_evp_block_cipher_init_ptr(ctx->algorithm, key_len, block_mode);
    if (!row) {
        KM_LOGE("%sFailed to get evp_block_cipher_init_ptr");
        KM_LOGE("%sfailed to get pointer to evp_aes_init_fn");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    ctx->cipher = km_fetched_cipher(row->cipher);
    if (!ctx->cipher) {
        KM_LOGE("%sfailed to create cipher ctx");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int enc = purpose == KM_PURPOSE_ENCRYPT ? 1 : 0;
    // A GCM nonce of another length than the cipher's own is announced before the key and the
    // nonce are taken; any other nonce goes into a context that already holds the key.
    bool iv_len_first = block_mode == KM_MODE_GCM && iv_len != static_cast<size_t>(EVP_CIPHER_get_iv_length(ctx->cipher));
    bool ok = iv_len_first
                  ? EVP_CipherInit_ex(ctx->cipher_ctx, ctx->cipher, nullptr, nullptr, nullptr, enc) == 1 &&
                        EVP_CIPHER_CTX_ctrl(ctx->cipher_ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv_len), nullptr) == 1 &&
                        EVP_CipherInit_ex(ctx->cipher_ctx, nullptr, nullptr, ctx->key->data, iv, enc) == 1
                  : set_key(ctx, enc) && (!iv || EVP_CipherInit_ex(ctx->cipher_ctx, nullptr, nullptr, nullptr, iv, enc) == 1);
    if (!ok) {
        KM_LOGE("%sfailed to init ctx");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    ctx->block_size = static_cast<uint32_t>(EVP_CIPHER_CTX_get_block_size(ctx->cipher_ctx));
    if (block_mode == KM_MODE_CTR) return 0;
    if (block_mode == KM_MODE_GCM) {
        ctx->gcm_tail = km_asn1_string_new(KM_V_OCTET_STRING);
        return ctx->gcm_tail ? 0 : KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    if (EVP_CIPHER_CTX_set_padding(ctx->cipher_ctx, padding_on ? 1 : 0) != 1) {
        KM_LOGE("%sfailed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

int handle_evp_error(const km_symm_ctx* ctx) {
    int block = static_cast<int>(ctx->block_size);
    bool padding_on = ctx->padding != KM_PAD_NONE;
    bool partial = block > 1 && ctx->processed % static_cast<uint64_t>(block) != 0;
    if (!padding_on && partial) {
        KM_LOGE("%sNot multiple of block len");
        return KM_ERROR_INVALID_INPUT_LENGTH;
    }
    if (block == 1) {
        KM_LOGE("%sVerification failed");
        return KM_ERROR_VERIFICATION_FAILED;
    }
    // A decryption with padding holds its last whole block back for the padding check.
    if (!partial && padding_on && ctx->purpose != KM_PURPOSE_ENCRYPT && ctx->processed > 0) {
        KM_LOGE("%sInvalid Argument");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    KM_LOGE("%sVerification failed");
    return KM_ERROR_INVALID_INPUT_LENGTH;
}

int km_block_cipher_begin(KM_OPERATION* operation, const KM_KEY_BLOB* key) {
    km_symm_ctx* ctx = km_operation_ctx<km_symm_ctx>(operation);
    const km_stack* key_params = key ? key->par : nullptr;
    if (symm_ctx_init_params(ctx, operation->par, key_params) != 0) {
        KM_LOGE("%ssymm_ctx_init_params() failed");
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    int r = km_setup_aes_gcm_operation_tag(ctx);
    if (r != 0) {
        KM_LOGE("%skm_setup_aes_gcm_operation_tag failed: %d", r);
        return r;
    }
    // The key's algorithm was read into the context above; a key without exactly one has failed.
    ctx->cipher_ctx = EVP_CIPHER_CTX_new();
    ctx->key = key->key ? km_asn1_string_dup(key->key) : nullptr;
    if (!ctx->cipher_ctx || !ctx->key) {
        KM_LOGE("%sFailed to create ctx");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (ctx->block_mode != KM_MODE_ECB) {
        r = km_setup_block_cipher_operation_nonce(operation, ctx);
        if (r != 0) {
            KM_LOGE("%skm_setup_operation_nonce failed: %d", r);
            return r;
        }
    }
    const uint8_t* iv = ctx->nonce ? ctx->nonce->data : nullptr;
    size_t iv_len = ctx->nonce ? ctx->nonce->length : 0;
    r = cipher_ctx_init(1, ctx, ctx->padding != KM_PAD_NONE, iv, iv_len, ctx->purpose, ctx->block_mode);
    if (r != 0) km_symm_ctx_cleanup(1, ctx);
    return r;
}

int km_block_cipher_update(KM_OPERATION* operation, KM_OPERATION_ARGS* args) {
    km_symm_ctx* ctx = km_operation_ctx<km_symm_ctx>(operation);
    if (!ctx->cipher_ctx) return KM_ERROR_UNKNOWN_ERROR;
    if (is_gcm(ctx) && args->aad) {
        if (ctx->data_seen) {
            KM_LOGE("%sCan not ad AAD. Some data has already been proceed.");
            return KM_ERROR_INVALID_TAG;
        }
        if (aes_gcm_add_aad(ctx, args->aad, args->aad_len) != 0) {
            args->consumed = 0;
            KM_LOGE("%sAdding AAD Failed.");
            return KM_ERROR_UNKNOWN_ERROR;
        }
    }
    if (!args->in || args->in->length == 0) return 0;
    ctx->data_seen = 1;
    if (!empty_output(&args->out)) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    args->consumed = static_cast<uint32_t>(args->in->length);
    if (is_gcm(ctx) && ctx->purpose != KM_PURPOSE_ENCRYPT) {
        return aes_gcm_decrypt_update(ctx, args->in, args->out, args);
    }
    if (!cipher_update(ctx, {{args->in->data, args->in->length}}, args->out, args)) {
        KM_LOGE("%s_EVP_CipherUpdate failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

int km_block_cipher_finish(KM_OPERATION* operation, KM_OPERATION_ARGS* args) {
    km_symm_ctx* ctx = km_operation_ctx<km_symm_ctx>(operation);
    uint8_t result[EVP_MAX_BLOCK_LENGTH];
    int produced = 0;
    int r = 0;
    if (!ctx->cipher_ctx) {
        r = KM_ERROR_UNKNOWN_ERROR;
    } else if (is_gcm(ctx) && ctx->purpose == KM_PURPOSE_ENCRYPT) {
        r = aes_gcm_encrypt_finish(ctx, result, ctx->tag_len);
        produced = static_cast<int>(ctx->tag_len);
    } else if (is_gcm(ctx)) {
        r = aes_gcm_decrypt_finish(ctx);
    } else if (EVP_CipherFinal_ex(ctx->cipher_ctx, result, &produced) != 1) {
        r = handle_evp_error(ctx);
    }
    km_symm_ctx_cleanup(1, ctx);
    if (r != 0) {
        KM_LOGE("%sAES finish failed %d", r);
        return r;
    }
    bool ok = produced <= 0 || set_output(&args->finish_out, result, static_cast<size_t>(produced));
    OPENSSL_cleanse(result, sizeof(result));
    return ok ? 0 : KM_ERROR_MEMORY_ALLOCATION_FAILED;
}
