// The table check: a key context's table is accepted only when it reproduces the context's check
// vector, so a corrupted or mismatched table never reaches the cipher.
#include "VWBCLibrary_src/vwbc.h"

#include <cstring>

void vwbc_table_check(const uint8_t* table, uint8_t check[VWBC_BLOCK_SIZE]) {
    uint8_t s[256];
    for (unsigned i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
    // One RC4-style key-scheduling pass per row, j starting afresh each time.
    for (unsigned row = 0; row < VWBC_TABLE_ROWS; ++row) {
        const uint8_t* key = table + row * VWBC_TABLE_ROW_SIZE;
        uint8_t j = 0;
        for (unsigned i = 0; i < 256; ++i) {
            j = static_cast<uint8_t>(j + s[i] + key[i]);
            uint8_t t = s[i];
            s[i] = s[j];
            s[j] = t;
        }
    }
    for (unsigned i = 0; i < VWBC_BLOCK_SIZE; ++i) {
        uint8_t v = 0;
        for (unsigned k = 0; k < 16; ++k) v ^= s[i + 16 * k];
        check[i] = v;
    }
}

namespace {

bool table_passes(const uint8_t* table, const uint8_t* expected) {
    uint8_t check[VWBC_BLOCK_SIZE];
    vwbc_table_check(table, check);
    return std::memcmp(check, expected, sizeof check) == 0;
}

}  // namespace

int vwbc_load_ctx(vwbc_ctx* ctx, const uint8_t* encryptTable, const uint8_t* encryptCheck,
                  const uint8_t* decryptTable, const uint8_t* decryptCheck) {
    if (ctx == nullptr) return VWBC_ERR_CTX;
    vwbc_memset(ctx, 0, sizeof *ctx);
    ctx->codec = &vwbcCodec;
    int result = VWBC_OK;
    if (encryptTable != nullptr && encryptCheck != nullptr && table_passes(encryptTable, encryptCheck)) {
        ctx->encryptTable = encryptTable;
    } else {
        result = VWBC_ERR_NO_TABLE;
    }
    if (decryptTable != nullptr && decryptCheck != nullptr && table_passes(decryptTable, decryptCheck)) {
        ctx->decryptTable = decryptTable;
        result = VWBC_OK;
    }
    return result;
}

void vwbc_memset(void* destination, uint8_t value, size_t length) {
    // volatile: the same loop wipes the expanded key, which must not be optimised away.
    volatile uint8_t* d = static_cast<volatile uint8_t*>(destination);
    for (size_t i = 0; i < length; ++i) d[i] = value;
}

void vwbc_memcpy(void* destination, const void* source, size_t length) {
    uint8_t* d = static_cast<uint8_t*>(destination);
    const uint8_t* s = static_cast<const uint8_t*>(source);
    for (size_t i = 0; i < length; ++i) d[i] = s[i];
}
