// Certificates for the parser and profile tests, made with the openssl command line from the
// committed test authority keys, and a small DER tree for the byte edits that the command line
// cannot make (each edit re-encodes every length around it).
#pragma once

#include "rk_test_util.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace rktest {

// One DER element: a constructed element keeps its children, a primitive one its contents.
struct DerNode {
    uint8_t tag = 0;
    Bytes contents;
    std::vector<DerNode> children;

    bool constructed() const { return (tag & 0x20) != 0; }
    DerNode& at(std::initializer_list<size_t> path);
};
DerNode der_parse(const Bytes& der);
Bytes der_encode(const DerNode& node);
DerNode der_primitive(uint8_t tag, const Bytes& contents);
DerNode der_constructed(uint8_t tag, std::vector<DerNode> children);

// The test authority: its keys (tests/data) and certificates naming it as the profile expects.
std::string test_data(const std::string& name);

class CertFactory {
public:
    CertFactory();
    // A DRK certificate from `openssl ca` with fixed dates, signed by the RSA authority whose
    // certificate is `caCert` (a file of the scratch folder), with the extension section `ext`
    // of the factory's configuration.
    Bytes drk(const std::string& subject, const std::string& ext = "drk_ext", const std::string& caCert = "ca.pem");
    // A plain certificate: `openssl x509 -req` of a new request for `keyFile`, signed by
    // `caKey` with `caCert`; extensions from the section `ext` ("" for a v1 certificate).
    Bytes issue(const std::string& keyFile, const std::string& subject, const std::string& caCert,
                const std::string& caKey, const std::string& ext);
    // Signs the certificate's TBS again with SHA-256 and the key file, after a byte edit.
    Bytes resign(DerNode cert, const std::string& keyFile);
    std::string path(const std::string& name) const { return dir_.path(name); }
    const ScratchDir& dir() const { return dir_; }

private:
    ScratchDir dir_;
    int serial_ = 0;
};

}  // namespace rktest
