// One-shot AES-CMAC through the host library's MAC interface.

#include <halvex/cmac.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>

extern "C" {

int AES_CMAC(uint8_t out[16], const uint8_t* key, size_t key_len, const uint8_t* in, size_t in_len) {
    // The key length picks the cipher; other lengths, 24 included, leave it null and fail below.
    const char* cipher = key_len == 16 ? "AES-128-CBC" : key_len == 32 ? "AES-256-CBC" : nullptr;
    if (cipher == nullptr || out == nullptr || key == nullptr || (in == nullptr && in_len != 0)) return 0;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    EVP_MAC_CTX* ctx = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    // A size of 0 makes OpenSSL measure the cipher name itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, const_cast<char*>(cipher), 0),
        OSSL_PARAM_construct_end()};
    size_t len = 0;
    // Each step runs only if the previous one succeeded. An empty message skips the update and
    // still gets a MAC.
    int ok = ctx && EVP_MAC_init(ctx, key, key_len, params) == 1 &&
             (in_len == 0 || EVP_MAC_update(ctx, in, in_len) == 1) &&
             EVP_MAC_final(ctx, out, &len, 16) == 1 && len == 16;
    // Both free calls accept null, so failed fetches and allocations share this exit.
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return ok;
}

}  // extern "C"
