// The check of MACed public keys that certificate requests receive back from the normal world.
#pragma once

#include <cstdint>

#include "provisioning/km_rkp.h"

struct km_rkp_pubkeys {
    int32_t status;     // km_rkp_status
    vcbor::Item keys;   // when the status is 0: the COSE_Key maps, in input order, as parsed
};

// Checks each MACed key against `mac`, stopping at the first failure.
km_rkp_pubkeys validateAndExtractPubkeys(bool test_mode, uint32_t count, const km_rkp_bytes* maced_keys,
                                         const vcbor::MacFunction& mac);
