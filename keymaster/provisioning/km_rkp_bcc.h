// The device key of remote provisioning: its boot certificate chain (BCC), a COSE_Key and a
// self-signed COSE_Sign1 certificate of it, and the factory-key certificate chain in which the
// factory attestation key VAK certifies it with X.509.
#pragma once

#include <cstdint>

#include "provisioning/km_rkp.h"
#include "der/km_records.h"

constexpr size_t KM_BCC_PRIVATE_KEY_SIZE = 64;

// Production mode derives the key pair from TEE key type 6, the same on every request of one
// device; test mode draws a new one. Status 0 (the 64-byte private key, seed then public key,
// and the BCC [COSE_Key, COSE_Sign1] written; the caller wipes the key), -1000 or the code of
// a failed key fetch.
int32_t GenerateBcc(bool test_mode, uint8_t private_key[KM_BCC_PRIVATE_KEY_SIZE], vcbor::Item* bcc);
// {"vorlane": [VAK issuer certificate, VAK certificate, new certificate of the BCC key]} from
// the request's parameters. Status 0, -1000 or the code of the chain's maker.
int32_t CreateVakCertChain(km_stack* par, const uint8_t private_key[KM_BCC_PRIVATE_KEY_SIZE], vcbor::Item* chain);
