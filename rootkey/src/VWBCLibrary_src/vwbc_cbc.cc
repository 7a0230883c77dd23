// The chaining layers: CBC with PKCS#7 padding. Encryption always appends padding (a full block
// when the length is a multiple of 16), so decryption can always remove it.
#include "VWBCLibrary_src/vwbc.h"

namespace {

// The first failing test decides the code. The context is tested for null before its mode is read,
// and a context that was loaded but not initialised has mode 0, so it fails with VWBC_ERR_MODE.
int check_arguments(const vwbc_ctx* ctx, const uint8_t* iv, const uint8_t* input, const uint8_t* output,
                    const int* outLength, uint32_t mode, int length) {
    if (ctx == nullptr) return VWBC_ERR_CTX;
    if (iv == nullptr) return VWBC_ERR_IV;
    if (input == nullptr) return VWBC_ERR_INPUT;
    if (output == nullptr) return VWBC_ERR_OUTPUT;
    if (outLength == nullptr) return VWBC_ERR_OUTPUT_LENGTH;
    if (ctx->mode != mode) return VWBC_ERR_MODE;
    if (length <= 0) return VWBC_ERR_LENGTH;
    return VWBC_OK;
}

void xor_block(uint8_t* block, const uint8_t* with) {
    for (unsigned i = 0; i < VWBC_BLOCK_SIZE; ++i) block[i] ^= with[i];
}

}  // namespace

int vwbc_encrypt(vwbc_ctx* ctx, const uint8_t* iv, const uint8_t* input, uint8_t* output, int length,
                 int* outLength) {
    int result = check_arguments(ctx, iv, input, output, outLength, VWBC_MODE_ENCRYPT, length);
    if (result != VWBC_OK) return result;
    const uint8_t* chain = iv;
    uint8_t block[VWBC_BLOCK_SIZE];
    int done = 0;
    // Handles whole blocks only and leaves 0 to 15 bytes for the padded block below.
    for (; length - done >= static_cast<int>(VWBC_BLOCK_SIZE); done += VWBC_BLOCK_SIZE) {
        vwbc_memcpy(block, input + done, VWBC_BLOCK_SIZE);
        xor_block(block, chain);
        vwbc_encrypt_block(ctx, block, output + done);
        // The next block is chained to the ciphertext just written, read in place from the output,
        // so the caller must not change it during the call.
        chain = output + done;
    }
    int rest = length - done;
    // For length 20, done is 16, rest 4 and pad 12, giving 32 bytes of output. For length 32, rest
    // is 0 and pad 16, giving 48.
    uint8_t pad = static_cast<uint8_t>(VWBC_BLOCK_SIZE - rest);
    vwbc_memcpy(block, input + done, static_cast<size_t>(rest));
    vwbc_memset(block + rest, pad, pad);
    xor_block(block, chain);
    vwbc_encrypt_block(ctx, block, output + done);
    // The block last held padded plaintext mixed with the chain value.
    vwbc_memset(block, 0, sizeof block);
    *outLength = done + static_cast<int>(VWBC_BLOCK_SIZE);
    return VWBC_OK;
}

int vwbc_decrypt(vwbc_ctx* ctx, const uint8_t* iv, const uint8_t* input, uint8_t* output, int length,
                 int* outLength) {
    int result = check_arguments(ctx, iv, input, output, outLength, VWBC_MODE_DECRYPT, length);
    if (result != VWBC_OK) return result;
    if (length % static_cast<int>(VWBC_BLOCK_SIZE) != 0) return VWBC_ERR_LENGTH;
    // Each block is decrypted first and then XORed with the previous ciphertext block, or with the
    // IV for the first.
    const uint8_t* chain = iv;
    for (int done = 0; done < length; done += VWBC_BLOCK_SIZE) {
        vwbc_decrypt_block(ctx, input + done, output + done);
        xor_block(output + done, chain);
        // The chain points into the input, so output must not overlap input: writing a plaintext
        // block there would destroy the ciphertext the next block needs.
        chain = input + done;
    }
    uint8_t pad = output[length - 1];
    // The range test comes first so that the loop below stays inside the last block. With length
    // 32 and a last byte of 12, bytes 20 to 31 must all be 12 and the result is 20 bytes. On
    // failure *outLength is left unset.
    if (pad < 1 || pad > VWBC_BLOCK_SIZE) return VWBC_ERR_PADDING;
    for (int i = length - pad; i < length; ++i) {
        if (output[i] != pad) return VWBC_ERR_PADDING;
    }
    *outLength = length - pad;
    return VWBC_OK;
}
