/*
 * Encrypts and decrypts 16-byte blocks with AES, using lookup tables built at compile time. A key
 * is first expanded into round keys in the context, and AesCtxIni does this together with setting
 * the start vector and the mode. AesEncrypt and AesDecrypt then walk the buffer block by block:
 * bytes are loaded as four big-endian words, run through the rounds and stored again. In CBC mode
 * the context also carries the last ciphertext block from one block, and one call, to the next.
 */
#include "util/log/lal_aes.h"

#include <string.h>

#include <array>

namespace {

// The S-box and the four round tables are computed at compile time from the field
// arithmetic of FIPS-197, so no hand-copied table can hold a typo.
constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

// Multiplies by shift and add: `a` is doubled for each bit of `b` and added by XOR where the bit
// is set. For gmul(0x80, 3), r becomes 0x80, a doubles to 0x1b, and the second bit gives 0x80 ^
// 0x1b = 0x9b.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    uint8_t r = 0;
    while (b) {
        if (b & 1) r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

constexpr uint8_t rotl8(uint8_t x, int s) { return static_cast<uint8_t>((x << s) | (x >> (8 - s))); }

constexpr std::array<uint8_t, 256> make_sbox() {
    // Inverses through powers of the generator 3: x = 3^k has the inverse 3^(255-k).
    std::array<uint8_t, 256> exp{}, log{};
    uint8_t x = 1;
    for (int k = 0; k < 255; k++) {
        exp[k] = x;
        log[x] = static_cast<uint8_t>(k);
        x = static_cast<uint8_t>(x ^ xtime(x));  // x * 3
    }
    std::array<uint8_t, 256> s{};
    for (int i = 0; i < 256; i++) {
        // The modulo is needed for i = 1: log[1] is 0, and exp[255] is never filled, so index 255
        // has to wrap to exp[0] = 1, the inverse of 1. Zero has no inverse and is mapped to 0,
        // which leaves s[0] = 0x63.
        const uint8_t inv = i ? exp[(255 - log[i]) % 255] : 0;
        s[i] = static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

// Entry 0 checks the special case without an inverse, entry 0x53 the route through the exp and log
// tables.
static_assert(make_sbox()[0] == 0x63 && make_sbox()[0x53] == 0xed, "S-box values from FIPS-197");

constexpr std::array<uint8_t, 256> kSbox = make_sbox();

constexpr std::array<uint8_t, 256> make_inv_sbox() {
    std::array<uint8_t, 256> s{};
    // Works because the S-box is a permutation: each index is written exactly once, for example
    // s[0x63] = 0.
    for (int i = 0; i < 256; i++) s[kSbox[i]] = static_cast<uint8_t>(i);
    return s;
}

constexpr std::array<uint8_t, 256> kInvSbox = make_inv_sbox();

constexpr uint32_t word(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

// Forward table: one column of MixColumns applied to SubBytes of the byte in row 0.
constexpr std::array<uint32_t, 256> make_te() {
    std::array<uint32_t, 256> t{};
    for (int i = 0; i < 256; i++) {
        uint8_t s = kSbox[i];
        // Row 0 sits in the top byte. For i = 0 the S-box gives 0x63, so the word is 0xc66363a5:
        // 0x63 doubled, twice unchanged, and tripled.
        t[i] = word(gmul(s, 2), s, s, gmul(s, 3));
    }
    return t;
}

// The decryption counterpart of make_te: InvSubBytes and InvMixColumns in one lookup, with row 0
// again in the top byte.
constexpr std::array<uint32_t, 256> make_td() {
    std::array<uint32_t, 256> t{};
    for (int i = 0; i < 256; i++) {
        uint8_t s = kInvSbox[i];
        t[i] = word(gmul(s, 14), gmul(s, 9), gmul(s, 13), gmul(s, 11));
    }
    return t;
}

// A rotation by 0 is handled apart because shifting a 32-bit value by 32 is undefined, and
// make_tables does ask for 0.
constexpr uint32_t rotr(uint32_t x, int s) { return s ? (x >> s) | (x << (32 - s)) : x; }

// The tables the rounds read, as plain arrays: the lookups are the cipher's inner loop and
// carry no bounds checks. The four byte positions of a column each get their own rotated
// table, so a round is sixteen lookups and XORs with no shifts between them.
struct aes_tables_t {
    uint32_t te[4][256];
    uint32_t td[4][256];
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
};

constexpr aes_tables_t make_tables() {
    aes_tables_t t{};
    const auto te = make_te();
    const auto td = make_td();
    for (int n = 0; n < 4; n++)
        for (int i = 0; i < 256; i++) {
            // A byte from row n contributes the same column moved down by n rows, hence the
            // rotation by 8 * n bits. te[0][0] = 0xc66363a5 becomes te[1][0] = 0xa5c66363.
            t.te[n][i] = rotr(te[i], 8 * n);
            t.td[n][i] = rotr(td[i], 8 * n);
        }
    for (int i = 0; i < 256; i++) {
        t.sbox[i] = kSbox[i];
        t.inv_sbox[i] = kInvSbox[i];
    }
    return t;
}

constexpr aes_tables_t kTables = make_tables();

// The mask in these four helpers lets the rounds pass a word that is only shifted, with higher
// bytes still in it.
inline uint32_t te(int n, uint32_t b) { return kTables.te[n][b & 0xff]; }
inline uint32_t td(int n, uint32_t b) { return kTables.td[n][b & 0xff]; }
inline uint8_t sb(uint32_t b) { return kTables.sbox[b & 0xff]; }
inline uint8_t isb(uint32_t b) { return kTables.inv_sbox[b & 0xff]; }

// Assembled byte by byte, so the buffer needs no alignment and the result does not depend on the
// host's byte order.
inline uint32_t load_be(const uint8_t* p) { return word(p[0], p[1], p[2], p[3]); }
inline void store_be(uint8_t* p, uint32_t w) {
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

uint32_t sub_word(uint32_t w) {
    return word(sb(w >> 24), sb((w >> 16) & 0xff), sb((w >> 8) & 0xff), sb(w & 0xff));
}

// The 0 for an unsupported length doubles as the error value that the key functions test.
int rounds_for(unsigned key_length) {
    switch (key_length) {
        case 16: return 10;
        case 24: return 12;
        case 32: return 14;
        default: return 0;
    }
}

// InvMixColumns of one word, through the decryption table of the identity S-box input.
uint32_t inv_mix(uint32_t w) {
    // The td tables apply the inverse S-box first. Passing each byte through the S-box beforehand
    // cancels that and leaves only the column multiplication.
    return td(0, sb(w >> 24)) ^ td(1, sb((w >> 16) & 0xff)) ^ td(2, sb((w >> 8) & 0xff)) ^
           td(3, sb(w & 0xff));
}

// Rounds on four named words, so that the state stays in registers.
void encrypt_words(const aes_ctx_t* ctx, uint32_t s[4]) {
    const int nr = ctx->rounds;
    const uint32_t(*k)[4] = ctx->enc_keys;
    uint32_t s0 = s[0] ^ k[0][0], s1 = s[1] ^ k[0][1], s2 = s[2] ^ k[0][2], s3 = s[3] ^ k[0][3];
    for (int r = 1; r < nr; r++) {
        // Taking the four bytes from s0, s1, s2 and s3 performs ShiftRows. All four results are
        // computed before the state is replaced, since each one reads all four old words.
        const uint32_t t0 = te(0, s0 >> 24) ^ te(1, s1 >> 16) ^ te(2, s2 >> 8) ^ te(3, s3) ^ k[r][0];
        const uint32_t t1 = te(0, s1 >> 24) ^ te(1, s2 >> 16) ^ te(2, s3 >> 8) ^ te(3, s0) ^ k[r][1];
        const uint32_t t2 = te(0, s2 >> 24) ^ te(1, s3 >> 16) ^ te(2, s0 >> 8) ^ te(3, s1) ^ k[r][2];
        const uint32_t t3 = te(0, s3 >> 24) ^ te(1, s0 >> 16) ^ te(2, s1 >> 8) ^ te(3, s2) ^ k[r][3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The last round has no MixColumns, so it uses the plain S-box instead of the te tables.
    s[0] = word(sb(s0 >> 24), sb(s1 >> 16), sb(s2 >> 8), sb(s3)) ^ k[nr][0];
    s[1] = word(sb(s1 >> 24), sb(s2 >> 16), sb(s3 >> 8), sb(s0)) ^ k[nr][1];
    s[2] = word(sb(s2 >> 24), sb(s3 >> 16), sb(s0 >> 8), sb(s1)) ^ k[nr][2];
    s[3] = word(sb(s3 >> 24), sb(s0 >> 16), sb(s1 >> 8), sb(s2)) ^ k[nr][3];
}

void decrypt_words(const aes_ctx_t* ctx, uint32_t s[4]) {
    const int nr = ctx->rounds;
    const uint32_t(*k)[4] = ctx->dec_keys;
    uint32_t s0 = s[0] ^ k[0][0], s1 = s[1] ^ k[0][1], s2 = s[2] ^ k[0][2], s3 = s[3] ^ k[0][3];
    for (int r = 1; r < nr; r++) {
        // The bytes come from s0, s3, s2, s1, the opposite direction to encryption, which undoes
        // ShiftRows. The keys must be dec_keys, whose inner rounds are already transformed for
        // this order of steps.
        const uint32_t t0 = td(0, s0 >> 24) ^ td(1, s3 >> 16) ^ td(2, s2 >> 8) ^ td(3, s1) ^ k[r][0];
        const uint32_t t1 = td(0, s1 >> 24) ^ td(1, s0 >> 16) ^ td(2, s3 >> 8) ^ td(3, s2) ^ k[r][1];
        const uint32_t t2 = td(0, s2 >> 24) ^ td(1, s1 >> 16) ^ td(2, s0 >> 8) ^ td(3, s3) ^ k[r][2];
        const uint32_t t3 = td(0, s3 >> 24) ^ td(1, s2 >> 16) ^ td(2, s1 >> 8) ^ td(3, s0) ^ k[r][3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    s[0] = word(isb(s0 >> 24), isb(s3 >> 16), isb(s2 >> 8), isb(s1)) ^ k[nr][0];
    s[1] = word(isb(s1 >> 24), isb(s0 >> 16), isb(s3 >> 8), isb(s2)) ^ k[nr][1];
    s[2] = word(isb(s2 >> 24), isb(s1 >> 16), isb(s0 >> 8), isb(s3)) ^ k[nr][2];
    s[3] = word(isb(s3 >> 24), isb(s2 >> 16), isb(s1 >> 8), isb(s0)) ^ k[nr][3];
}

}  // namespace

extern "C" {

int aes_setkey_enc(aes_ctx_t* ctx, const uint8_t* key, unsigned key_length) {
    const int nr = rounds_for(key_length);
    if (!ctx || !key || !nr) return 0;
    const int nk = static_cast<int>(key_length / 4);
    uint32_t w[4 * (AES_MAX_ROUNDS + 1)];
    for (int i = 0; i < nk; i++) w[i] = load_be(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < 4 * (nr + 1); i++) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            // At the start of each key-length group the previous word is rotated left by one byte,
            // substituted and mixed with the round constant. A 16-byte key gets here ten times,
            // with rcon running 1, 2, 4 up to 0x80, then 0x1b and 0x36.
            temp = sub_word((temp << 8) | (temp >> 24)) ^ (uint32_t{rcon} << 24);
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 32-byte keys (nk = 8) reach this: they need an extra substitution halfway
            // through each group, at i = 12, 20 and so on.
            temp = sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    // Copies only the round keys in use, for 10 rounds 11 keys or 176 bytes.
    memcpy(ctx->enc_keys, w, sizeof(uint32_t) * 4 * (nr + 1));
    ctx->rounds = static_cast<uint8_t>(nr);
    return nr;
}

int AesGenKeySched(aes_ctx_t* ctx, const uint8_t* key, unsigned key_length) {
    const int nr = aes_setkey_enc(ctx, key, key_length);
    if (!nr) return 0;
    // Equivalent inverse cipher: the round keys in reverse order, inner ones through
    // InvMixColumns, so decryption runs on the same table shape as encryption.
    for (int r = 0; r <= nr; r++)
        for (int i = 0; i < 4; i++) {
            const uint32_t k = ctx->enc_keys[nr - r][i];
            ctx->dec_keys[r][i] = (r == 0 || r == nr) ? k : inv_mix(k);
        }
    return nr;
}

int AesCtxIni(aes_ctx_t* ctx, const uint8_t* iv, const uint8_t* key, unsigned key_length, int chaining) {
    if (!ctx || !key || !rounds_for(key_length)) return -1;
    // Done after the argument check, so a refused call leaves the context as it was, and before
    // the key schedules, which it would otherwise wipe. Without an iv the chain stays zero.
    memset(ctx, 0, sizeof *ctx);
    if (iv)
        for (int i = 0; i < 4; i++) ctx->chain[i] = load_be(iv + 4 * i);
    ctx->chaining = chaining ? 1 : 0;
    AesGenKeySched(ctx, key, key_length);
    return 0;
}

void AesEncBlk(aes_ctx_t* ctx, const uint8_t in[16], uint8_t out[16]) {
    uint32_t s[4];
    for (int i = 0; i < 4; i++) s[i] = load_be(in + 4 * i);
    if (ctx->chaining)
        for (int i = 0; i < 4; i++) s[i] ^= ctx->chain[i];
    encrypt_words(ctx, s);
    for (int i = 0; i < 4; i++) store_be(out + 4 * i, s[i]);
    // The chain is kept as words from `s`, not read back from a buffer, and `in` is fully loaded
    // before `out` is written, so both may be the same block.
    if (ctx->chaining) memcpy(ctx->chain, s, sizeof s);
}

void AesDecBlk(aes_ctx_t* ctx, const uint8_t in[16], uint8_t out[16]) {
    uint32_t s[4], c[4];
    // `c` keeps the ciphertext, because the next block is chained to it and decrypting in place
    // overwrites the input.
    for (int i = 0; i < 4; i++) c[i] = s[i] = load_be(in + 4 * i);
    decrypt_words(ctx, s);
    if (ctx->chaining) {
        for (int i = 0; i < 4; i++) s[i] ^= ctx->chain[i];
        memcpy(ctx->chain, c, sizeof c);
    }
    for (int i = 0; i < 4; i++) store_be(out + 4 * i, s[i]);
}

// In CBC mode the chain survives the call, so a long message may be passed in several pieces. A
// new message needs the chain set again through AesCtxIni. A length of 0 returns 0.
int AesEncrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, unsigned len) {
    if (!ctx || !in || !out || len % AES_BLOCK_SIZE || !ctx->rounds) return -1;
    for (unsigned off = 0; off < len; off += AES_BLOCK_SIZE) AesEncBlk(ctx, in + off, out + off);
    return static_cast<int>(len);
}

// Shares ctx->chain with AesEncrypt, so in CBC mode each direction needs a context of its own.
int AesDecrypt(aes_ctx_t* ctx, const uint8_t* in, uint8_t* out, unsigned len) {
    if (!ctx || !in || !out || len % AES_BLOCK_SIZE || !ctx->rounds) return -1;
    for (unsigned off = 0; off < len; off += AES_BLOCK_SIZE) AesDecBlk(ctx, in + off, out + off);
    return static_cast<int>(len);
}

}  // extern "C"
