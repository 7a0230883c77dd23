// securechannel: AES key expansion and block encryption as FIPS-197 gives them for 32-bit
// words. The S-box, the four encryption T-tables and the round constants are computed at
// compile time from their definitions (multiplicative inverse in GF(2^8) and the affine map),
// so no table is typed in by hand.
#include "core/crypto/aes_block.h"

#include <array>

#include "core/base/status.h"

namespace {

// Encrypts single 16-byte AES blocks with tables filled in by the compiler. The field arithmetic
// feeds make_sbox, its result feeds make_te, and both end up as constants, so nothing is built at
// run time. A caller first fills a schedule with aes_key_expand, then passes it to
// aes_encrypt_block, which only reads it. State and round keys are big-endian words, so the result
// does not depend on the machine's byte order.
constexpr uint8_t xtime(uint8_t a) {
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication where adding is xor: bit i of b contributes a doubled i times. For
// a = 0x80 and b = 3, p takes 0x80, then xtime(0x80) = 0x1B, giving 0x9B.
constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t p = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & 1) p ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return p;
}

constexpr uint8_t rotl8(uint8_t x, int s) {
    return static_cast<uint8_t>((x << s) | (x >> (8 - s)));
}

// The inverse comes from powers of the generator 3: inv(3^k) = 3^(255-k).
constexpr std::array<uint8_t, 256> make_sbox() {
    std::array<uint8_t, 256> exp{};
    std::array<uint8_t, 256> log{};
    uint8_t g = 1;
    // The powers of 3 run through all 255 non-zero elements, so log is set for every x but 0.
    for (int k = 0; k < 255; ++k) {
        exp[k] = g;
        log[g] = static_cast<uint8_t>(k);
        g = gf_mul(g, 3);
    }
    std::array<uint8_t, 256> s{};
    for (int x = 0; x < 256; ++x) {
        // Zero has no inverse and stands for itself. The remainder matters for x = 1: its log is
        // 0, and index 255 of exp was never filled.
        uint8_t inv = x == 0 ? 0 : exp[(255 - log[x]) % 255];
        s[x] =
            static_cast<uint8_t>(inv ^ rotl8(inv, 1) ^ rotl8(inv, 2) ^ rotl8(inv, 3) ^ rotl8(inv, 4) ^ 0x63);
    }
    return s;
}

constexpr std::array<uint8_t, 256> kSbox = make_sbox();
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16, "FIPS-197 S-box");

// A shift by 32 is undefined, and make_te does ask for a rotation by 0.
constexpr uint32_t rotr32(uint32_t x, int s) {
    return s == 0 ? x : (x >> s) | (x << (32 - s));
}

// Te0[x] = (2·S[x], S[x], S[x], 3·S[x]) as a big-endian word; Te1..Te3 are its byte rotations.
constexpr std::array<std::array<uint32_t, 256>, 4> make_te() {
    std::array<std::array<uint32_t, 256>, 4> te{};
    for (int x = 0; x < 256; ++x) {
        uint8_t s = kSbox[x];
        // For x = 0 the S-box gives 0x63, so the word is 0xC66363A5 and its Te1 entry 0xA5C66363.
        uint32_t w = static_cast<uint32_t>(gf_mul(s, 2)) << 24 | static_cast<uint32_t>(s) << 16 |
                     static_cast<uint32_t>(s) << 8 | gf_mul(s, 3);
        for (int t = 0; t < 4; ++t) te[t][x] = rotr32(w, 8 * t);
    }
    return te;
}

constexpr auto kTe = make_te();

constexpr std::array<uint32_t, 10> make_rcon() {
    std::array<uint32_t, 10> r{};
    uint8_t c = 1;
    for (int i = 0; i < 10; ++i) {
        r[i] = static_cast<uint32_t>(c) << 24;
        c = xtime(c);
    }
    return r;
}

constexpr auto kRcon = make_rcon();
static_assert(kRcon[9] == 0x36000000u, "FIPS-197 round constants");

