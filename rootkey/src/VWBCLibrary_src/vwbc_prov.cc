// The wrappers around the engine for the provisioning application: the engine's result lands in
// a temporary buffer, is checked for a plausible length and only then reaches the caller. The
// temporary buffer and the engine context (which holds the expanded key) are wiped on every path.
#include "VWBCLibrary_src/vwbc_prov.h"

#include "VWBCLibrary_src/vwbc.h"
#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"

#include <cstring>

namespace {

// Encryption appends at most one block (the wrapper allows two, as the buffer does).
constexpr size_t kEncryptSlack = 32;

int engine_code(int code) { return VWBC_PROV_CODE_BASE + code; }

void release(uint8_t* buffer, size_t size, vwbc_ctx* ctx) {
    explicit_bzero(buffer, size);
    cryptoFree(buffer);
    vwbc_memset(ctx, 0, sizeof *ctx);
}

}  // namespace

int vwbcProvEncrypt(const uint8_t* input, size_t inputLength, uint8_t* output, size_t* outputLength,
                    const uint8_t* iv, const vwbcKeyContext* key) {
    if (input == nullptr || output == nullptr || iv == nullptr || outputLength == nullptr)
        return RK_ERR_INVALID_ARGUMENT;
    if (inputLength > VWBC_PROV_MAX_INPUT || key == nullptr) return RK_ERR_INVALID_ARGUMENT;
    size_t size = inputLength + kEncryptSlack;
    uint8_t* buffer = static_cast<uint8_t*>(cryptoMalloc(size));
    if (buffer == nullptr) {
        LOG_E("Failed to allocate sec memory.");
        return RK_ERR_NO_MEMORY;
    }
    vwbc_ctx ctx;
    vwbc_memset(&ctx, 0, sizeof ctx);
    int produced = 0;
    int result = vwbc_load_ctx(&ctx, key->table, key->check, nullptr, nullptr);
    if (result != VWBC_OK) {
        LOG_E("Failed to load vwbc ctx. : %d", result);
    } else if ((result = vwbc_init(&ctx, key->keyText, VWBC_MODE_ENCRYPT)) != VWBC_OK) {
        LOG_E("Failed to init vwbc. : %d", result);
    } else if ((result = vwbc_encrypt(&ctx, iv, input, buffer, static_cast<int>(inputLength), &produced)) !=
               VWBC_OK) {
        LOG_E("Failed to vwbc_encrypt. : %d", result);
    }
    if (result != VWBC_OK) {
        release(buffer, size, &ctx);
        return engine_code(result);
    }
    size_t length = static_cast<size_t>(produced);
    if (length > inputLength + kEncryptSlack || length < inputLength) {
        LOG_E("Failed to vwbc_encrypt. invalid output size. : %u", static_cast<unsigned>(length));
        release(buffer, size, &ctx);
        return RK_ERR_VWBC_OUTPUT_SIZE;
    }
    std::memcpy(output, buffer, length);
    *outputLength = length;
    release(buffer, size, &ctx);
    return RK_OK;
}

int vwbcProvDecrypt(const uint8_t* input, size_t inputLength, uint8_t* output, size_t* outputLength,
                    const uint8_t* iv, const vwbcKeyContext* key) {
    if (input == nullptr || output == nullptr || iv == nullptr || outputLength == nullptr)
        return RK_ERR_INVALID_ARGUMENT;
    if (inputLength > VWBC_PROV_MAX_INPUT || key == nullptr) return RK_ERR_INVALID_ARGUMENT;
    // At least one byte, so an empty input reaches the engine's length check rather than
    // failing as an allocation.
    size_t size = inputLength != 0 ? inputLength : 1;
    uint8_t* buffer = static_cast<uint8_t*>(cryptoMalloc(size));
    if (buffer == nullptr) {
        LOG_E("Failed to allocate sec memory.");
        return RK_ERR_NO_MEMORY;
    }
    vwbc_ctx ctx;
    vwbc_memset(&ctx, 0, sizeof ctx);
    int produced = 0;
    int result = vwbc_load_ctx(&ctx, nullptr, nullptr, key->table, key->check);
    if (result != VWBC_OK) {
        LOG_E("Failed to load vwbc ctx. : %d", result);
    } else if ((result = vwbc_init(&ctx, key->keyText, VWBC_MODE_DECRYPT)) != VWBC_OK) {
        LOG_E("Failed to init vwbc. : %d", result);
    } else {
        // Not logged here: a line for bad padding would tell a log reader which altered
        // ciphertexts still decrypt with valid padding. The keybox unwrap answers every failure
        // after decryption with one code and one line of its own.
        result = vwbc_decrypt(&ctx, iv, input, buffer, static_cast<int>(inputLength), &produced);
    }
    if (result != VWBC_OK) {
        release(buffer, size, &ctx);
        return engine_code(result);
    }
    size_t length = static_cast<size_t>(produced);
    if (length > inputLength) {
        LOG_E("Failed to vwbc_decrypt. invalid output size. : %u", static_cast<unsigned>(length));
        release(buffer, size, &ctx);
        return RK_ERR_VWBC_OUTPUT_SIZE;
    }
    std::memcpy(output, buffer, length);
    *outputLength = length;
    release(buffer, size, &ctx);
    return RK_OK;
}
