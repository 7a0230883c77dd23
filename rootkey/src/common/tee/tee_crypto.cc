// Random bytes, SHA digests and AES-CBC through the TEE's own operations.

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/tee_adapter.h"

#include <teeq_ext.h>

namespace {

// The AES block size. The iv parameter comes without a length, so callers must supply this many
// readable bytes.
constexpr size_t kAesCbcIvSize = 16;

}  // namespace

int getRandBlock(uint8_t* buffer, size_t length) {
    // The length is returned as an int, so a value above INT32_MAX would turn negative and read as
    // an error code.
    if (buffer == nullptr || length == 0 || length > INT32_MAX) {
        LOG_E("%s : Invalid argument.", "getRandBlock");
        return RK_ERR_INVALID_ARGUMENT;
    }
    TEE_GenerateRandom(buffer, static_cast<uint32_t>(length));
    return static_cast<int>(length);
}

int getShaDigest(const uint8_t* data, size_t dataLength, uint8_t* digest, size_t digestLength,
                 uint32_t algorithm) {
    if (data == nullptr || dataLength == 0 || digest == nullptr) {
        LOG_E("%s : Invalid argument.", "getShaDigest");
        return RK_ERR_INVALID_ARGUMENT;
    }
    // Tested up front because the choices below treat anything other than SHA-1 as SHA-256.
    if (algorithm != RK_DIGEST_SHA1 && algorithm != RK_DIGEST_SHA256) {
        LOG_E("Not supported algothim : %d.", static_cast<int>(algorithm));
        return RK_ERR_INVALID_ARGUMENT;
    }
    // The caller's buffer must match this size exactly: 32 bytes offered for SHA-1 are refused,
    // not partly filled.
    size_t expected = algorithm == RK_DIGEST_SHA1 ? 20 : 32;
    if (digestLength != expected) {
        LOG_E("Digest buffer is not matched - %zu.", digestLength);
        return RK_ERR_INVALID_ARGUMENT;
    }
    // The TEE takes 32-bit lengths; without this test a length of 0x100000001 would be cut to 1
    // and a single byte hashed.
    if (dataLength > UINT32_MAX) return RK_ERR_LENGTH;
    TEE_OperationHandle operation = TEE_HANDLE_NULL;
    uint32_t teeAlgorithm = algorithm == RK_DIGEST_SHA1 ? TEE_ALG_SHA1 : TEE_ALG_SHA256;
    TEE_Result result = TEE_AllocateOperation(&operation, teeAlgorithm, TEE_MODE_DIGEST, 0);
    if (result != TEE_SUCCESS) {
        LOG_E("Failed to allocate operation with error 0x%X.", result);
        return rk_tee_error(result);
    }
    uint32_t produced = static_cast<uint32_t>(digestLength);
    result = TEE_DigestDoFinal(operation, data, static_cast<uint32_t>(dataLength), digest, &produced);
    // Freed before the result is examined, so both outcomes give the handle back.
    TEE_FreeOperation(operation);
    if (result != TEE_SUCCESS) {
        LOG_E("Failed to make digest with error 0x%X.", result);
        return rk_tee_error(result);
    }
    if (produced != expected) {
        LOG_E("Digest size is not matched. %zu.", static_cast<size_t>(produced));
        return RK_ERR_DIGEST_LENGTH;
    }
    return RK_OK;
}

// The mode selects encryption or decryption, and the key size follows keyLength. The key goes into
// a transient object, which is then bound to a padded CBC operation for a single final call.
// *outputLength changes only on success.
int aes256CbcEncrypt(const uint8_t* input, size_t inputLength, const uint8_t* iv, uint8_t* output,
                     size_t* outputLength, const uint8_t* key, size_t keyLength, uint32_t mode) {
    if (input == nullptr || iv == nullptr || output == nullptr || outputLength == nullptr || key == nullptr) {
        LOG_E("%s : Invalid argument.", "aes256CbcEncrypt");
        return RK_ERR_INVALID_ARGUMENT;
    }
    if (mode != RK_AES_CBC_ENCRYPT && mode != RK_AES_CBC_DECRYPT) {
        LOG_E("Unsupported mode - %d.", static_cast<int>(mode));
        return RK_ERR_INVALID_ARGUMENT;
    }
    // The key bound keeps the bit count within 32 bits; a 32-byte key gives 256.
    if (inputLength > UINT32_MAX || keyLength > UINT32_MAX / 8) return RK_ERR_LENGTH;
    uint32_t keyBits = static_cast<uint32_t>(keyLength * 8);
    TEE_ObjectHandle object = TEE_HANDLE_NULL;
    TEE_Result result = TEE_AllocateTransientObject(TEE_TYPE_AES, keyBits, &object);
    if (result != TEE_SUCCESS) {
        LOG_E("Failed to allocate object with error 0x%X.", result);
        return rk_tee_error(result);
    }
    TEE_Attribute attribute;
    // The attribute only points at the caller's key; populating the object copies it, so the key
    // need not outlive this call.
    TEE_InitRefAttribute(&attribute, TEE_ATTR_SECRET_VALUE, key, static_cast<uint32_t>(keyLength));
    result = TEE_PopulateTransientObject(object, &attribute, 1);
    if (result != TEE_SUCCESS) {
        LOG_E("Failed to populate object with error 0x%X.", result);
        TEE_FreeTransientObject(object);
        return rk_tee_error(result);
    }
    TEE_OperationHandle operation = TEE_HANDLE_NULL;
    // The mode is passed on unchanged, which works because the two RK_AES_CBC values equal
    // TEE_MODE_ENCRYPT (0) and TEE_MODE_DECRYPT (1). Renumbering them would need a mapping here.
    result = TEE_AllocateOperation(&operation, TEEQ_ALG_AES_CBC_PAD, mode, keyBits);
    if (result != TEE_SUCCESS) {
        LOG_E("Failed to allocate operation with error 0x%X.", result);
        TEE_FreeTransientObject(object);
        return rk_tee_error(result);
    }
    // Both handles are live from here on, so failures fall through to the shared frees instead of
    // returning early.
    result = TEE_SetOperationKey(operation, object);
    if (result != TEE_SUCCESS) {
        LOG_E("Failed to set op key with error 0x%X.", result);
    } else {
        TEE_CipherInit(operation, iv, kAesCbcIvSize);
        // An oversized capacity is clamped where an oversized input is refused: understating the
        // room cannot cause an overrun, but a cut input length would drop data.
        uint32_t length = *outputLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*outputLength);
        result = TEE_CipherDoFinal(operation, input, static_cast<uint32_t>(inputLength), output, &length);
        if (result != TEE_SUCCESS) {
            LOG_E("Failed to do final operation with error 0x%X.", result);
        } else {
            *outputLength = length;
        }
    }
    TEE_FreeOperation(operation);
    TEE_FreeTransientObject(object);
    return result == TEE_SUCCESS ? RK_OK : rk_tee_error(result);
}
