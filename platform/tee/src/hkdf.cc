// HMAC and HKDF over the host library's MAC, with the MAC and digest fetched once.

#include "hkdf.h"

#include "algorithms.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>

namespace muraven::internal {
namespace {

// HMAC takes an empty key as a block of zeros; the MAC needs a non-null pointer to be given one.
constexpr uint8_t kNoKey[1] = {0};

}  // namespace

HmacSha256::HmacSha256() : ctx_(hmac_mac() ? EVP_MAC_CTX_new(hmac_mac()) : nullptr) {
    // The digest is chosen once per context, not fetched again for every message.
    char digest[] = OSSL_DIGEST_NAME_SHA2_256;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (ctx_ && EVP_MAC_CTX_set_params(ctx_, params) != 1) {
        EVP_MAC_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

HmacSha256::~HmacSha256() { EVP_MAC_CTX_free(ctx_); }  // the provider wipes the key it held

bool HmacSha256::mac(std::span<const uint8_t> key, std::initializer_list<std::span<const uint8_t>> parts,
                     std::span<uint8_t, kSha256Size> out) {
    if (ctx_ == nullptr || EVP_MAC_init(ctx_, key.empty() ? kNoKey : key.data(), key.size(), nullptr) != 1)
        return false;
    for (auto part : parts)
        if (!part.empty() && EVP_MAC_update(ctx_, part.data(), part.size()) != 1) return false;
    size_t len = 0;
    return EVP_MAC_final(ctx_, out.data(), &len, out.size()) == 1 && len == out.size();
}

bool hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> ikm,
                 std::span<const uint8_t> info, std::span<uint8_t> out) {
    if (out.size() > 255 * kSha256Size) return false;
    HmacSha256 hmac;
    std::array<uint8_t, kSha256Size> prk;
    std::array<uint8_t, kSha256Size> block;
    bool ok = hmac.mac(salt, {ikm}, prk);
    std::span<const uint8_t> previous;  // T(0) is empty
    for (size_t done = 0, i = 1; ok && done < out.size(); ++i) {
        const uint8_t counter = static_cast<uint8_t>(i);
        ok = hmac.mac(prk, {previous, info, {&counter, 1}}, block);  // reads T(i-1) before writing T(i)
        size_t n = std::min(block.size(), out.size() - done);
        std::copy_n(block.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(done));
        done += n;
        previous = block;
    }
    OPENSSL_cleanse(prk.data(), prk.size());
    OPENSSL_cleanse(block.data(), block.size());
    return ok;
}

}  // namespace muraven::internal
