// The confirmation MAC: a trusted user confirmation is an HMAC-SHA256, under the auth-token key
// that the authenticators share with the keymaster, over a fixed label and the confirmed message.
#include <openssl/crypto.h>
#include <openssl/hmac.h>

#include "operations/km_operation.h"
#include "log/km_log.h"
#include "tee/tz_keys.h"

namespace {

constexpr char kConfirmationLabel[] = "confirmation token";  // the terminating zero is not MACed

}  // namespace

int km_confirmation_hmac(const uint8_t* message, size_t len, uint8_t out[KM_CONFIRMATION_MAC_SIZE]) {
    uint8_t key[TZ_KEY_SIZE];
    if (tz_get_key_ex(key, TZ_KEY_AUTH_TOKEN, nullptr, 0) != 0) {
        KM_LOGE("%stz_get_key_ex() failed");
        return -1;
    }
    HMAC_CTX* ctx = HMAC_CTX_new();
    unsigned out_len = 0;
    bool ok = ctx && HMAC_Init_ex(ctx, key, sizeof(key), EVP_sha256(), nullptr) == 1 &&
              HMAC_Update(ctx, reinterpret_cast<const uint8_t*>(kConfirmationLabel), sizeof(kConfirmationLabel) - 1) ==
                  1 &&
              HMAC_Update(ctx, message, message ? len : 0) == 1 && HMAC_Final(ctx, out, &out_len) == 1 &&
              out_len == KM_CONFIRMATION_MAC_SIZE;
    HMAC_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof(key));
    return ok ? 0 : -1;
}
