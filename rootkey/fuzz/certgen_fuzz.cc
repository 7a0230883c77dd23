// A service-key request's certificate attributes (element 17) through the attribute table and
// the certificate generator, under an RSA and an EC device root key: whatever the attributes
// hold, the generator either refuses them or writes a certificate that parses back whole.
//
// Input: one byte choosing the device root key's type (bit 0) and the service name, then the
// attributes' TLV container.
#include "common/service/service_name_table.h"
#include "crypto/key.h"
#include "crypto/x509/cert_attr_subst.h"
#include "crypto/x509/cert_generator.h"
#include "crypto/x509/x509_parser.h"

#include <muraven/device.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The DRK's subject as its certificate would hold it: C=NO, UID=DRK_V2:fuzz.
const uint8_t kSubjectName[] = {0x30, 0x27, 0x31, 0x0b, 0x30, 0x09, 0x06, 0x03, 0x55, 0x04, 0x06,
                                0x13, 0x02, 0x4e, 0x4f, 0x31, 0x18, 0x30, 0x16, 0x06, 0x0a, 0x09,
                                0x92, 0x26, 0x89, 0x93, 0xf2, 0x2c, 0x64, 0x01, 0x01, 0x0c, 0x08,
                                'D',  'R',  'K',  '_',  'V',  '2',  ':',  'f'};
const char kUid[] = "DRK_V2:f";
const uint8_t kKeyId[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

struct Drk {
    ParsedCert cert;
    KEY* key;
};

// A parsed DRK certificate as the generator reads it, without a certificate behind it.
Drk make_drk(uint32_t type, const uint32_t* algorithm, uint32_t arcs) {
    Drk drk{};
    drk.key = KEY_new(type);
    KeyGenParams params{1024, 65537};
    if (drk.key == nullptr || KEY_generate(drk.key, &params) != 0) abort();
    ParsedCert& c = drk.cert;
    c.subject.count = 2;
    c.subject.attributes[0] = X509NameAttribute{X509_ATTR_C, reinterpret_cast<const uint8_t*>("NO"), 2};
    c.subject.attributes[1] = X509NameAttribute{X509_ATTR_UID, reinterpret_cast<const uint8_t*>(kUid), 8};
    c.subjectName = X509ByteRef{kSubjectName, sizeof kSubjectName};
    c.extensionFlags = X509_EXT_SUBJECT_KEY_IDENTIFIER;
    c.subjectKeyIdentifier = X509LengthRef{sizeof kKeyId, kKeyId};
    c.notBefore = X509Time{2019, 1, 31, 12, 0, 0, nullptr, nullptr};
    std::memcpy(c.publicKeyAlgorithm.algorithm.arcs, algorithm, arcs * sizeof(uint32_t));
    c.publicKeyAlgorithm.algorithm.count = arcs;
    return drk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const uint32_t kRsaEncryption[] = {1, 2, 840, 113549, 1, 1, 1};
    static const uint32_t kEcPublicKey[] = {1, 2, 840, 10045, 2, 1};
    static Drk drks[2] = {(muraven::device::reset(), make_drk(KEY_TYPE_RSA, kRsaEncryption, 7)),
                          make_drk(KEY_TYPE_EC, kEcPublicKey, 6)};
    static KEY* subject = [] {
        KEY* key = KEY_new(KEY_TYPE_EC);
        KeyGenParams params{256, 0};
        if (key == nullptr || KEY_generate(key, &params) != 0) abort();
        return key;
    }();
    if (size < 1) return 0;
    platform::log::Capture quiet;
    const Drk& drk = drks[data[0] & 1];
    ServiceKeyInfo info{};
    std::memcpy(info.serviceName, serviceNameTable[(data[0] >> 1) % SERVICE_NAME_TABLE_ROWS].name,
                SERVICE_NAME_MAX_LENGTH);
    // The attributes are read in place, as from the request payload.
    std::vector<uint8_t> attributes(data + 1, data + size);
    parseAttrs(attributes.data(), attributes.size());
    getTlvExponent();
    std::vector<uint8_t> out(2048);
    size_t length = out.size();
    if (generateCertificate(out.data(), &length, &info, &drk.cert, subject, drk.key) == 0) {
        ParsedCert parsed;
        if (length > out.size() || x509v3ParseCertificate(out.data(), length, &parsed) != 0) abort();
    }
    clearAttrSubst();
    return 0;
}
