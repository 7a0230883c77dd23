// vwbc_init: the AES-128 key schedule of the engine's core. The key is the first 16 characters of
// the key context's text taken as bytes (not decoded from hex): that is how the provisioning
// server keys its side, so it stays so.
#include "VWBCLibrary_src/vwbc.h"
#include "VWBCLibrary_src/vwbc_aes_tables.h"

#include <cstring>

namespace {

using namespace vwbc_aes;

constexpr uint8_t kRcon[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

uint32_t sub_word(uint32_t w) {
    return word(kSbox[w >> 24], kSbox[(w >> 16) & 0xFF], kSbox[(w >> 8) & 0xFF], kSbox[w & 0xFF]);
}

// FIPS 197 key expansion for a 128-bit key: 44 words.
void expand_key(const uint8_t key[VWBC_KEY_SIZE], uint32_t* w) {
    for (unsigned i = 0; i < 4; ++i) w[i] = word(key[4 * i], key[4 * i + 1], key[4 * i + 2], key[4 * i + 3]);
    for (unsigned i = 4; i < VWBC_ROUND_KEY_WORDS; ++i) {
        uint32_t t = w[i - 1];
        if (i % 4 == 0) t = sub_word(t << 8 | t >> 24) ^ static_cast<uint32_t>(kRcon[i / 4 - 1]) << 24;
        w[i] = w[i - 4] ^ t;
    }
}

uint32_t inv_mix_column(uint32_t w) {
    // The decryption tables hold InvMixColumns of the inverse S-box; going through the S-box first
    // leaves InvMixColumns alone.
    return kTd[0][kSbox[w >> 24]] ^ kTd[1][kSbox[(w >> 16) & 0xFF]] ^ kTd[2][kSbox[(w >> 8) & 0xFF]] ^
           kTd[3][kSbox[w & 0xFF]];
}

// The equivalent inverse cipher's schedule: round keys in reverse order, inner nine through
// InvMixColumns.
void invert_schedule(uint32_t* w) {
    for (unsigned i = 0, j = VWBC_ROUND_KEY_WORDS - 4; i < j; i += 4, j -= 4) {
        for (unsigned k = 0; k < 4; ++k) {
            uint32_t t = w[i + k];
            w[i + k] = w[j + k];
            w[j + k] = t;
        }
    }
    for (unsigned i = 4; i < VWBC_ROUND_KEY_WORDS - 4; ++i) w[i] = inv_mix_column(w[i]);
}

}  // namespace

int vwbc_init(vwbc_ctx* ctx, const char* keyText, uint32_t mode) {
    if (ctx == nullptr) return VWBC_ERR_CTX;
    if (mode == VWBC_MODE_ENCRYPT) {
        if (ctx->encryptTable == nullptr) return VWBC_ERR_MODE;
    } else if (mode == VWBC_MODE_DECRYPT) {
        if (ctx->decryptTable == nullptr) return VWBC_ERR_MODE;
    } else {
        return VWBC_ERR_MODE;
    }
    if (keyText == nullptr || strnlen(keyText, VWBC_KEY_SIZE) < VWBC_KEY_SIZE) return VWBC_ERR_PADDING;
    expand_key(reinterpret_cast<const uint8_t*>(keyText), ctx->roundKeys);
    if (mode == VWBC_MODE_DECRYPT) invert_schedule(ctx->roundKeys);
    ctx->mode = mode;
    return VWBC_OK;
}
