#include "logEncryptor/logEncryptor.h"

#include "common/log/log.h"
#include "common/log/log_ring.h"
#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"
#include "common/tee/tee_adapter.h"
#include "crypto/key.h"

#include <tee_internal_api.h>

#include <cstdio>
#include <cstring>

// The export's own failures go to the console only: the ring has just been drained into the
// export, and lines about the export do not belong in the next one.
#define EXPORT_CONSOLE(format, ...) \
    tee_printf(RK_TAG_ERROR " %-18s:%4d: " format, logBaseName(__FILE__), __LINE__, ##__VA_ARGS__)

namespace {

constexpr size_t kAesKeySize = 32;
constexpr size_t kIvSize = 16;
constexpr size_t kLineSize = LOG_RING_SLOT_SIZE;

// Pops every line, oldest first, into `text` (capacity bytes, zero-filled); 0 or -12003.
int drain_ring(char* text, size_t capacity) {
    char line[kLineSize];
    size_t written = 0;
    int result = RK_OK;
    while (!logRingIsEmpty()) {
        size_t popped = logRingPop(line, sizeof line);
        line[kLineSize - 1] = '\0';
        int appended = snprintf(text + written, capacity - written, "%s", line);
        if (result == RK_OK && (appended < 0 || static_cast<size_t>(appended) != popped)) {
            EXPORT_CONSOLE("Failed to print buffer with error %d.\n", appended);
            result = RK_ERR_LENGTH;
        }
        // Keep draining after a failure: every export empties the ring.
        if (appended > 0) {
            size_t n = static_cast<size_t>(appended);
            written += n < capacity - written ? n : capacity - written - 1;
        }
    }
    explicit_bzero(line, sizeof line);
    return result;
}

// The AES key and IV for one export, encrypted into the RSA block under the log public key.
int encrypt_key_block(const uint8_t* keyAndIv, uint8_t* rsaBlock) {
    KEY* key = KEY_new(KEY_TYPE_RSA);
    if (key == nullptr) {
        EXPORT_CONSOLE("Failed to allocate key.\n");
        return RK_ERR_NO_MEMORY;
    }
    int result = KEY_populate(key, logPublicKey, logPublicKeySize, nullptr, 0);
    if (result != RK_OK) {
        EXPORT_CONSOLE("Failed to populate key for encryptor.\n");
    } else {
        result = KEY_encrypt(key, kAesKeySize + kIvSize, keyAndIv, rsaBlock, RK_PADDING_PKCS1);
        if (result != RK_OK) EXPORT_CONSOLE("Failed to encrypt log with error %d.\n", result);
    }
    KEY_free(key);
    return result;
}

int build_export(const uint8_t* text, size_t textSize, uint8_t* output, size_t capacity) {
    std::memset(output, 0, capacity);
    std::memcpy(output, LOG_EXPORT_MAGIC, LOG_EXPORT_MAGIC_SIZE);

    uint8_t keyAndIv[kAesKeySize + kIvSize];
    uint8_t* aesKey = keyAndIv;
    uint8_t* iv = keyAndIv + kAesKeySize;
    int result = RK_OK;
    int drawn = getRandBlock(aesKey, kAesKeySize);
    if (drawn != static_cast<int>(kAesKeySize)) {
        EXPORT_CONSOLE("Failed to generate aes key.\n");
        result = drawn < 0 ? drawn : RK_ERR_INVALID_ARGUMENT;
    } else if ((drawn = getRandBlock(iv, kIvSize)) != static_cast<int>(kIvSize)) {
        EXPORT_CONSOLE("Failed to generate iv.\n");
        result = drawn < 0 ? drawn : RK_ERR_INVALID_ARGUMENT;
    }

    // The ciphertext gets the room between the header and the RSA block, no more, so the
    // cipher can never write where the key block goes.
    size_t cipherLength = capacity - LOG_EXPORT_HEADER_SIZE - LOG_EXPORT_RSA_BLOCK_SIZE;
    if (result == RK_OK) {
        int cipher = aes256CbcEncrypt(text, textSize, iv, output + LOG_EXPORT_HEADER_SIZE, &cipherLength,
                                      aesKey, kAesKeySize, RK_AES_CBC_ENCRYPT);
        if (cipher != RK_OK) {
            EXPORT_CONSOLE("Failed to set key with error %d.\n", cipher);
            result = RK_ERR_LOG_CIPHER;
        }
    }
    if (result == RK_OK) {
        uint32_t length = static_cast<uint32_t>(cipherLength);
        for (int i = 0; i < 4; ++i) output[LOG_EXPORT_MAGIC_SIZE + i] = static_cast<uint8_t>(length >> (8 * i));
        result = encrypt_key_block(keyAndIv, output + LOG_EXPORT_HEADER_SIZE + cipherLength);
    }
    explicit_bzero(keyAndIv, sizeof keyAndIv);
    if (result != RK_OK) return result;
    return static_cast<int>(LOG_EXPORT_HEADER_SIZE + cipherLength + LOG_EXPORT_RSA_BLOCK_SIZE);
}

}  // namespace

int exportEncryptedLog(uint8_t* output, size_t capacity) {
    size_t textSize = logRingGetTextLength() + 1;
    char* text = static_cast<char*>(cryptoMalloc(textSize));
    if (text == nullptr) return RK_ERR_NO_MEMORY;

    int result = drain_ring(text, textSize);
    if (result == RK_OK && (output == nullptr || capacity < textSize + LOG_EXPORT_OVERHEAD)) {
        // The ring is already empty here: the drained lines of this export are lost, which is
        // the smaller harm than keeping an over-full ring that fails every later export.
        EXPORT_CONSOLE("Invalid parameters(%d %d).\n", static_cast<int>(textSize), static_cast<int>(capacity));
        result = RK_ERR_INVALID_ARGUMENT;
    }
    if (result == RK_OK) {
        result = build_export(reinterpret_cast<const uint8_t*>(text), textSize, output, capacity);
    }
    explicit_bzero(text, textSize);
    cryptoFree(text);
    return result;
}
