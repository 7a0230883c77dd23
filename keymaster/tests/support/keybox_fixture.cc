/*
 * Turns files of the shared test PKI into keybox XML and into the DER values a test can compare
 * with it. Each piece comes from a shell command run on the PKI folder, so nothing is cached here
 * and each call runs its commands again. The PEM and DER chains are cut from the same two ordered
 * pools, so for equal counts entry i of one is the same certificate as entry i of the other.
 */
#include "tests/support/keybox_fixture.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/attest_fixture.h"

namespace kmtest {

namespace {

// Ends the whole process on a nonzero status, so callers use the output without checking for an
// error.
std::string run(const std::string& command) {
    Shell s = shell(command);
    if (s.status != 0) {
        fprintf(stderr, "keybox fixture: '%s' failed\n", command.c_str());
        abort();
    }
    return s.out;
}

std::string traditional(const std::string& key) { return run("openssl pkey -in " + pki_path(key) + " -traditional"); }

// The DER under a key's traditional PEM: the body between its BEGIN and END lines.
Bytes traditional_der(const std::string& key) {
    // The sed step drops the first and last lines, the PEM armour, leaving only base64 for the
    // decoder.
    std::string der = run("openssl pkey -in " + pki_path(key) + " -traditional | sed '1d;$d' | openssl base64 -d");
    return Bytes(der.begin(), der.end());
}

// A chain is a prefix of its pool, so order matters: two RSA certificates are tak_rsa_cert.pem,
// then root.pem.
const char* const kRsaPool[] = {"tak_rsa_cert.pem", "root.pem", "vak_cert.pem", "vak_ee_cert.pem"};
const char* const kEcPool[] = {"tak_ec_cert.pem", "vak_cert.pem", "root.pem", "vak_ee_cert.pem"};

std::vector<std::string> pem_chain(const char* const* pool, size_t certs) {
    std::vector<std::string> chain;
    // The pools hold four entries; asking for five gives four.
    for (size_t i = 0; i < certs && i < 4; i++) chain.push_back(run(std::string("cat ") + pki_path(pool[i])));
    return chain;
}

std::vector<Bytes> der_chain(const char* const* pool, size_t certs) {
    std::vector<Bytes> chain;
    for (size_t i = 0; i < certs && i < 4; i++) {
        std::string der = run("openssl x509 -in " + pki_path(pool[i]) + " -outform DER");
        chain.emplace_back(der.begin(), der.end());
    }
    return chain;
}

std::string key_element(const char* algorithm, const std::string& key, const std::vector<std::string>& chain) {
    // The count is taken from the chain itself, so an empty chain gives 0 and no Certificate
    // elements.
    std::string xml = "<Key algorithm=\"" + std::string(algorithm) + "\">\n<PrivateKey format=\"pem\">\n" + key +
                      "</PrivateKey>\n<CertificateChain>\n<NumberOfCertificates>" + std::to_string(chain.size()) +
                      "</NumberOfCertificates>\n";
    for (const std::string& cert : chain) xml += "<Certificate format=\"pem\">\n" + cert + "</Certificate>\n";
    return xml + "</CertificateChain>\n</Key>\n";
}

}  // namespace

KeyboxParts test_keybox_parts(size_t rsa_certs, size_t ec_certs) {
    KeyboxParts parts;
    parts.rsa_key = traditional("tak_rsa.key");
    parts.ec_key = traditional("tak_ec.key");
    parts.rsa_chain = pem_chain(kRsaPool, rsa_certs);
    parts.ec_chain = pem_chain(kEcPool, ec_certs);
    return parts;
}

std::vector<Bytes> test_rsa_chain_der(size_t certs) { return der_chain(kRsaPool, certs); }
std::vector<Bytes> test_ec_chain_der(size_t certs) { return der_chain(kEcPool, certs); }

Bytes test_rsa_key_der() { return traditional_der("tak_rsa.key"); }
Bytes test_ec_key_der() { return traditional_der("tak_ec.key"); }

std::string keybox_xml(const KeyboxParts& parts) {
    // ORMSEAL#PROV tells its current keybox key from the previous one by the text beginning
    // with "<Keybox": the server sends the element alone.
    return "<Keybox DeviceID=\"" + parts.device_id + "\">\n" + key_element("rsa", parts.rsa_key, parts.rsa_chain) +
           key_element("ecdsa", parts.ec_key, parts.ec_chain) + "</Keybox>\n";
}

std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A carriage return already present stays, so CR LF input becomes CR CR LF.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string rsa_4104_pem() { return run("cat " VENDOR_SOURCE_DIR "/keymaster/tests/data/rsa_4104_test_key.pem"); }

}  // namespace kmtest
