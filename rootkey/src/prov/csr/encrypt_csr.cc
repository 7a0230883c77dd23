// Signing-request encryption: a fresh AES-256 key and IV per request, the key wrapped twice (the
// white-box cipher shared with the server, then RSA to the server key). The unsealed request and
// the fresh key never leave unencrypted and are wiped before their memory is released.
#include "prov/csr/encrypt_csr.h"

#include "VWBCLibrary_src/vwbc_prov.h"
#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"
#include "common/tee/tee_adapter.h"
#include "common/tlv/tlv.h"
#include "crypto/openssl_mini/aes_gcm.h"
#include "prov/app_id/app_id_table.h"
#include "prov/csr/server_key.h"

#include <cstring>

namespace {

constexpr size_t kAadSize = 16;
constexpr size_t kKeySize = 32;
constexpr size_t kIvSize = 16;
constexpr size_t kNonceSize = 12;  // the GCM nonce is the head of the IV
constexpr size_t kTagSize = 16;
// Capacity, not length: the wrapped 32-byte key takes 48 bytes, and the length used later is the
// one vwbcProvEncrypt reports.
constexpr size_t kWhiteBoxSize = 64;
constexpr size_t kKeyBlockSize = 256;
constexpr size_t kRsaSize = 256;
// The signing request the service key manager seals for this application: a container of two
// entries, 8 (the request data, itself a container) and 25 (the RSA-2048 signature over it).
constexpr uint8_t kCsrTagData = 8;
constexpr uint8_t kCsrTagSignature = 25;
constexpr size_t kCsrSignatureSize = 256;

// Everything one request allocates or derives. It starts zeroed, so a null pointer means "not
// acquired yet" and release can run after a failure at any step.
struct CsrWork {
    uint8_t* plain;
    size_t plainCapacity;
    uint8_t* cipher;
    size_t cipherCapacity;
    KEY* serverKey;
    uint8_t aad[kAadSize];
    uint8_t key[kKeySize];
    uint8_t iv[kIvSize];
    uint8_t tag[kTagSize];
    uint8_t whiteBox[kWhiteBoxSize];
    uint8_t keyBlock[kKeyBlockSize];
    uint8_t rsa[kRsaSize];
};

// Wipes each buffer over its full capacity, not just the used part, before freeing it. The struct
// goes last because it holds the pointers and capacities needed until then, as well as the key and
// IV.
void release(CsrWork* work) {
    if (work->cipher != nullptr) {
        explicit_bzero(work->cipher, work->cipherCapacity);
        cryptoFree(work->cipher);
    }
    if (work->serverKey != nullptr) KEY_free(work->serverKey);
    if (work->plain != nullptr) {
        explicit_bzero(work->plain, work->plainCapacity);
        cryptoFree(work->plain);
    }
    explicit_bzero(work, sizeof *work);
}

// Little endian: the bytes 00 01 give 256.
uint16_t read_u16(const uint8_t* at) {
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// A container that fills exactly `length` bytes, with entries that fill it exactly.
bool is_whole_container(const uint8_t* c, size_t length) {
    // The length test must stay first, since it is what makes the three header bytes readable.
    if (length < TLV_HEADER_SIZE || c[0] != TLV_START_BYTE || read_u16(c + 1) != length - TLV_HEADER_SIZE) {
        return false;
    }
    size_t at = TLV_HEADER_SIZE;
    while (at < length) {
        // The loop keeps at <= length, so these subtractions cannot wrap. With 7 bytes left, the
        // 3-byte entry header fits and a value of at most 4 bytes may follow.
        if (length - at < TLV_ENTRY_HEADER_SIZE) return false;
        const size_t n = read_u16(c + at + 1);
        if (length - at - TLV_ENTRY_HEADER_SIZE < n) return false;
        at += TLV_ENTRY_HEADER_SIZE + n;
    }
    return true;
}

// The service key manager seals other objects for this application's UUID than its signing
// requests (a service key blob named for "PROV" once was one); only a signing request, which
// carries no private key, may leave for the server.
bool is_signing_request(const uint8_t* p, size_t length) {
    // An empty container counts as whole, so the second test is needed to be sure a first entry
    // exists before its tag and length are read.
    if (!is_whole_container(p, length) || length - TLV_HEADER_SIZE < TLV_ENTRY_HEADER_SIZE) return false;
    const uint8_t* data = p + TLV_HEADER_SIZE;
    const size_t dataLength = read_u16(data + 1);
    // The walk over the outer container has already shown that dataLength bytes lie inside it, so
    // the nested check stays within p.
    if (data[0] != kCsrTagData || !is_whole_container(data + TLV_ENTRY_HEADER_SIZE, dataLength)) return false;
    const size_t at = TLV_HEADER_SIZE + TLV_ENTRY_HEADER_SIZE + dataLength;
    // Demanding the exact remainder rules out a third entry and also guards the reads at p[at].
    // For 500 data bytes, at is 506 and the whole request must be 765 bytes long.
    return length - at == TLV_ENTRY_HEADER_SIZE + kCsrSignatureSize && p[at] == kCsrTagSignature &&
           read_u16(p + at + 1) == kCsrSignatureSize;
}

// Only a full block counts as success. A negative result is passed on as it is, and a short count
// becomes RK_ERR_LENGTH, so a partly filled key or IV is never used.
int random_block(uint8_t* buffer, size_t length, const char* message) {
    int got = getRandBlock(buffer, length);
    if (got == static_cast<int>(length)) return RK_OK;
    LOG_E("%s", message);
    return got < 0 ? got : RK_ERR_LENGTH;
}

int tlv_init_error(int code) {
    LOG_E("Failed to init Tlv buffer with error %d.", code);
    return rk_element_error(code);
}

int tlv_set_error(int code) {
    LOG_E("Failed to set Tlv buffer with error %d.", code);
    return rk_element_error(code);
}

// TLV {15 white-box(key), 22 IV}, at most 256 bytes; its size or a negative code.
int build_key_block(CsrWork* work, size_t whiteBoxLength) {
    // With a 48-byte wrapped key the block takes 3 + (3 + 48) + (3 + 16) = 73 bytes, far below the
    // buffer's 256.
    int result = tlvInit(work->keyBlock, sizeof work->keyBlock);
    if (result != RK_OK) return tlv_init_error(result);
    if ((result = tlvAdd(work->keyBlock, sizeof work->keyBlock, PROV_TAG_WRAPPED_KEY, work->whiteBox,
                         static_cast<uint16_t>(whiteBoxLength))) != RK_OK ||
        (result = tlvAdd(work->keyBlock, sizeof work->keyBlock, PROV_TAG_IV, work->iv, kIvSize)) != RK_OK)
        return tlv_set_error(result);
    int size = tlvGetSize(work->keyBlock, sizeof work->keyBlock);
    if (size < 0) return tlv_set_error(size);
    if (static_cast<size_t>(size) > kKeyBlockSize) {
        LOG_E("Tlv buffer overflow. %d %zu", size, kKeyBlockSize);
        return RK_ERR_LENGTH;
    }
    return size;
}

int write_answer(CsrWork* work, size_t cipherLength, uint8_t* output, size_t* outputLength) {
    // *outputLength is the capacity until the last step and is replaced by the size only on
    // success, so after an error it still holds the capacity.
    size_t capacity = *outputLength;
    std::memset(output, 0, capacity);
    int result = tlvInit(output, capacity);
    if (result != RK_OK) return tlv_init_error(result);
    const struct {
        uint8_t tag;
        const uint8_t* value;
        size_t length;
    } entries[] = {
        {PROV_TAG_CSR_CIPHERTEXT, work->cipher, cipherLength},
        {PROV_TAG_WRAPPED_KEY, work->rsa, kRsaSize},
        {PROV_TAG_AAD, work->aad, kAadSize},
        {PROV_TAG_GCM_TAG, work->tag, kTagSize},
    };
    for (const auto& entry : entries) {
        // The cast loses nothing: the ciphertext comes from a buffer of at most 4096 bytes and the
        // other values are fixed at 256 or 16.
        result = tlvAdd(output, capacity, entry.tag, entry.value, static_cast<uint16_t>(entry.length));
        if (result != RK_OK) return tlv_set_error(result);
    }
    int size = tlvGetSize(output, capacity);
    if (size < 0) return tlv_set_error(size);
    if (static_cast<size_t>(size) > capacity) {
        LOG_E("Tlv buffer overflow. %d %zu", size, capacity);
        return RK_ERR_LENGTH;
    }
    *outputLength = static_cast<size_t>(size);
    return RK_OK;
}

// Runs the steps in order and returns at the first failure without cleaning up; the caller's
// release does that for every path. Output is not touched before write_answer, so earlier failures
// leave it unchanged.
int encrypt_request(uint32_t appId, const uint8_t* sealed, size_t sealedLength, CsrWork* work, uint8_t* output,
                    size_t* outputLength) {
    work->plainCapacity = sealedLength;
    work->plain = static_cast<uint8_t*>(cryptoMalloc(sealedLength));
    if (work->plain == nullptr) {
        LOG_E("Failed to allocate memory.");
        return RK_ERR_NO_MEMORY;
    }
    // Carries the capacity in and the opened length out; from here on plainLength, not
    // sealedLength, is the size of the request.
    size_t plainLength = sealedLength;
    int result = openSecureObject(sealed, sealedLength, work->plain, &plainLength, getAppIdUuid(appId),
                                  getAppIdUuidLen(appId));
    if (result != RK_OK) {
        LOG_E("Failed to unwrap CSR with error %d.", result);
        return result;
    }
    // The content check applies to the service key manager only; what the keymaster sealed is
    // encrypted as it was opened.
    if (appId == APP_ID_SKM && !is_signing_request(work->plain, plainLength)) {
        LOG_E("Unwrapped object is not a CSR.");
        return RK_ERR_WRONG_TAG;
    }
    if ((result = random_block(work->aad, kAadSize, "Failed to generate AAD.")) != RK_OK ||
        (result = random_block(work->key, kKeySize, "Failed to generate AES key.")) != RK_OK ||
        (result = random_block(work->iv, kIvSize, "Failed to generate IV.")) != RK_OK)
        return result;

    // GCM ciphertext is as long as its plaintext and the tag is kept apart, so the sealed length
    // is room enough.
    work->cipherCapacity = sealedLength;
    work->cipher = static_cast<uint8_t*>(cryptoMalloc(sealedLength));
    if (work->cipher == nullptr) {
        LOG_E("Failed to allocate memory.");
        return RK_ERR_NO_MEMORY;
    }
    result = aes_gcm_encrypt(work->plain, plainLength, work->key, kKeySize, work->iv, kNonceSize, work->aad,
                             kAadSize, work->cipher, work->tag, kTagSize);
    if (result != RK_OK) {
        LOG_E("AES256_GCM encryption is failed with error : %d", result);
        return result;
    }
    size_t whiteBoxLength = 0;
    // The white-box step takes the same IV as GCM, but all 16 bytes of it. The server needs the IV
    // for both layers, which is why it travels in the key block beside the wrapped key.
    result = vwbcProvEncrypt(work->key, kKeySize, work->whiteBox, &whiteBoxLength, work->iv, &vwbcCsrContext);
    if (result != RK_OK) {
        LOG_E("Failed to VWBC encryption with error %d.", result);
        return result;
    }
    int blockSize = build_key_block(work, whiteBoxLength);
    if (blockSize < 0) return blockSize;
    // The two command handlers pass only these ids; this turns away direct callers that name
    // another application, such as APP_ID_PROV.
    if (appId != APP_ID_SKM && appId != APP_ID_KEYMASTER) {
        LOG_E("Not supported AppId : %d", static_cast<int>(appId));
        return RK_ERR_INVALID_ARGUMENT;
    }
    if ((result = provLoadServerKey(&work->serverKey)) != RK_OK) {
        LOG_E("Failed to get CA pubkey with error %d.", result);
        return result;
    }
    // PKCS#1 v1.5 padding takes at least 11 bytes, so a 2048-bit key accepts up to 245; the
    // 73-byte block fits.
    result = KEY_encrypt(work->serverKey, static_cast<size_t>(blockSize), work->keyBlock, work->rsa, RK_PADDING_PKCS1);
    if (result != RK_OK) {
        LOG_E("RSA encryption failed with error %d.", result);
        return result;
    }
    // The plaintext length doubles as the ciphertext length. A 1000-byte request gives an answer
    // of 1303 bytes.
    return write_answer(work, plainLength, output, outputLength);
}

int encrypt_element(uint32_t appId, const CmdRequest* request, uint8_t* output, size_t* outputLength) {
    uint16_t length = 0;
    const uint8_t* sealed = nullptr;
    int result = cmdGetElement(request, PROV_TAG_SEALED_CSR, &length, &sealed);
    if (result != RK_OK) return result;
    return encryptCertificateSigningRequest(appId, sealed, length, output, outputLength);
}

}  // namespace

int encryptCertificateSigningRequest(uint32_t appId, const uint8_t* sealed, size_t sealedLength, uint8_t* output,
                                     size_t* outputLength) {
    // The upper limit bounds both heap buffers, and refusing zero keeps an empty allocation from
    // being attempted.
    if (sealed == nullptr || sealedLength == 0 || sealedLength > PROV_CSR_MAX_SEALED || output == nullptr ||
        outputLength == nullptr) {
        LOG_E("%s : Invalid agrument.", "encryptCertificateSigningRequest");
        return RK_ERR_INVALID_ARGUMENT;
    }
    CsrWork work;
    // Must come before encrypt_request, because release decides by null pointers what there is to
    // free.
    std::memset(&work, 0, sizeof work);
    int result = encrypt_request(appId, sealed, sealedLength, &work, output, outputLength);
    release(&work);
    return result;
}

// The AppId comes from the command and never from the request, so a client cannot choose which
// application's seal is accepted or skip the content check.
int encryptSkmCsr(const CmdRequest* request, uint32_t, uint8_t* output, size_t* outputLength) {
    return encrypt_element(APP_ID_SKM, request, output, outputLength);
}

int encryptKeymasterCsr(const CmdRequest* request, uint32_t, uint8_t* output, size_t* outputLength) {
    return encrypt_element(APP_ID_KEYMASTER, request, output, outputLength);
}
