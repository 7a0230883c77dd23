// The host library's algorithms the TEE uses on every request, fetched once: fetching by name
// (what EVP_sha256() and friends do inside each init) costs more than the work on a short input.
#pragma once

#include <openssl/evp.h>

namespace muraven::internal {

const EVP_MD* sha256_md();
EVP_MAC* hmac_mac();
const EVP_CIPHER* aes_256_gcm_cipher();

}  // namespace muraven::internal
