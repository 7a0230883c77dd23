// One block through the engine: a substitution step (table row and mask per byte position), the
// ten AES-128 rounds in 32-bit table form, and a second substitution step. Straight-line lookups,
// no allocation, no branches on data.
#include "VWBCLibrary_src/vwbc.h"
#include "VWBCLibrary_src/vwbc_aes_tables.h"

namespace {

using namespace vwbc_aes;

// Each byte position p has its own table row and XOR mask, chosen by the step. With 256-byte rows,
// row 3 and input byte 0x10 read table[784], which is then XORed with mask[p]. An output byte
// depends on the input byte at the same position alone; mixing between positions is left to the
// AES core.
void substitute(const uint8_t* table, const VwbcSubstitution& step, const uint8_t* in, uint8_t* out) {
    for (unsigned p = 0; p < VWBC_BLOCK_SIZE; ++p) {
        out[p] = static_cast<uint8_t>(table[step.row[p] * VWBC_TABLE_ROW_SIZE + in[p]] ^ step.mask[p]);
    }
}

uint32_t load(const uint8_t* b) { return word(b[0], b[1], b[2], b[3]); }

// The top byte goes first: 0x01020304 is stored as 01 02 03 04. b0 to b3 below number the bytes of
// a word in the same order.
void store(uint32_t w, uint8_t* b) {
    b[0] = static_cast<uint8_t>(w >> 24);
    b[1] = static_cast<uint8_t>(w >> 16);
    b[2] = static_cast<uint8_t>(w >> 8);
    b[3] = static_cast<uint8_t>(w);
}

uint8_t b0(uint32_t w) { return static_cast<uint8_t>(w >> 24); }
uint8_t b1(uint32_t w) { return static_cast<uint8_t>(w >> 16); }
uint8_t b2(uint32_t w) { return static_cast<uint8_t>(w >> 8); }
uint8_t b3(uint32_t w) { return static_cast<uint8_t>(w); }

// Uses all 44 schedule words: four before the first round, then four for each of the ten rounds.
void aes_encrypt(const uint32_t* rk, const uint8_t* in, uint8_t* out) {
    uint32_t s0 = load(in) ^ rk[0], s1 = load(in + 4) ^ rk[1], s2 = load(in + 8) ^ rk[2], s3 = load(in + 12) ^ rk[3];
    for (unsigned r = 1; r < 10; ++r) {
        const uint32_t* k = rk + 4 * r;
        // Each kTe lookup does SubBytes and MixColumns for one byte. Taking the four bytes from
        // s0, s1, s2, s3 in turn is ShiftRows. The results go to t0..t3 because every column still
        // needs the old state.
        uint32_t t0 = kTe[0][b0(s0)] ^ kTe[1][b1(s1)] ^ kTe[2][b2(s2)] ^ kTe[3][b3(s3)] ^ k[0];
        uint32_t t1 = kTe[0][b0(s1)] ^ kTe[1][b1(s2)] ^ kTe[2][b2(s3)] ^ kTe[3][b3(s0)] ^ k[1];
        uint32_t t2 = kTe[0][b0(s2)] ^ kTe[1][b1(s3)] ^ kTe[2][b2(s0)] ^ kTe[3][b3(s1)] ^ k[2];
        uint32_t t3 = kTe[0][b0(s3)] ^ kTe[1][b1(s0)] ^ kTe[2][b2(s1)] ^ kTe[3][b3(s2)] ^ k[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    const uint32_t* k = rk + 40;
    // The last AES round has no MixColumns, so it reads the plain S-box instead of kTe and ends
    // with words 40 to 43.
    store(word(kSbox[b0(s0)], kSbox[b1(s1)], kSbox[b2(s2)], kSbox[b3(s3)]) ^ k[0], out);
    store(word(kSbox[b0(s1)], kSbox[b1(s2)], kSbox[b2(s3)], kSbox[b3(s0)]) ^ k[1], out + 4);
    store(word(kSbox[b0(s2)], kSbox[b1(s3)], kSbox[b2(s0)], kSbox[b3(s1)]) ^ k[2], out + 8);
    store(word(kSbox[b0(s3)], kSbox[b1(s0)], kSbox[b2(s1)], kSbox[b3(s2)]) ^ k[3], out + 12);
}

// The equivalent inverse cipher: the same shape as encryption, with the decryption schedule.
void aes_decrypt(const uint32_t* dk, const uint8_t* in, uint8_t* out) {
    // dk must be the schedule vwbc_init builds for mode 2, whose first four words are the last
    // four of the encryption schedule.
    uint32_t s0 = load(in) ^ dk[0], s1 = load(in + 4) ^ dk[1], s2 = load(in + 8) ^ dk[2], s3 = load(in + 12) ^ dk[3];
    for (unsigned r = 1; r < 10; ++r) {
        const uint32_t* k = dk + 4 * r;
        // The column index falls (s0, s3, s2, s1) where encryption's rises, which undoes
        // ShiftRows.
        uint32_t t0 = kTd[0][b0(s0)] ^ kTd[1][b1(s3)] ^ kTd[2][b2(s2)] ^ kTd[3][b3(s1)] ^ k[0];
        uint32_t t1 = kTd[0][b0(s1)] ^ kTd[1][b1(s0)] ^ kTd[2][b2(s3)] ^ kTd[3][b3(s2)] ^ k[1];
        uint32_t t2 = kTd[0][b0(s2)] ^ kTd[1][b1(s1)] ^ kTd[2][b2(s0)] ^ kTd[3][b3(s3)] ^ k[2];
        uint32_t t3 = kTd[0][b0(s3)] ^ kTd[1][b1(s2)] ^ kTd[2][b2(s1)] ^ kTd[3][b3(s0)] ^ k[3];
        s0 = t0, s1 = t1, s2 = t2, s3 = t3;
    }
    const uint32_t* k = dk + 40;
    store(word(kInvSbox[b0(s0)], kInvSbox[b1(s3)], kInvSbox[b2(s2)], kInvSbox[b3(s1)]) ^ k[0], out);
    store(word(kInvSbox[b0(s1)], kInvSbox[b1(s0)], kInvSbox[b2(s3)], kInvSbox[b3(s2)]) ^ k[1], out + 4);
    store(word(kInvSbox[b0(s2)], kInvSbox[b1(s1)], kInvSbox[b2(s0)], kInvSbox[b3(s3)]) ^ k[2], out + 8);
    store(word(kInvSbox[b0(s3)], kInvSbox[b1(s2)], kInvSbox[b2(s1)], kInvSbox[b3(s0)]) ^ k[3], out + 12);
}

}  // namespace

// Needs a context that vwbc_init set up for encryption, since neither the table pointer nor the
// mode is tested here.
void vwbc_encrypt_block(const vwbc_ctx* ctx, const uint8_t in[VWBC_BLOCK_SIZE], uint8_t out[VWBC_BLOCK_SIZE]) {
    uint8_t encoded[VWBC_BLOCK_SIZE];
    uint8_t core[VWBC_BLOCK_SIZE];
    substitute(ctx->encryptTable, ctx->codec->encryptIn, in, encoded);
    aes_encrypt(ctx->roundKeys, encoded, core);
    substitute(ctx->encryptTable, ctx->codec->encryptOut, core, out);
    // These buffers hold the core's direct input and output, without the table's substitutions, so
    // they do not stay on the stack.
    vwbc_memset(encoded, 0, sizeof encoded);
    vwbc_memset(core, 0, sizeof core);
}

// roundKeys holds the schedule of one direction at a time, so the context must have been
// initialised for decryption.
void vwbc_decrypt_block(const vwbc_ctx* ctx, const uint8_t in[VWBC_BLOCK_SIZE], uint8_t out[VWBC_BLOCK_SIZE]) {
    uint8_t encoded[VWBC_BLOCK_SIZE];
    uint8_t core[VWBC_BLOCK_SIZE];
    substitute(ctx->decryptTable, ctx->codec->decryptIn, in, encoded);
    aes_decrypt(ctx->roundKeys, encoded, core);
    substitute(ctx->decryptTable, ctx->codec->decryptOut, core, out);
    vwbc_memset(encoded, 0, sizeof encoded);
    vwbc_memset(core, 0, sizeof core);
}
