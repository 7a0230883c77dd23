// The applications' built-in public keys (DER SubjectPublicKeyInfo) and the expected issuer
// of device root key certificates. Their values are build settings; see rootkey/CMakeLists.txt.
#pragma once

#include <cstddef>
#include <cstdint>

// Key types of the built-in keys: the two certificate authority keys name the algorithm of
// the certificates they sign; the server key exists in the provisioning application only.
#define RK_CA_KEY_RSA 16u
#define RK_CA_KEY_EC 128u
#define RK_SERVER_KEY 256u

struct RkBuiltinKey {
    const uint8_t* der;
    size_t length;
};

// The built-in key of a type, or {null, 0} for a type this application does not carry.
RkBuiltinKey rkBuiltinKey(uint32_t keyType);
// The issuer text a device root key certificate must carry, as x509v3NameToString prints it.
const char* rkDrkIssuer();
