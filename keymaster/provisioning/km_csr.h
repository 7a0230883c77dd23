// The certification request of a stored key (command 23): a PKCS #10 request that the key
// signs itself, with the key's subject, the extension request of the certificate-extension
// builders and, when the caller gives one, a challengePassword.
#pragma once

#include <openssl/x509.h>

#include "der/km_key_records.h"

// The key's issuer and the marker that command 23 adds to the opened key's parameters (in
// memory only), so that a key without an issuer of its own takes the VAK branch of the
// key-usage builder.
constexpr uint32_t KM_TAG_VORLANE_ATTEST_ISSUER = 0x90000836;
constexpr uint32_t KM_TAG_VORLANE_CSR_INTERNAL = 0x700013A5;

// An extension of the object named by `oid` (dotted number or registered name) holding a copy
// of `value`; none after a logged failure.
X509_EXTENSION* create_ext_by_oid(const km_asn1_string* value, const char* oid, int critical);

// Builds, signs and verifies the request for an opened key and the request's parameters.
// The marker is added to key->par. 0 with the request in *out (the caller frees it), -41 when
// the key cannot be used, -1000 for every other failure.
int form_csr(KM_KEY_BLOB* key, const km_stack* request_par, X509_REQ** out);
