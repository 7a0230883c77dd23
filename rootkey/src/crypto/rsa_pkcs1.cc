// PKCS#1 v1.5 (RFC 8017) done by hand: signature blocks over a DigestInfo, and type-1 and
// type-2 padding for encryption.

#include "crypto/crypto_rsa.h"

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/tee_adapter.h"

#include <openssl/crypto.h>

#include <cstring>

namespace {

// The DER DigestInfo prefixes of RFC 8017, section 9.2, note 1.
constexpr uint8_t kSha1Prefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                   0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};

struct DigestInfo {
    const uint8_t* prefix;
    size_t prefixLength;
    size_t digestLength;
};

bool digest_info(uint32_t digestId, DigestInfo* info) {
    if (digestId == RK_DIGEST_ID_SHA1) {
        *info = {kSha1Prefix, sizeof kSha1Prefix, 20};
        return true;
    }
    if (digestId == RK_DIGEST_ID_SHA256) {
        *info = {kSha256Prefix, sizeof kSha256Prefix, 32};
        return true;
    }
    return false;
}

// The standard asks for at least eight padding bytes in every block.
constexpr size_t kMinPadding = 8;
constexpr size_t kMinBlock = 16;
constexpr size_t kMaxSignature = 512;
constexpr size_t kMaxDecryptBlock = 256;
// A padding byte drawn as zero is drawn again, this many times at most.
constexpr int kMaxNonZeroDraws = 100;

bool draw_non_zero(uint8_t* out) {
    for (int draw = 0; draw < kMaxNonZeroDraws; ++draw) {
        if (getRandBlock(out, 1) != 1) return false;
        if (*out != 0) return true;
    }
    return false;
}

}  // namespace

int CRYPTO_RSA_sign_pkcs1(const RsaKey* key, uint32_t digestId, const uint8_t* digest,
                          size_t digestLength, uint8_t* signature, size_t* length) {
    DigestInfo info;
    if (!digest_info(digestId, &info) || digest == nullptr || signature == nullptr || length == nullptr)
        return RK_ERR_BAD_ARG;
    // The digest must be the identifier's whole digest: a shorter one would be read past.
    if (digestLength != info.digestLength) return RK_ERR_BAD_ARG;
    size_t blockLength = *length;
    size_t overhead = 3 + info.prefixLength + info.digestLength;
    // The private operation reads and writes exactly k bytes.
    if (blockLength != CRYPTO_RSA_size(key) || blockLength < overhead + kMinPadding) return RK_ERR_BAD_ARG;
    size_t ffRun = blockLength - overhead;
    uint8_t* p = signature;
    *p++ = 0x00;
    *p++ = 0x01;
    std::memset(p, 0xFF, ffRun);
    p += ffRun;
    *p++ = 0x00;
    std::memcpy(p, info.prefix, info.prefixLength);
    p += info.prefixLength;
    std::memcpy(p, digest, info.digestLength);
    return CRYPTO_RSA_private_op(key, signature, signature);
}

int CRYPTO_RSA_verify_pkcs1(const RsaKey* key, uint32_t digestId, const uint8_t* digest,
                            size_t digestLength, const uint8_t* signature, size_t signatureLength) {
    // The public operation reads k bytes: a signature of any other length is refused.
    if (signature == nullptr || signatureLength < kMinBlock || signatureLength > kMaxSignature ||
        signatureLength != CRYPTO_RSA_size(key))
        return RK_ERR_BAD_ARG;
    uint8_t block[kMaxSignature] = {};
    int result = CRYPTO_RSA_public_op(key, signature, block);
    if (result != RK_OK) return result;
    if (block[0] != 0x00 || block[1] != 0x01) return RK_ERR_BAD_ARG;
    size_t i = 2;
    while (i < signatureLength - 1 && block[i] == 0xFF) ++i;
    if (i >= signatureLength - 1 || block[i] != 0x00) return RK_ERR_BAD_ARG;
    size_t rest = signatureLength - (i + 1);
    DigestInfo info;
    if (!digest_info(digestId, &info) || digest == nullptr || digestLength != info.digestLength ||
        rest != info.prefixLength + info.digestLength)
        return RK_ERR_BAD_ARG;
    const uint8_t* tail = block + i + 1;
    if (std::memcmp(tail, info.prefix, info.prefixLength) != 0 ||
        std::memcmp(tail + info.prefixLength, digest, info.digestLength) != 0)
        return RK_ERR_BAD_ARG;
    return RK_OK;
}

