/*
 * Maps a keymaster digest number to the library's digest description, and that description to an
 * output size, so a caller sees an unusable digest as a null pointer or a size of zero.
 */
#include "operations/km_digest.h"

#include <openssl/evp.h>

#include "tee/km_algorithms.h"
#include "params/km_tag_values.h"
#include "log/km_log.h"

const EVP_MD* get_evp_md(uint32_t digest) {
    switch (digest) {
        case KM_DIGEST_MD5: return km_fetched_md("MD5");
        case KM_DIGEST_SHA1: return km_fetched_md("SHA1");
        case KM_DIGEST_SHA_2_224: return km_fetched_md("SHA2-224");
        case KM_DIGEST_SHA_2_256: return km_fetched_md("SHA2-256");
        case KM_DIGEST_SHA_2_384: return km_fetched_md("SHA2-384");
        case KM_DIGEST_SHA_2_512: return km_fetched_md("SHA2-512");
        default:
            KM_LOGE("%sinvalid input param: %u", digest);
            return nullptr;
    }
}

uint32_t get_md_size_bits(uint32_t digest) {
    const EVP_MD* md = get_evp_md(digest);
    // The library counts bytes: SHA-256 reports 32, which becomes 256 here.
    return md ? static_cast<uint32_t>(EVP_MD_get_size(md)) * 8 : 0;
}
