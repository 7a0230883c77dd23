// Helpers of the certificate-request tests: EEK chains made by a test EEK holder, the test
// root key's private half, requests for commands 39 and 44, and an openssl-made VAK.
#pragma once

#include <string>
#include <vector>

#include "tests/support/km_test_util.h"

namespace kmtest {

// The private half (Ed25519 seed) of the default KEYMASTER_RKP_EEK_ROOT_KEY: test data only.
constexpr char kTestEekRootSeed[] = "f0801c261b6d3aa006a808062d8a88c48eafcf266dae6d1ed1d095e850a3099c";
// Whether the build's EEK root is the test key; production chains can be made only then.
bool eek_root_is_test_key();

// COSE_Keys: Ed25519 {1: 1, 3: -8, -1: 6, -2: x}; X25519 {1: 1, 3: alg, -1: 4, -2: x, 2: kid}
// (no kid when `kid` is empty and `with_kid` false).
Bytes ed25519_public(const Bytes& seed);
Bytes ed25519_cose_key(const Bytes& pub);
Bytes x25519_cose_key(const Bytes& pub, const Bytes& kid, bool with_kid = true, int64_t alg = -25);
// An Ed25519 COSE_Sign1 [h'A10127', {}, payload, signature] under the key of `seed`.
Bytes sign1(const Bytes& seed, const Bytes& payload);
// The CBOR array of encoded items.
Bytes cbor_array(const std::vector<Bytes>& items);
// [root COSE_Sign1 self-signed, EEK COSE_Sign1 signed by the root].
Bytes eek_chain(const Bytes& root_seed, const Bytes& eek_cose_key);

// A VAK as the factory leaves it: a P-384 key and CA certificate made by openssl, an unrelated
// issuer certificate.
struct Vak {
    Bytes key, cert, issuer;
};
const Vak& test_vak();

// A request for command 39 or 44 with the given key count and MACed keys (no `sk_bin` when
// `with_list` is false).
KM_INDATA* csr_request(uint32_t cmd, uint32_t key_count, const std::vector<Bytes>& keys, bool with_list = true);
// The parameters the factory-key chain needs: the VAK blob (sealed on this device), the two
// certificates and the "vorlane" issuer.
void add_vak_params(KM_INDATA* in, const Bytes& vak_blob);
void add_bytes_param(KM_INDATA* in, uint32_t tag, const Bytes& value);

}  // namespace kmtest
