// Fixtures of the attestation tests: a test PKI made once per process with the openssl command
// line (a root, TAK EC and RSA certificates, a VAK certificate whose user id carries the HUID of
// the test serial and IMEI), attested keys, and the key blobs, attestation-key blobs and
// KM_DEVICE_IDS records made from them through the keymaster's own functions.
#pragma once

#include <platform/temp_folder.h>

#include <string>

#include "der/km_key_records.h"
#include "tests/support/km_device_fixture.h"
#include "tests/support/km_test_util.h"

namespace kmtest {

struct TestPki {
    // The folder the PKI was made in; it goes when the process ends.
    platform::TempFolder folder{"km_attest_pki"};
    std::string dir = folder.path();
    // Certificates (DER).
    Bytes root, tak_ec, tak_rsa, vak, vak_not_ca;
    // Private keys (DER PKCS #8).
    Bytes tak_ec_key, tak_rsa_key, vak_key, ec_key, rsa_key, caller_key, ed25519_key;
    // The device identifiers the VAK's HUID was made for (32 bytes each).
    Bytes serial, imei;
};

// Made on first use; every test of the process shares it.
const TestPki& test_pki();

// A file of the PKI folder as a path.
std::string pki_path(const std::string& name);
void write_file(const std::string& path, const Bytes& data);
// A shell command's exit status and standard output.
struct Shell {
    int status;
    std::string out;
};
Shell shell(const std::string& command);

// `openssl verify` of a DER leaf against the PKI root, with DER intermediates.
Shell openssl_verify(const Bytes& leaf, const std::vector<Bytes>& intermediates);
// `openssl asn1parse -strparse` of the value of the extension `oid` in a DER certificate; status
// 1 and no text when the certificate has no such extension.
Shell asn1parse_extension(const Bytes& cert, const std::string& oid);

// The DER of an X.509 name of (field, value) attributes, one per RDN in order.
Bytes der_name(const std::vector<std::pair<std::string, std::string>>& attributes);

// A parameter set built in place.
class ParamSet {
public:
    ParamSet();
    ~ParamSet();
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;
    ParamSet& bytes(uint32_t tag, const Bytes& value);
    ParamSet& text(uint32_t tag, const std::string& value);
    ParamSet& u32(uint32_t tag, uint32_t value);
    ParamSet& u64(uint32_t tag, uint64_t value);
    ParamSet& flag(uint32_t tag);
    km_stack* get() const { return set_; }
    // Hands the set over (the object is empty afterwards).
    km_stack* release();

private:
    km_stack* set_;
};

// A configured keymaster on a fresh device (locked, verified boot), with the test PKI at hand.
class KmAttestDevice : public KmDevice {
public:
    void SetUp() override;
};

// A key blob of a DER private key, packed by key generation's own step from the given
// characteristics (taken over).
Bytes key_blob(const Bytes& private_der, km_stack* chars, uint32_t origin = 0);
// An attestation-key blob of plain bytes.
Bytes attestation_key_blob(const Bytes& plain);
// A KM_DEVICE_IDS record of (stored tag, identifier) pairs, MACed under this device's key.
Bytes device_ids_record(const std::vector<std::pair<uint32_t, Bytes>>& ids);

// The factory credentials (blobs and certificates of TAK and VAK) as attestation parameters.
void add_factory_credentials(ParamSet& par);

}  // namespace kmtest
