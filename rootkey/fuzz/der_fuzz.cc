// Arbitrary bytes through every reader of outside DER in the common library: the element
// header and object identifier readers, the four key parsers, and the KEY population that
// runs them on a SubjectPublicKeyInfo, a private key and an RSA key pair. Whatever a parser
// hands out must lie within the input.
#include "crypto/key.h"
#include "crypto/x509/asn1_keys.h"
#include "crypto/x509/asn1_reader.h"

#include <platform/log_capture.h>

#include <cstdint>
#include <cstdlib>

namespace {

const uint8_t* g_begin;
const uint8_t* g_end;

void check_within(const uint8_t* p, size_t length) {
    if (p == nullptr) return;
    if (p < g_begin || p > g_end || length > static_cast<size_t>(g_end - p)) abort();
}

void read_elements(const uint8_t* data, size_t size) {
    Asn1Header header;
    if (asn1ParseHeader(data, size, &header) == 0) {
        check_within(header.contents, header.length);
        // One level down, as the certificate and key readers walk.
        const uint8_t* next = header.contents;
        const uint8_t* end = header.contents + header.length;
        while (next < end && asn1ParseHeader(next, static_cast<size_t>(end - next), &header) == 0) {
            check_within(header.contents, header.length);
            if (header.length == 0 && header.contents == next) break;
            next = header.contents + header.length;
        }
    }
    Asn1Oid oid;
    const uint8_t* after = nullptr;
    if (asn1ParseOidElement(data, size, &oid, &after) == 0) {
        check_within(after, 0);
        char text[96];
        asn1OidToString(&oid, text, sizeof text);
    }
    if (asn1ParseOid(data, size, &oid) == 0 && oid.count > ASN1_OID_MAX_ARCS) abort();
    (void)asn1BitStringToInt(data, size);
}

void parse_keys(const uint8_t* data, size_t size) {
    const uint8_t *a = nullptr, *b = nullptr, *c = nullptr;
    size_t al = 0, bl = 0, cl = 0;
    if (rsa_public_key_parse(data, size, &a, &al, &b, &bl) == 0) {
        check_within(a, al);
        check_within(b, bl);
    }
    if (rsa_private_key_parse(data, size, &a, &al, &b, &bl, &c, &cl) == 0) {
        check_within(a, al);
        check_within(b, bl);
        check_within(c, cl);
    }
    if (ec_public_key_parse(data, size, &a, &al, &b, &bl) == 0) {
        check_within(a, al);
        check_within(b, bl);
    }
    if (ec_private_key_parse(data, size, &a, &al) == 0) check_within(a, al);
}

void populate(const uint8_t* data, size_t size) {
    for (uint32_t type : {KEY_TYPE_RSA, KEY_TYPE_EC}) {
        KEY* key = KEY_new(type);
        if (key == nullptr) abort();
        KEY_populate(key, data, size, nullptr, 0);
        KEY_populate(key, nullptr, 0, data, size);
        KEY_free(key);
    }
    KEY* pair = KEY_new(KEY_TYPE_RSA);
    if (pair == nullptr) abort();
    KEY_populateKeyPair(pair, data, size);
    KEY_free(pair);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::log::Capture quiet;
    g_begin = data;
    g_end = data + size;
    read_elements(data, size);
    parse_keys(data, size);
    populate(data, size);
    return 0;
}
