// Helpers of the service key manager's tests: request payloads, the entries of the records it
// answers, and DRK certificates from the test authority (tests/drk_authority.py) for the keys
// it makes.
#pragma once

#include "rk_test_util.h"

#include <string>
#include <utility>
#include <vector>

namespace rktest {

using Element = std::pair<uint8_t, Bytes>;
using NamePairs = std::vector<std::pair<std::string, std::string>>;

// A request payload: a TLV container of the elements in order.
Bytes tlv_request(const std::vector<Element>& elements);
// The entries of a TLV container (from offset 3) or of a record in entry form (offset 0), up to
// the end of the bytes; an entry that runs past the end ends the list.
std::vector<Element> tlv_entries(const Bytes& bytes, size_t offset);
// The first entry with the tag, or an empty value.
Bytes tlv_value(const std::vector<Element>& entries, uint8_t tag);

struct DrkRequest {
    Bytes spki;  // DER SubjectPublicKeyInfo of the key to certify
    NamePairs subject;
    std::string notBefore = "20190131120000";
    std::string notAfter = "20450131120000";
    std::string profile = "drk";  // or "no_ski"
    std::string caCert;           // the authority's certificate (PEM); empty: its name alone
    std::string caKey;            // the signing key (PEM); empty: the test authority's
};

// The profile's subject: C, L, UID and DC.
NamePairs drk_subject(const std::string& uid, const std::string& dc = "device-42");
// A second-generation UID that passes the profile check.
extern const char kDrkUid[];

// Issues every request with the RSA test authority in one run; an empty certificate for a
// request that failed.
std::vector<Bytes> issue_drk_certificates(const ScratchDir& dir, const std::vector<DrkRequest>& requests);
// The authority's private key and a self-signed certificate of it with the expected issuer
// name, made with the openssl command line into the folder.
std::string authority_key();
std::string make_authority_certificate(const ScratchDir& dir);

}  // namespace rktest
