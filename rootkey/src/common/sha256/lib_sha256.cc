/*
 * Computes SHA-256 digests and builds HMAC and PBKDF2 on top of them. Input collects in the
 * context's 64-byte block, and each full block is folded into the eight H words; finishing pads
 * the last block and writes H out. HMAC runs this hash twice, keyed with an inner and then an
 * outer pad, and PBKDF2 calls HMAC repeatedly. Callers go through init, then updates, then final;
 * an HMAC context needs a new init after its final.
 */
#include "common/sha256/lib_sha256.h"

#include <cstring>

namespace {

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitialHash[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint8_t kInnerPad = 0x36;
constexpr uint8_t kOuterPad = 0x5C;

// n must stay within 1 to 31, since shifting a 32-bit value by 32 is undefined.
uint32_t rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

void compress(LibSha256Context* c) {
    uint32_t* w = c->W;
    // Message bytes are joined big-endian by shifts, so the result does not depend on the
    // machine's byte order: 61 62 63 80 becomes 0x61626380.
    for (int i = 0; i < 16; ++i) {
        w[i] = static_cast<uint32_t>(c->block[4 * i]) << 24 | static_cast<uint32_t>(c->block[4 * i + 1]) << 16 |
               static_cast<uint32_t>(c->block[4 * i + 2]) << 8 | c->block[4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = c->H[0], b = c->H[1], cc = c->H[2], d = c->H[3];
    uint32_t e = c->H[4], f = c->H[5], g = c->H[6], h = c->H[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & cc) ^ (b & cc));
        // The shift runs from h up to a so that each variable takes its neighbour's old value; e
        // and a receive the fresh sums.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = cc;
        cc = b;
        b = a;
        a = t1 + t2;
    }
    c->H[0] += a;
    c->H[1] += b;
    c->H[2] += cc;
    c->H[3] += d;
    c->H[4] += e;
    c->H[5] += f;
    c->H[6] += g;
    c->H[7] += h;
}

// The two halves are joined so that a carry crosses them: low 0xFFFFFFF8 plus one byte gives low 0
// and high 1.
void count_bits(LibSha256Context* c, size_t bytes) {
    uint64_t bits = (static_cast<uint64_t>(c->bitCountHigh) << 32 | c->bitCountLow) + static_cast<uint64_t>(bytes) * 8;
    c->bitCountHigh = static_cast<uint32_t>(bits >> 32);
    c->bitCountLow = static_cast<uint32_t>(bits);
}

// Init keeps keyLength at 64 or less, so the copy fits. The zero fill matters because the pad is
// XORed over the whole block, turning unused bytes into the pad value.
void hmac_keyed_block(const LibHmacSha256Context* context, uint8_t pad, uint8_t block[LIB_SHA256_BLOCK_SIZE]) {
    std::memset(block, 0, LIB_SHA256_BLOCK_SIZE);
    std::memcpy(block, context->key, context->keyLength);
    for (size_t i = 0; i < LIB_SHA256_BLOCK_SIZE; ++i) block[i] ^= pad;
}

void hmac(const uint8_t* key, size_t keyLength, const uint8_t* a, size_t aLength, const uint8_t* b,
          size_t bLength, uint8_t mac[LIB_SHA256_DIGEST_SIZE]) {
    LibHmacSha256Context context;
    lib_hmac_sha256_init(&context, key, keyLength);
    lib_hmac_sha256_update(&context, a, aLength);
    lib_hmac_sha256_update(&context, b, bLength);
    lib_hmac_sha256_final(&context, mac);
    explicit_bzero(&context, sizeof context);
}

}  // namespace

void lib_sha256_init(LibSha256Context* context) {
    std::memset(context, 0, sizeof *context);
    std::memcpy(context->H, kInitialHash, sizeof kInitialHash);
}

void lib_sha256_update(LibSha256Context* context, const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) return;
    count_bits(context, length);
    while (length > 0) {
        size_t n = LIB_SHA256_BLOCK_SIZE - context->blockBytes;
        if (n > length) n = length;
        std::memcpy(context->block + context->blockBytes, bytes, n);
        context->blockBytes += static_cast<uint32_t>(n);
        bytes += n;
        length -= n;
        // Compressing as soon as the block fills leaves blockBytes below 64 between calls, which
        // final relies on for its 0x80 byte. From empty, 100 bytes compress one block and leave
        // 36.
        if (context->blockBytes == LIB_SHA256_BLOCK_SIZE) {
            compress(context);
            context->blockBytes = 0;
        }
    }
}

