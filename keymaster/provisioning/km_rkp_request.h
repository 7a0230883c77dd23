// What both certificate-request handlers read from their request before they build: the key
// count, the MACed public keys, the device information, and the challenge, which joins the
// request's parameters so that the factory-key certificate chain is made with it.
#pragma once

#include <cstdint>

#include "provisioning/km_rkp_csr.h"

struct km_rkp_request {
    uint64_t key_count;
    km_rkp_keys_to_sign keys;  // the list is ours (km_rkp_request_release); the keys are the request's
    km_rkp_bytes challenge;    // no pointer when the field is absent
    km_device_info info;
};

// Fills `req` from `in`, with `challenge` the request's challenge field. 0, or -1000 (key count
// unreadable, challenge not added), -38 (key count and key list differ), -41 or the code of
// get_device_info. The list is released by km_rkp_request_release whatever the result.
int32_t km_rkp_request_read(const KM_INDATA* in, const km_asn1_string* challenge, km_rkp_request* req);
void km_rkp_request_release(km_rkp_request* req);
// The bytes of an optional request field: {none, 0} when it is absent.
km_rkp_bytes km_rkp_range(const km_asn1_string* field);
