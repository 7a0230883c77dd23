// securechannel: own HMAC-SHA256 (block size 64) and PBKDF2 on top of it.
#include "core/crypto/hmac_sha256.h"

#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"

namespace {

// HMAC-SHA256 is built from the library's plain SHA-256, and PBKDF2 is built on that HMAC. A MAC
// runs through init, any number of updates and final, with the key and the running hash kept in
// the caller's state. Final needs the stored key for the outer hash and then erases it, so each
// new MAC has to begin with init again. Success is 0 here, not 1.
constexpr uint32_t kBlock = 64;
constexpr uint32_t kDigest = 32;
constexpr int kOk = 0;

// The stored key, zero-extended to a block and XORed with the pad byte, starts a new hash.
int start_with_pad(hmac_sha256_state* state, uint8_t pad) {
    uint8_t block[kBlock] = {};
    // key_len never exceeds 64 here, because init hashes longer keys down to 32 bytes; the copy
    // therefore fits the block.
    std::memcpy(block, state->key, state->key_len);
    for (uint8_t& b : block) b ^= pad;
    int ok = SHA256_Init(&state->hash) == 1 && SHA256_Update(&state->hash, block, kBlock) == 1;
    secure_wipe(block, sizeof block);
    return ok ? kOk : ST_NO_MEMORY;
}

}  // namespace

int hmac_sha256_init(hmac_sha256_state* state, const uint8_t* key, uint32_t key_len) {
    if (state == nullptr || key == nullptr || key_len == 0) {
        TVK_ERROR(0);
        return ST_NO_MEMORY;
    }
    // A 64-byte key is used as it is; a 65-byte key becomes its 32-byte digest.
    if (key_len > kBlock) {
        // A key longer than a block is replaced by its digest.
        if (SHA256(key, key_len, state->key) == nullptr) return ST_NO_MEMORY;
        state->key_len = kDigest;
    } else {
        std::memcpy(state->key, key, key_len);
        state->key_len = key_len;
    }
    return start_with_pad(state, 0x36);
}

int hmac_sha256_update(hmac_sha256_state* state, const uint8_t* data, uint32_t length) {
    // An empty piece counts as an error, so callers with nothing to add must leave the call out.
    if (state == nullptr || data == nullptr || length == 0) {
        TVK_ERROR(0);
        return ST_NO_MEMORY;
    }
    SHA256_Update(&state->hash, data, length);
    return kOk;
}

int hmac_sha256_final(hmac_sha256_state* state, uint8_t* out) {
    if (state == nullptr || out == nullptr) {
        TVK_ERROR(0);
        return ST_NO_MEMORY;
    }
    int result = ST_NO_MEMORY;
    // out first takes the inner digest, which is then hashed behind the outer pad and overwritten
    // by the MAC. After a failure out may still hold an intermediate value.
    if (SHA256_Final(out, &state->hash) == 1 && start_with_pad(state, 0x5C) == kOk &&
        SHA256_Update(&state->hash, out, kDigest) == 1 && SHA256_Final(out, &state->hash) == 1) {
        result = kOk;
    }
    secure_wipe(state->key, sizeof state->key);
    state->key_len = 0;
    return result;
}

int pbkdf2_hmac_sha256(const uint8_t* password, uint32_t password_len, const uint8_t* salt, uint32_t salt_len,
                       uint8_t* out, uint32_t out_len, uint32_t iterations) {
    if (password == nullptr || password_len == 0 || salt == nullptr || salt_len == 0 || out == nullptr ||
        out_len == 0 || iterations == 0) {
        TVK_ERROR(0);
        return ST_NO_MEMORY;
    }
    hmac_sha256_state state;
    uint8_t u[kDigest];
    uint8_t next[kDigest];
    uint8_t t[kDigest];
    int result = kOk;
    // Each pass yields up to 32 bytes, and the counter starts at 1. For out_len 40, block 1 gives
    // 32 bytes and block 2 the last 8.
    for (uint32_t block = 1; out_len > 0 && result == kOk; ++block) {
        const uint8_t counter[4] = {static_cast<uint8_t>(block >> 24), static_cast<uint8_t>(block >> 16),
                                    static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
        // The password is set again for every MAC because hmac_sha256_final has erased it from the
        // state.
        if (hmac_sha256_init(&state, password, password_len) != kOk ||
            hmac_sha256_update(&state, salt, salt_len) != kOk ||
            hmac_sha256_update(&state, counter, 4) != kOk || hmac_sha256_final(&state, u) != kOk) {
            result = ST_NO_MEMORY;
            break;
        }
        std::memcpy(t, u, kDigest);
        // Counting starts at 1 since the MAC above was the first iteration; with iterations equal
        // to 1 this loop is skipped and t stays equal to u.
        for (uint32_t i = 1; i < iterations; ++i) {
            if (hmac_sha256_init(&state, password, password_len) != kOk ||
                hmac_sha256_update(&state, u, kDigest) != kOk || hmac_sha256_final(&state, next) != kOk) {
                result = ST_NO_MEMORY;
                break;
            }
            std::memcpy(u, next, kDigest);
            for (uint32_t k = 0; k < kDigest; ++k) t[k] ^= u[k];
        }
        if (result != kOk) break;
        uint32_t take = out_len < kDigest ? out_len : kDigest;
        std::memcpy(out, t, take);
        out += take;
        out_len -= take;
    }
    secure_wipe(u, sizeof u);
    secure_wipe(next, sizeof next);
    secure_wipe(t, sizeof t);
    secure_wipe(&state, sizeof state);
    return result;
}