uint32_t load_be(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

void store_be(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t sub_word(uint32_t w) {
    return static_cast<uint32_t>(kSbox[w >> 24]) << 24 |
           static_cast<uint32_t>(kSbox[(w >> 16) & 0xFF]) << 16 |
           static_cast<uint32_t>(kSbox[(w >> 8) & 0xFF]) << 8 | kSbox[w & 0xFF];
}

}  // namespace

int aes_key_expand(const uint8_t* key, uint32_t key_bits, aes_key_schedule* schedule) {
    if (key == nullptr || schedule == nullptr) return ST_NO_MEMORY;
    uint32_t nk;
    switch (key_bits) {
        case 128:
            nk = 4;
            break;
        case 192:
            nk = 6;
            break;
        case 256:
            nk = 8;
            break;
        default:
            return ST_NO_RANDOM;
    }
    const uint32_t rounds = nk + 6;
    // 44, 52 or 60 words; the largest fills round_keys exactly.
    const uint32_t words = 4 * (rounds + 1);
    uint32_t* w = schedule->round_keys;
    for (uint32_t i = 0; i < nk; ++i) w[i] = load_be(key + 4 * i);
    for (uint32_t i = nk; i < words; ++i) {
        uint32_t temp = w[i - 1];
        if (i % nk == 0) {
            // The shifts rotate the word left by one byte before substitution. With nk = 4, i runs
            // up to 40, so the last constant used is kRcon[9].
            temp = sub_word(temp << 8 | temp >> 24) ^ kRcon[i / nk - 1];
        } else if (nk > 6 && i % nk == 4) {
            // Reached with 256-bit keys only, first at i = 12: substitution without rotation or
            // round constant.
            temp = sub_word(temp);
        }
        w[i] = w[i - nk] ^ temp;
    }
    schedule->rounds = rounds;
    return 0;
}

// The whole input is loaded before anything is stored, which is what lets both buffers be the
// same. Pointers are not checked, and the schedule must come from a successful aes_key_expand.
void aes_encrypt_block(const uint8_t* in, uint8_t* out, const aes_key_schedule* schedule) {
    const uint32_t* rk = schedule->round_keys;
    uint32_t s0 = load_be(in) ^ rk[0];
    uint32_t s1 = load_be(in + 4) ^ rk[1];
    uint32_t s2 = load_be(in + 8) ^ rk[2];
    uint32_t s3 = load_be(in + 12) ^ rk[3];
    const auto& t0 = kTe[0];
    const auto& t1 = kTe[1];
    const auto& t2 = kTe[2];
    const auto& t3 = kTe[3];
    for (uint32_t r = 1; r < schedule->rounds; ++r) {
        rk += 4;
        // Each lookup does SubBytes and MixColumns for one byte; picking the bytes from successive
        // columns is ShiftRows. The results wait in u0 to u3 because all four lines need the old
        // state.
        uint32_t u0 = t0[s0 >> 24] ^ t1[(s1 >> 16) & 0xFF] ^ t2[(s2 >> 8) & 0xFF] ^ t3[s3 & 0xFF] ^ rk[0];
        uint32_t u1 = t0[s1 >> 24] ^ t1[(s2 >> 16) & 0xFF] ^ t2[(s3 >> 8) & 0xFF] ^ t3[s0 & 0xFF] ^ rk[1];
        uint32_t u2 = t0[s2 >> 24] ^ t1[(s3 >> 16) & 0xFF] ^ t2[(s0 >> 8) & 0xFF] ^ t3[s1 & 0xFF] ^ rk[2];
        uint32_t u3 = t0[s3 >> 24] ^ t1[(s0 >> 16) & 0xFF] ^ t2[(s1 >> 8) & 0xFF] ^ t3[s2 & 0xFF] ^ rk[3];
        s0 = u0;
        s1 = u1;
        s2 = u2;
        s3 = u3;
    }
    rk += 4;
    // The last round has no MixColumns: S-box bytes only, taken in ShiftRows order.
    auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
        return (static_cast<uint32_t>(kSbox[a >> 24]) << 24 |
                static_cast<uint32_t>(kSbox[(b >> 16) & 0xFF]) << 16 |
                static_cast<uint32_t>(kSbox[(c >> 8) & 0xFF]) << 8 | kSbox[d & 0xFF]) ^
               k;
    };
    store_be(out, last(s0, s1, s2, s3, rk[0]));
    store_be(out + 4, last(s1, s2, s3, s0, rk[1]));
    store_be(out + 8, last(s2, s3, s0, s1, rk[2]));
    store_be(out + 12, last(s3, s0, s1, s2, rk[3]));
}
