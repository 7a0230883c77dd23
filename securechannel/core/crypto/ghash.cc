// securechannel: GHASH by Shoup's 4-bit table, and J0 for IVs that are not 96 bits long
// (NIST SP 800-38D: J0 = GHASH_H(IV || 0^64 || [len(IV)]_64) when the IV is a whole block).
#include "core/crypto/ghash.h"

#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/aes_block.h"

namespace {

// The reduction of the four bits shifted out of the low end at each step, by the GCM
// polynomial x^128 + x^7 + x^2 + x + 1 (bit-reflected 0xE1), placed in the top 16 bits.
constexpr uint16_t kLast4[16] = {0x0000, 0x1C20, 0x3840, 0x2460, 0x7080, 0x6CA0, 0x48C0, 0x54E0,
                                 0xE100, 0xFD20, 0xD940, 0xC560, 0x9180, 0x8DA0, 0xA9C0, 0xB5E0};

constexpr uint32_t kIvSize = 16;

uint64_t load_be64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
    return v;
}

void store_be64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Shifts Z right by four bits (multiplies by x^4) and reduces.
void shift4(uint64_t& zh, uint64_t& zl) {
    uint8_t rem = static_cast<uint8_t>(zl & 0x0F);
    zl = (zh << 60) | (zl >> 4);
    zh = (zh >> 4) ^ (static_cast<uint64_t>(kLast4[rem]) << 48);
}

}  // namespace

void ghash_table_init(ghash_table* table, uint64_t h_hi, uint64_t h_lo) {
    // Index bits are reflected: entry 8 is H itself, 4 is H·x, 2 is H·x^2, 1 is H·x^3.
    table->m[0] = {0, 0};
    table->m[8] = {h_hi, h_lo};
    uint64_t vh = h_hi;
    uint64_t vl = h_lo;
    for (int i = 4; i > 0; i >>= 1) {
        uint64_t reduce = (vl & 1) ? 0xE100000000000000ull : 0;
        vl = (vh << 63) | (vl >> 1);
        vh = (vh >> 1) ^ reduce;
        table->m[i] = {vh, vl};
    }
    for (int i = 2; i <= 8; i *= 2) {
        for (int j = 1; j < i; ++j) {
            table->m[i + j] = {table->m[i].hi ^ table->m[j].hi, table->m[i].lo ^ table->m[j].lo};
        }
    }
}

void ghash_mult_h(uint8_t block[16], const ghash_table* table) {
    uint8_t nibble = block[15] & 0x0F;
    uint64_t zh = table->m[nibble].hi;
    uint64_t zl = table->m[nibble].lo;
    for (int i = 15; i >= 0; --i) {
        uint8_t low = block[i] & 0x0F;
        uint8_t high = block[i] >> 4;
        if (i != 15) {
            shift4(zh, zl);
            zh ^= table->m[low].hi;
            zl ^= table->m[low].lo;
        }
        shift4(zh, zl);
        zh ^= table->m[high].hi;
        zl ^= table->m[high].lo;
    }
    store_be64(block, zh);
    store_be64(block + 8, zl);
}

void aes_gcm_precounter(const uint8_t* iv, uint32_t iv_len, const uint8_t* key, uint32_t key_bits,
                        uint8_t out[16]) {
    if (iv == nullptr || key == nullptr || out == nullptr || iv_len != kIvSize) {
        TVK_ERROR(ST_CIPHER_SETUP_FAILED);
        return;
    }
    aes_key_schedule schedule;
    if (aes_key_expand(key, key_bits, &schedule) != 0) {
        secure_wipe(&schedule, sizeof schedule);
        TVK_ERROR(ST_CIPHER_SETUP_FAILED);
        return;
    }
    uint8_t h[16] = {};
    aes_encrypt_block(h, h, &schedule);
    secure_wipe(&schedule, sizeof schedule);
    ghash_table table;
    ghash_table_init(&table, load_be64(h), load_be64(h + 8));

    uint8_t x[16];
    std::memcpy(x, iv, kIvSize);
    ghash_mult_h(x, &table);
    // The length block: 64 zero bits, then the IV's bit length (128) as a 64-bit big-endian number.
    x[15] ^= 0x80;
    ghash_mult_h(x, &table);
    // inc32: the last 32 bits count modulo 2^32.
    for (int i = 15; i >= 12; --i) {
        if (++x[i] != 0) break;
    }
    std::memcpy(out, x, sizeof x);
}
