/*
 * Builds the byte and certificate inputs the tests need and takes TLV answers apart again. The TLV
 * side is pure memory work on one layout: a tag byte, a 16-bit length with its low byte first,
 * then the value. The certificate side works through files in the caller's ScratchDir and outside
 * commands: openssl for the authority's own certificate, a Python script for the ones it issues,
 * with the same test key unless a request names another.
 */
#include "skm_test_util.h"

#include <cstdio>

namespace rktest {

namespace {

// Only the quote and the backslash are escaped, so the text must hold no newline or other control
// character.
std::string json_text(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

const char kDrkUid[] = "DRK_V2:20190131120000:XYZ:QUJD-_x=:ZGVm";

// One element with tag 0x01 and value AA BB gives FE 05 00 01 02 00 AA BB: the outer length 5
// counts the element's header but not the container's own three bytes. Both lengths must fit in 16
// bits.
Bytes tlv_request(const std::vector<Element>& elements) {
    Bytes out{0xFE, 0, 0};
    for (const auto& [tag, value] : elements) {
        out.push_back(tag);
        out.push_back(static_cast<uint8_t>(value.size()));
        out.push_back(static_cast<uint8_t>(value.size() >> 8));
        out.insert(out.end(), value.begin(), value.end());
    }
    size_t length = out.size() - 3;
    out[1] = static_cast<uint8_t>(length);
    out[2] = static_cast<uint8_t>(length >> 8);
    return out;
}

std::vector<Element> tlv_entries(const Bytes& bytes, size_t offset) {
    std::vector<Element> entries;
    size_t at = offset;
    while (at + 3 <= bytes.size()) {
        // The shift binds tighter than the OR, so the length bytes 2C 01 read as 300.
        size_t length = bytes[at + 1] | static_cast<size_t>(bytes[at + 2]) << 8;
        if (at + 3 + length > bytes.size()) break;
        entries.emplace_back(bytes[at], Bytes(bytes.begin() + static_cast<long>(at + 3),
                                              bytes.begin() + static_cast<long>(at + 3 + length)));
        at += 3 + length;
    }
    return entries;
}

Bytes tlv_value(const std::vector<Element>& entries, uint8_t tag) {
    for (const auto& [t, value] : entries)
        if (t == tag) return value;
    return {};
}

NamePairs drk_subject(const std::string& uid, const std::string& dc) {
    return {{"C", "NO"}, {"L", "Oslo"}, {"UID", uid}, {"DC", dc}};
}

std::string authority_key() {
    return std::string(ROOTKEY_TEST_DATA) + "/test_ca_rsa.pem";
}

std::string make_authority_certificate(const ScratchDir& dir) {
    std::string path = dir.path("authority.pem");
    run("openssl req -x509 -new -key " + authority_key() +
        " -subj '/C=NO/L=Trondheim/OU=Vorlane Device Security/CN=Vorlane DRK Root CA' -days 9000 -out " +
        path);
    return path;
}

std::vector<Bytes> issue_drk_certificates(const ScratchDir& dir, const std::vector<DrkRequest>& requests) {
    std::string jobs;
    for (size_t i = 0; i < requests.size(); ++i) {
        const DrkRequest& r = requests[i];
        std::string n = std::to_string(i);
        dir.write("drk_spki" + n, r.spki);
        // A certificate left by an earlier call with the same folder would otherwise be read back
        // as the result of a request that failed.
        std::remove(dir.path("drk_cert" + n).c_str());
        std::string subject = "[";
        for (const auto& [attribute, value] : r.subject)
            subject += (subject.size() > 1 ? "," : "") + std::string("[") + json_text(attribute) + "," +
                       json_text(value) + "]";
        subject += "]";
        // Each request becomes one JSON object on its own line; ca_cert is left out when empty,
        // while an empty key is replaced by the authority's.
        jobs += "{\"spki\":" + json_text(dir.path("drk_spki" + n)) +
                ",\"out\":" + json_text(dir.path("drk_cert" + n)) +
                ",\"ca_key\":" + json_text(r.caKey.empty() ? authority_key() : r.caKey) +
                (r.caCert.empty() ? "" : ",\"ca_cert\":" + json_text(r.caCert)) + ",\"subject\":" + subject +
                ",\"not_before\":" + json_text(r.notBefore) + ",\"not_after\":" + json_text(r.notAfter) +
                ",\"profile\":" + json_text(r.profile) + "}\n";
    }
    dir.write("drk_jobs", text_bytes(jobs));
    run(std::string("python3 ") + ROOTKEY_DRK_AUTHORITY + " batch " + dir.path("drk_jobs"));
    std::vector<Bytes> certificates;
    for (size_t i = 0; i < requests.size(); ++i)
        certificates.push_back(dir.read("drk_cert" + std::to_string(i)));
    return certificates;
}

}  // namespace rktest
