// The certificate shell of attestation and remote-provisioning certificates: the factory-key
// family, the issuer certificate, serial, issuer name, validity, key identifiers and the
// placeholder signature.
#pragma once

#include <openssl/x509.h>

#include "der/km_records.h"

// Attestation modes: what signs the certificate.
enum km_attest_mode : int {
    KM_ATTEST_UNSIGNED = 0,     // no challenge, no signing purpose: placeholder signature
    KM_ATTEST_SELF_SIGNED = 1,  // no challenge, SIGN or ATTEST_KEY: the key itself
    KM_ATTEST_FACTORY = 2,      // challenge: the factory key VAK or TAK
    KM_ATTEST_CALLER_KEY = 6,   // challenge and a caller attestation key
};

// Factory credentials in the attestation parameters.
constexpr uint32_t KM_TAG_TAK_RSA_KEY_BLOB = 0x900013FD;
constexpr uint32_t KM_TAG_TAK_EC_KEY_BLOB = 0x900013FE;
constexpr uint32_t KM_TAG_VAK_KEY_BLOB = 0x900013FF;
constexpr uint32_t KM_TAG_TAK_RSA_CERT = 0x90001400;
constexpr uint32_t KM_TAG_TAK_EC_CERT = 0x90001403;
constexpr uint32_t KM_TAG_VAK_CERT = 0x90001406;
constexpr uint32_t KM_TAG_VAK_ISSUER_CERT = 0x90001407;

// 1 when KM_TAG_VENDOR_ISSUER (the key's own first, else the attestation parameters') begins
// with `prefix`.
int km_vendor_issuer_starts_with(const km_stack* key_par, const km_stack* attest_par, const char* prefix);
// 0 = VAK, 1 = TAK.
int swd_is_tak_attest(const km_stack* key_par, const km_stack* attest_par);
// The factory tags of a family and algorithm: the signing key's blob and its certificate.
uint32_t km_factory_key_tag(int tak, uint32_t algorithm);
uint32_t km_factory_cert_tag(int tak, uint32_t algorithm);

X509* swd_get_issuer_cert(const km_stack* par, uint32_t tag);
X509* swd_cert_new(const km_stack* par);
// 0 or -1000.
int swd_attest_set_issuer_name(X509* issuer, X509* cert, const km_stack* par, int mode);
// 0, -80 / -81 for a missing date, -1000.
int swd_attest_set_not_before(const km_stack* par, X509* issuer, X509* cert);
int swd_attest_set_not_after(const km_stack* par, X509* issuer, X509* cert);
// 0 or -1000; nothing is added when the issuer or the digest gives nothing to add.
int swd_cert_copy_auth_keyid_ext(X509* cert, X509* issuer);
int swd_cert_add_subj_keyid_ext(X509* cert);
// 1, or -41.
int swd_fake_sign_cert(X509* cert);
// The DER of a certificate as a new string, or none.
km_asn1_string* km_cert_to_der(X509* cert);
