// Factory keyboxes for the tests of command 18: XML as the provisioning server writes it, with
// the test PKI's keys in their traditional PEM forms (PKCS #1, RFC 5915) and PEM chains.
#pragma once

#include <string>
#include <vector>

#include "tests/support/km_test_util.h"

namespace kmtest {

struct KeyboxParts {
    std::string device_id = "TESTDEVICE0001";
    std::string rsa_key, ec_key;                   // PEM
    std::vector<std::string> rsa_chain, ec_chain;  // PEM certificates, leaf first
};

// The TAK keys of the test PKI with the first `rsa_certs` of {TAK RSA, root, VAK, VAK end entity}
// and the first `ec_certs` of {TAK EC, VAK, root, VAK end entity}.
KeyboxParts test_keybox_parts(size_t rsa_certs = 2, size_t ec_certs = 3);
// The DER certificates those chains hold, as `openssl x509 -outform DER` writes them.
std::vector<Bytes> test_rsa_chain_der(size_t certs);
std::vector<Bytes> test_ec_chain_der(size_t certs);
// The keys' DER (PKCS #1, RFC 5915), as `openssl pkey -traditional -outform DER` writes them.
Bytes test_rsa_key_der();
Bytes test_ec_key_der();

std::string keybox_xml(const KeyboxParts& parts);
// A text with every line feed turned into CR LF.
std::string with_crlf(const std::string& text);
// The traditional PEM of an RSA key of 4104 bits, above what the signature buffer holds (test
// data made with `openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4104 | openssl pkey -traditional`).
std::string rsa_4104_pem();

}  // namespace kmtest
