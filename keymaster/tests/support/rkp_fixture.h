// Helpers of the remote-provisioning tests: the MACed public keys of command 38, the MAC keys
// a verifier holds, and Python (cbor2, cryptography) as an independent reader.
#pragma once

#include <muraven/device.h>
#include <vcbor/cose.h>

#include <string>

#include "provisioning/km_rkp.h"
#include "tests/support/km_test_util.h"

namespace kmtest {

// The test MAC key of the build, and the device's production MAC key (TEE key type 5).
Bytes test_mac_key();
Bytes device_mac_key();
Bytes hmac_sha256(const Bytes& key, const Bytes& data);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes slice(const Bytes& bytes, size_t at, size_t len);

// Runs Debian's python3 with `script`, the files named by `args` following it; exit status and
// standard output.
Asn1Parse python(const std::string& script, const std::vector<Bytes>& args);

}  // namespace kmtest
