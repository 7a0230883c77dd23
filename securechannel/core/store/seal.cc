// securechannel: sealing and unsealing of key blocks.
#include "core/store/seal.h"

#include <tee_internal_api.h>
#include <teeq_ext.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/random.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/cipher.h"

namespace {

// Turns a key block into a blob that opens only with the same label and the salt it carries, and
// back again. Sealing draws a fresh salt, builds the derivation input, derives a key, encrypts and
// appends the salt. Unsealing reads that salt from the blob's tail, rebuilds the input and
// decrypts. Both directions share derive_input and derive_key, since any difference in the input
// gives another key. The public functions only choose the twin flag, which affects nothing but the
// logged line numbers.
constexpr uint32_t kDeriveInputSize = SEAL_SALT_SIZE + SEAL_LABEL_MAX;
constexpr uint32_t kKeyBits = SEAL_KEY_SIZE * 8;

// The second-name entry points report their error records at these lines plus this offset.
constexpr int kSecondNameLines = 10000;

#define SEAL_ERROR(twin, code)                                                                          \
    log_error_record(LOG_LEVEL_ERROR, TVK_LOG_NAME, (code), __LINE__ + ((twin) ? kSecondNameLines : 0), \
                     TVK_VERSION_TEXT, TVK_BASELINE_TEXT, "%s", "")

int8_t derive_key(bool twin, uint8_t* key, uint32_t key_len, const uint8_t* input, uint32_t input_len) {
    if (key == nullptr || input == nullptr) {
        SEAL_ERROR(twin, ST_BAD_INPUT);
        return ST_BAD_INPUT;
    }
    TEE_ObjectHandle object = TEE_HANDLE_NULL;
    // The object size is given in bits, while key_len is in bytes: a 16-byte key asks for 128.
    if (TEE_AllocateTransientObject(TEE_TYPE_GENERIC_SECRET, key_len * 8, &object) != TEE_SUCCESS) {
        SEAL_ERROR(twin, ST_PBKDF2_FAILED);
        return ST_PBKDF2_FAILED;
    }
    bool ok = true;
    // Departure: no salt, where the reference passes the not yet written output key as one; the
    // salt is already the first block of the input.
    if (TEEQ_DeriveKeyKDF(input, input_len, nullptr, 0, key_len, object) != TEE_SUCCESS) {
        SEAL_ERROR(twin, ST_KDF_FAILED);
        ok = false;
    } else {
        // Passed in as the room in key; the call overwrites it with the length it wrote.
        uint32_t size = key_len;
        if (TEE_GetObjectBufferAttribute(object, TEE_ATTR_SECRET_VALUE, key, &size) != TEE_SUCCESS) {
            SEAL_ERROR(twin, ST_READ_FAILED);
            ok = false;
        }
    }
    // Reached after success and failure alike, because the object may hold the derived secret and
    // must be cleared and closed either way.
    TEE_ResetTransientObject(object);
    TEE_CloseObject(object);
    if (!ok) {
        // A failure in the steps above thus leaves two records: the specific cause first, then
        // this general code, which is also what the caller gets.
        SEAL_ERROR(twin, ST_PBKDF2_FAILED);
        return ST_PBKDF2_FAILED;
    }
    return 1;
}

// The derivation input: salt, then the label, zero-padded to a multiple of 16 bytes.
uint32_t derive_input(uint8_t (&input)[kDeriveInputSize], const uint8_t* label, uint32_t label_len) {
    if (label_len != 0) std::memcpy(input + SEAL_SALT_SIZE, label, label_len);
    // Rounds up to 16: a 20-byte label gives 16 + 20 = 36, so 48, and the longest label gives
    // exactly 144, the array's size. The padding is zero only because callers pass a
    // zero-initialised array.
    return (SEAL_SALT_SIZE + label_len + 15u) & ~15u;
}

int seal(bool twin, const uint8_t* block, uint32_t block_len, uint8_t* out, uint32_t* out_len,
         const uint8_t* label, uint32_t label_len) {
    // The label limit keeps the copy in derive_input inside its array. An empty label is accepted,
    // but its pointer must still not be null.
    if (block == nullptr || out == nullptr || out_len == nullptr || label == nullptr ||
        label_len > SEAL_LABEL_MAX) {
        SEAL_ERROR(twin, ST_BAD_INPUT);
        return ST_BAD_INPUT;
    }
    uint8_t input[kDeriveInputSize] = {};
    if (rand_bytes(SEAL_SALT_SIZE, input) != 1) {
        SEAL_ERROR(twin, ST_NO_RANDOM);
        return 0;
    }
    const uint32_t input_len = derive_input(input, label, label_len);
    uint8_t key[SEAL_KEY_SIZE];
    int result = derive_key(twin, key, SEAL_KEY_SIZE, input, input_len);
    if (result != 1) {
        SEAL_ERROR(twin, ST_KDF_FAILED);
    } else {
        uint32_t length = block_len;
        // The start of input is the salt, passed here as the IV. length goes in as the plaintext
        // size and comes back including the tag: 48 becomes 64, the salt lands at offset 64, and
        // the total is 80.
        result = crypt_aes_gcm_encrypt(out, block, &length, input, key, kKeyBits, nullptr, 0);
        *out_len = length;
        if (result == 1) {
            std::memcpy(out + length, input, SEAL_SALT_SIZE);
            *out_len = length + SEAL_SALT_SIZE;
        }
    }
    secure_wipe(key, sizeof key);
    // Bytes past input_len were never written after the zero initialisation, so wiping the used
    // part is enough.
    secure_wipe(input, input_len);
    return result;
}

int unseal(bool twin, const uint8_t* blob, uint32_t blob_len, uint8_t* out, uint32_t* out_len,
           const uint8_t* label, uint32_t label_len) {
    // The minimum blob length keeps the subtraction below from wrapping around.
    if (blob == nullptr || out == nullptr || out_len == nullptr || label == nullptr ||
        label_len > SEAL_LABEL_MAX || blob_len < SEAL_SALT_SIZE) {
        SEAL_ERROR(twin, ST_WRONG_SIZE);
        return ST_WRONG_SIZE;
    }
    const uint32_t sealed_len = blob_len - SEAL_SALT_SIZE;
    uint8_t input[kDeriveInputSize] = {};
    std::memcpy(input, blob + sealed_len, SEAL_SALT_SIZE);
    const uint32_t input_len = derive_input(input, label, label_len);
    uint8_t key[SEAL_KEY_SIZE];
    int result = derive_key(twin, key, SEAL_KEY_SIZE, input, input_len);
    if (result == 1) {
        // Counts ciphertext and tag together: an 80-byte blob gives 64 here, and 48 after
        // decryption. The length is stored whatever the outcome, so callers must go by the result,
        // not by *out_len.
        uint32_t length = sealed_len;
        result = crypt_aes_gcm_decrypt(blob, out, &length, input, key, kKeyBits, nullptr, 0);
        *out_len = length;
    }
    secure_wipe(key, sizeof key);
    secure_wipe(input, input_len);
    return result;
}

}  // namespace