int CRYPTO_RSA_pad_op(const RsaKey* key, int mode, size_t length, const uint8_t* data, uint8_t* output) {
    if (output == nullptr || data == nullptr) return RK_ERR_BAD_ARG;
    size_t k = CRYPTO_RSA_size(key);
    if (length > k || k - length < 11) return RK_ERR_BAD_ARG;
    size_t padding = k - length - 3;
    output[0] = 0x00;
    output[1] = mode == RSA_PAD_MODE_PRIVATE ? 0x01 : 0x02;
    if (mode == RSA_PAD_MODE_PRIVATE) {
        std::memset(output + 2, 0xFF, padding);
    } else {
        for (size_t i = 0; i < padding; ++i) {
            if (!draw_non_zero(output + 2 + i)) {
                OPENSSL_cleanse(output, k);
                return RK_ERR_RSA_OP;
            }
        }
    }
    output[2 + padding] = 0x00;
    std::memcpy(output + 3 + padding, data, length);
    int result = mode == RSA_PAD_MODE_PRIVATE ? CRYPTO_RSA_private_op(key, output, output)
                                              : CRYPTO_RSA_public_op(key, output, output);
    if (result != RK_OK) OPENSSL_cleanse(output, k);  // it still holds the padded message
    return result;
}

int CRYPTO_RSA_unpad_op(const RsaKey* key, int mode, size_t* length, const uint8_t* input,
                        uint8_t* output) {
    if (key == nullptr || key->component[RSA_COMPONENT_N] == nullptr) return RK_ERR_BAD_ARG;
    if (length == nullptr || input == nullptr || output == nullptr) return RK_ERR_BAD_ARG;
    size_t k = (static_cast<size_t>(BN_num_bits(key->component[RSA_COMPONENT_N])) + 7) / 8;
    if (k < kMinBlock || k > kMaxDecryptBlock) return RK_ERR_BAD_ARG;
    uint8_t block[kMaxDecryptBlock] = {};
    int result = mode == RSA_PAD_MODE_PUBLIC ? CRYPTO_RSA_public_op(key, input, block)
                                             : CRYPTO_RSA_private_op(key, input, block);
    if (result != RK_OK) return result;
    // Every byte of the range is read whatever it holds and the checks are combined into one
    // decision, so the time taken does not tell where the padding went wrong.
    uint32_t good = (block[0] == 0x00) & (block[1] == (mode == RSA_PAD_MODE_PUBLIC ? 0x01 : 0x02));
    uint32_t found = 0;
    size_t count = 0;
    for (size_t i = 2; i <= k - 2; ++i) {
        uint32_t separator = mode == RSA_PAD_MODE_PUBLIC ? (block[i] != 0xFF) : (block[i] == 0x00);
        found |= separator;
        count += 1u - found;
    }
    good &= block[2 + count] == 0x00;
    good &= count >= kMinPadding;
    if (!good) {
        OPENSSL_cleanse(block, sizeof block);
        LOG_E("Invalid padding");
        return RK_ERR_BAD_ARG;
    }
    size_t messageLength = k - 3 - count;
    if (messageLength > *length) {
        OPENSSL_cleanse(block, sizeof block);
        return RK_ERR_SHORT_BUFFER;
    }
    std::memcpy(output, block + 3 + count, messageLength);
    *length = messageLength;
    OPENSSL_cleanse(block, sizeof block);
    return RK_OK;
}
