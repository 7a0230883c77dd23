/*
 * Picks the DER bytes and size of a built-in public key by its type; the server key exists only in
 * the provisioning variant, and unknown types give null.
 */
#include "crypto/x509/builtin_keys.h"

#include "common/rk_variant.h"

#include "builtin_keys.inc"

RkBuiltinKey rkBuiltinKey(uint32_t keyType) {
    switch (keyType) {
        case RK_CA_KEY_RSA: return RkBuiltinKey{kCaRsaKeyDer, sizeof kCaRsaKeyDer};
        case RK_CA_KEY_EC: return RkBuiltinKey{kCaEcKeyDer, sizeof kCaEcKeyDer};
#if defined(ROOTKEY_VARIANT_PROV)
        case RK_SERVER_KEY: return RkBuiltinKey{kServerKeyDer, sizeof kServerKeyDer};
#endif
        default: return RkBuiltinKey{nullptr, 0};
    }
}

const char* rkDrkIssuer() { return kDrkIssuer; }
