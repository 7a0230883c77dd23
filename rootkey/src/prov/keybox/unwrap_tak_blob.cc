// Keybox unwrap. The blob comes from the normal world: every length in it is checked against
// the element before anything is copied. The IV and the decrypted keybox are wiped on every path.
//
// The blob carries no MAC (its format is the provisioning server's), so the answer must not say
// how an altered blob decrypted: under either context a plaintext is taken only when it is one
// whole keybox text, which an altered block (decrypting to noise) is not, and every failure
// after decryption, bad padding or refused content under either context, gives the same result
// and the same single log line.
#include "prov/keybox/unwrap_tak_blob.h"

#include "VWBCLibrary_src/vwbc_prov.h"
#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/crypto_alloc.h"
#include "common/tee/tee_adapter.h"
#include "prov/app_id/app_id_table.h"

#include <cstring>

namespace {

constexpr char kKeyboxStart[] = "<Keybox";
constexpr size_t kKeyboxStartLength = sizeof kKeyboxStart - 1;
constexpr char kKeyboxEnd[] = "</Keybox>";
constexpr size_t kKeyboxEndLength = sizeof kKeyboxEnd - 1;
// The one answer to a blob that did not decrypt to a keybox: the engine's bad-padding code.
constexpr int kNotAKeybox = VWBC_PROV_CODE_BASE + 1;
constexpr size_t kIvOffset = 3;
constexpr size_t kCipherTagOffset = 19;
constexpr size_t kCipherLengthOffset = 20;

struct TakWork {
    uint8_t iv[VWBC_IV_SIZE];
    uint8_t* cipher;
    uint8_t* plain;
    uint8_t* sealed;
};

uint16_t read_u16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

void release(TakWork* work) {
    uint8_t* buffers[] = {work->cipher, work->plain, work->sealed};
    for (uint8_t* buffer : buffers) {
        if (buffer == nullptr) continue;
        explicit_bzero(buffer, TAK_MAX_CIPHERTEXT);
        cryptoFree(buffer);
    }
    explicit_bzero(work, sizeof *work);
}

bool is_text_byte(uint8_t c) {
    return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_space(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One whole keybox text: "<Keybox" first, "</Keybox>" last but for white space, and every byte
// printable text or white space. Every byte is looked at, whatever the first failure.
bool is_whole_keybox(const uint8_t* plain, size_t length) {
    size_t end = length;
    while (end > 0 && is_space(plain[end - 1])) --end;
    bool text = true;
    for (size_t i = 0; i < length; ++i) {
        if (!is_text_byte(plain[i])) text = false;
    }
    return text && end >= kKeyboxStartLength + kKeyboxEndLength &&
           std::memcmp(plain, kKeyboxStart, kKeyboxStartLength) == 0 &&
           std::memcmp(plain + end - kKeyboxEndLength, kKeyboxEnd, kKeyboxEndLength) == 0;
}

// The keybox under one context; false for bad padding and for any other plaintext alike.
bool decrypt_keybox(const TakWork* work, size_t m, uint8_t* plain, size_t* plainLength,
                    const vwbcKeyContext* key) {
    int result = vwbcProvDecrypt(work->cipher, m, plain, plainLength, work->iv, key);
    return result == RK_OK && is_whole_keybox(plain, *plainLength);
}

// The blob's framing; the ciphertext length on success, or -12008.
int check_blob(const uint8_t* blob, size_t blobLength, size_t* cipherLength) {
    if (blobLength < kIvOffset) {
        LOG_E("Invalid TAK Blob length. %u.", static_cast<unsigned>(blobLength));
        return RK_ERR_WRONG_TAG;
    }
    if (blob[0] != TAK_TAG_IV) {
        LOG_E("Wrong tag(0x%X) inserted.", blob[0]);
        return RK_ERR_WRONG_TAG;
    }
    if (read_u16(blob + 1) != VWBC_IV_SIZE) {
        LOG_E("Invalid IV length %d.", read_u16(blob + 1));
        return RK_ERR_WRONG_TAG;
    }
    if (blobLength < TAK_HEADER_SIZE) {
        LOG_E("Invalid TAK Blob length. %u.", static_cast<unsigned>(blobLength));
        return RK_ERR_WRONG_TAG;
    }
    if (blob[kCipherTagOffset] != TAK_TAG_CIPHERTEXT) {
        LOG_E("Wrong tag(0x%X) inserted.", blob[kCipherTagOffset]);
        return RK_ERR_WRONG_TAG;
    }
    size_t m = read_u16(blob + kCipherLengthOffset);
    // The element must hold the whole ciphertext it announces.
    if (m > TAK_MAX_CIPHERTEXT || blobLength - TAK_HEADER_SIZE < m) {
        LOG_E("Invalid TAK Blob length. %u.", static_cast<unsigned>(m));
        return RK_ERR_WRONG_TAG;
    }
    *cipherLength = m;
    return RK_OK;
}

int unwrap(const uint8_t* blob, size_t blobLength, TakWork* work, uint8_t* output, size_t* outputLength) {
    size_t m = 0;
    int result = check_blob(blob, blobLength, &m);
    if (result != RK_OK) return result;
    std::memcpy(work->iv, blob + kIvOffset, VWBC_IV_SIZE);
    work->cipher = static_cast<uint8_t*>(cryptoMalloc(TAK_MAX_CIPHERTEXT));
    work->plain = static_cast<uint8_t*>(cryptoMalloc(TAK_MAX_CIPHERTEXT));
    work->sealed = static_cast<uint8_t*>(cryptoMalloc(TAK_MAX_CIPHERTEXT));
    if (work->cipher == nullptr || work->plain == nullptr || work->sealed == nullptr) {
        LOG_E("Failed to allocate memory.");
        return RK_ERR_NO_MEMORY;
    }
    std::memcpy(work->cipher, blob + TAK_HEADER_SIZE, m);

    size_t plainLength = 0;
    // The server may still hold the previous key: its keyboxes pass the same check.
    if (!decrypt_keybox(work, m, work->plain, &plainLength, &vwbcKeyboxContext) &&
        !decrypt_keybox(work, m, work->plain, &plainLength, &vwbcKeyboxPreviousContext)) {
        LOG_E("Failed VWBC decryption of keybox with error %d.", kNotAKeybox);
        return kNotAKeybox;
    }
    size_t sealedLength = TAK_MAX_CIPHERTEXT;
    result = createSecureObject(work->plain, plainLength, work->sealed, &sealedLength, getAppIdUuid(APP_ID_KEYMASTER),
                                getAppIdUuidLen(APP_ID_KEYMASTER));
    if (result != RK_OK) {
        LOG_E("Failed to create Wrapped Object of TAK blob with error : %d.", result);
        return RK_ERR_KEYBOX_SEAL;
    }
    if (*outputLength < sealedLength) {
        LOG_E("Buffer overflow detected. %u %u.", static_cast<unsigned>(sealedLength),
              static_cast<unsigned>(*outputLength));
        return RK_ERR_LENGTH;
    }
    std::memcpy(output, work->sealed, sealedLength);
    *outputLength = sealedLength;
    return RK_OK;
}

}  // namespace

int unwrapTakBlob(const uint8_t* blob, size_t blobLength, uint8_t* output, size_t* outputLength) {
    if (blob == nullptr || blobLength == 0 || output == nullptr || outputLength == nullptr) {
        LOG_E("%s : Invalid agrument.", "unwrapTakBlob");
        return RK_ERR_INVALID_ARGUMENT;
    }
    TakWork work;
    std::memset(&work, 0, sizeof work);
    int result = unwrap(blob, blobLength, &work, output, outputLength);
    release(&work);
    return result;
}

int cmdUnwrapTakBlob(const CmdRequest* request, uint32_t, uint8_t* output, size_t* outputLength) {
    uint16_t length = 0;
    const uint8_t* blob = nullptr;
    int result = cmdGetElement(request, PROV_TAG_TAK_BLOB, &length, &blob);
    if (result != RK_OK) return result;
    return unwrapTakBlob(blob, length, output, outputLength);
}
