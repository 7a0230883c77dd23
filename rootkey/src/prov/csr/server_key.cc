// The server key is one of the common library's built-in keys (type 256, provisioning build only).
#include "prov/csr/server_key.h"

#include "crypto/x509/builtin_keys.h"
#include "crypto/x509/cert_verify.h"

int provLoadServerKey(KEY** key) { return getCAPublicKey(key, RK_SERVER_KEY); }