void lib_sha256_final(LibSha256Context* context, uint8_t digest[LIB_SHA256_DIGEST_SIZE]) {
    uint32_t high = context->bitCountHigh;
    uint32_t low = context->bitCountLow;
    context->block[context->blockBytes++] = 0x80;
    // The last 8 bytes hold the bit count. With 55 bytes pending, 0x80 makes 56 and the count
    // still fits; with 56 it makes 57, so this block is zero-filled and compressed and the count
    // goes into another.
    if (context->blockBytes > LIB_SHA256_BLOCK_SIZE - 8) {
        std::memset(context->block + context->blockBytes, 0, LIB_SHA256_BLOCK_SIZE - context->blockBytes);
        compress(context);
        context->blockBytes = 0;
    }
    std::memset(context->block + context->blockBytes, 0, LIB_SHA256_BLOCK_SIZE - 8 - context->blockBytes);
    for (int i = 0; i < 4; ++i) {
        context->block[56 + i] = static_cast<uint8_t>(high >> (24 - 8 * i));
        context->block[60 + i] = static_cast<uint8_t>(low >> (24 - 8 * i));
    }
    compress(context);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(context->H[i] >> (24 - 8 * j));
    }
    // This also clears message data left in block and W, and lets the HMAC final start its outer
    // hash without calling init.
    lib_sha256_init(context);
}

void lib_hmac_sha256_init(LibHmacSha256Context* context, const uint8_t* key, size_t keyLength) {
    std::memset(context, 0, sizeof *context);
    // A key of exactly 64 bytes is stored as it is; one of 65 is replaced by its 32-byte digest. A
    // null key acts as an empty one.
    if (key != nullptr && keyLength > LIB_SHA256_BLOCK_SIZE) {
        lib_sha256_init(&context->sha);
        lib_sha256_update(&context->sha, key, keyLength);
        lib_sha256_final(&context->sha, context->key);
        context->keyLength = LIB_SHA256_DIGEST_SIZE;
    } else if (key != nullptr) {
        std::memcpy(context->key, key, keyLength);
        context->keyLength = static_cast<uint32_t>(keyLength);
    }
    uint8_t block[LIB_SHA256_BLOCK_SIZE];
    hmac_keyed_block(context, kInnerPad, block);
    lib_sha256_init(&context->sha);
    lib_sha256_update(&context->sha, block, sizeof block);
    explicit_bzero(block, sizeof block);
}

void lib_hmac_sha256_update(LibHmacSha256Context* context, const uint8_t* bytes, size_t length) {
    lib_sha256_update(&context->sha, bytes, length);
}

void lib_hmac_sha256_final(LibHmacSha256Context* context, uint8_t mac[LIB_SHA256_DIGEST_SIZE]) {
    uint8_t inner[LIB_SHA256_DIGEST_SIZE];
    lib_sha256_final(&context->sha, inner);
    uint8_t block[LIB_SHA256_BLOCK_SIZE];
    // The key has to stay in the context until here, because the outer block is derived from it as
    // well.
    hmac_keyed_block(context, kOuterPad, block);
    lib_sha256_update(&context->sha, block, sizeof block);
    lib_sha256_update(&context->sha, inner, sizeof inner);
    lib_sha256_final(&context->sha, mac);
    explicit_bzero(block, sizeof block);
    explicit_bzero(inner, sizeof inner);
    explicit_bzero(context->key, sizeof context->key);
    context->keyLength = 0;
}

int lib_pbkdf2_hmac_sha256(const uint8_t* password, size_t passwordLength, const uint8_t* salt, size_t saltLength,
                           uint8_t* output, size_t outputLength, uint32_t iterations) {
    if (saltLength > LIB_PBKDF2_MAX_SALT) return 1;
    if (iterations == 0) iterations = 1;
    uint8_t u[LIB_SHA256_DIGEST_SIZE];
    uint8_t t[LIB_SHA256_DIGEST_SIZE];
    uint8_t index[4];
    for (uint32_t block = 1; outputLength > 0; ++block) {
        // Block numbers start at 1 and are hashed big-endian, so the first index is 00 00 00 01.
        for (int i = 0; i < 4; ++i) index[i] = static_cast<uint8_t>(block >> (24 - 8 * i));
        hmac(password, passwordLength, salt, saltLength, index, sizeof index, u);
        std::memcpy(t, u, sizeof t);
        for (uint32_t j = 1; j < iterations; ++j) {
            // u is both input and output, which works because the MAC is written only after the
            // input has been absorbed.
            hmac(password, passwordLength, u, sizeof u, nullptr, 0, u);
            for (size_t k = 0; k < sizeof t; ++k) t[k] ^= u[k];
        }
        // A 40-byte request takes 32 bytes from block 1 and 8 from block 2.
        size_t n = outputLength < sizeof t ? outputLength : sizeof t;
        std::memcpy(output, t, n);
        output += n;
        outputLength -= n;
    }
    explicit_bzero(u, sizeof u);
    explicit_bzero(t, sizeof t);
    return 0;
}