// Uses the input exactly as given. To get the key of a sealed blob, the caller must lay out salt,
// label and zero padding as derive_input does.
int8_t seal_derive_key(uint8_t* key, uint32_t key_len, const uint8_t* input, uint32_t input_len) {
    return derive_key(false, key, key_len, input, input_len);
}

int8_t seal_derive_key_b(uint8_t* key, uint32_t key_len, const uint8_t* input, uint32_t input_len) {
    return derive_key(true, key, key_len, input, input_len);
}

int seal_blob(const uint8_t* block, uint32_t block_len, uint8_t* out, uint32_t* out_len, const uint8_t* label,
              uint32_t label_len) {
    return seal(false, block, block_len, out, out_len, label, label_len);
}

int seal_blob_b(const uint8_t* block, uint32_t block_len, uint8_t* out, uint32_t* out_len,
                const uint8_t* label, uint32_t label_len) {
    return seal(true, block, block_len, out, out_len, label, label_len);
}

int unseal_blob(const uint8_t* blob, uint32_t blob_len, uint8_t* out, uint32_t* out_len, const uint8_t* label,
                uint32_t label_len) {
    return unseal(false, blob, blob_len, out, out_len, label, label_len);
}

// Either unseal name opens blobs made under either seal name, since the derivation ignores the
// twin flag.
int unseal_blob_b(const uint8_t* blob, uint32_t blob_len, uint8_t* out, uint32_t* out_len,
                  const uint8_t* label, uint32_t label_len) {
    return unseal(true, blob, blob_len, out, out_len, label, label_len);
}
