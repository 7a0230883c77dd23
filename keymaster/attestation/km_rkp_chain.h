// The certificate chain of a remote-provisioning key: the VAK's issuer, the VAK certificate and
// a new certificate of the key signed by the VAK.
#pragma once

#include <openssl/evp.h>

#include "der/km_records.h"

struct km_cert_chain_entry {
    uint8_t* data;  // freed by the caller
    size_t len;
};

struct km_cert_chain {
    km_cert_chain_entry* entries;
    size_t count;  // must be 3
};

// 0, -38 or -1000.
int swd_get_rkp_attest_cert_chain(km_stack* par, EVP_PKEY* pubkey, km_cert_chain* chain);
