// Outside parameters of certificate requests (command 23): a key's parameter set and the
// request's, made from the input, run through the four extension builders, through the whole
// request on an opened key and through the handler itself. Values that are produced must read
// back as what they claim to be, and a request that is made must carry a valid self-signature.
//
// Input: one byte choosing the path, then entries of [selector][length][value]. The selector's
// top bit puts the entry into the request's set, bit 6 pushes it even where the set already
// holds the tag (the normal world may send a tag twice), and the rest picks the tag.
#include <muraven/device.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "attestation/km_cert_helpers.h"
#include "keygen/km_key_material.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "provisioning/km_cert_ext_values.h"
#include "provisioning/km_csr.h"
#include "log/km_log.h"
#include "km_commands.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTags[] = {
    KM_TAG_ALGORITHM,
    KM_TAG_PURPOSE,
    KM_TAG_VORLANE_KEY_USAGE,
    KM_TAG_VORLANE_EXTENDED_KEY_USAGE,
    KM_TAG_VORLANE_SUBJECT_ALT_NAME,
    KM_TAG_VORLANE_CERTIFICATE_SUBJECT,
    KM_TAG_VORLANE_CREATOR,
    KM_TAG_VORLANE_ADMINISTRATORS,
    KM_TAG_VORLANE_ACCESSORS,
    KM_TAG_VORLANE_ATTEST_ISSUER,
    KM_TAG_ATTESTATION_CHALLENGE,
    KM_TAG_ATTESTATION_ID_SERIAL,
    KM_TAG_ATTESTATION_ID_IMEI,
    KM_TAG_ATTESTATION_ID_DEVICE,
    KM_TAG_VORLANE_INTEGRITY_REQUIRED,
    KM_TAG_VORLANE_AUTHENTICATE_PACKAGE,
    KM_TAG_VORLANE_CSR_INTERNAL,
};
constexpr uint32_t kTypeBytes = 9, kTypeBool = 7;

// Adds one entry; numbers are read big-endian from at most four value bytes.
void add_entry(km_stack* set, uint32_t tag, const uint8_t* value, size_t len, bool again) {
    km_stack* one = again ? km_sk_new_null() : set;
    uint32_t type = tag >> 28;
    if (type == kTypeBytes) {
        km_blob b = {value, len};
        km_add_tag(one, tag, &b, 0);
    } else if (type == kTypeBool) {
        uint8_t yes = 1;
        km_add_tag(one, tag, &yes, 0);
    } else {
        uint32_t n = 0;
        for (size_t i = 0; i < len && i < 4; i++) n = (n << 8) | value[i];
        km_add_tag(one, tag, &n, 0);
    }
    if (again) {
        while (km_sk_num(one) > 0) km_sk_push(set, km_sk_delete(one, 0));
        km_sk_free(one);
    }
}

void parse_sets(const uint8_t* data, size_t size, km_stack* key, km_stack* request) {
    size_t at = 0;
    while (at + 2 <= size) {
        uint8_t selector = data[at];
        size_t len = data[at + 1];
        at += 2;
        if (len > size - at) len = size - at;
        uint32_t tag = kTags[(selector & 0x3F) % (sizeof(kTags) / sizeof(kTags[0]))];
        add_entry(selector & 0x80 ? request : key, tag, data + at, len, selector & 0x40);
        at += len;
    }
}

// The DER value must decode as one whole element of its kind.
template <typename T>
void check_value(const km_asn1_string* value, T* (*decode)(T**, const unsigned char**, long), void (*release)(T*)) {
    const unsigned char* p = value->data;
    T* back = decode(nullptr, &p, static_cast<long>(value->length));
    if (!back || p != value->data + value->length) abort();
    release(back);
}

void builders(const km_stack* key, const km_stack* request) {
    for (const km_cert_ext_row& row : km_cert_ext_table) {
        km_asn1_string* value = nullptr;
        int r = row.build(key, request, &value);
        if (r != 0 && value) abort();  // a failed builder leaves no value
        if (value) {
            if (row.build == km_build_ext_key_usage) check_value(value, d2i_EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free);
            if (row.build == km_build_subject_alt) check_value(value, d2i_GENERAL_NAMES, GENERAL_NAMES_free);
            if (row.build == km_build_key_usage) check_value(value, d2i_ASN1_BIT_STRING, ASN1_BIT_STRING_free);
            // The TEE-properties value holds PrintableStrings of arbitrary bytes: checked as DER only.
            if (row.build == km_build_tarq_properties) check_value(value, d2i_ASN1_TYPE, ASN1_TYPE_free);
        }
        km_asn1_string_free(value);
    }
}

// Private keys of both algorithms, made once.
Bytes own_key(int type) {
    EVP_PKEY* pkey = type == EVP_PKEY_EC ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048);
    km_asn1_string* der = km_private_key_to_der(pkey);
    Bytes out(der->data, der->data + der->length);
    km_asn1_string_free(der);
    EVP_PKEY_free(pkey);
    return out;
}

void request_on_opened_key(km_stack* key_par, const km_stack* request) {
    static const Bytes ec = own_key(EVP_PKEY_EC), rsa = own_key(EVP_PKEY_RSA);
    uint32_t algorithm = 0;
    km_get_tag(key_par, KM_TAG_ALGORITHM, 0, &algorithm);
    const Bytes& material = algorithm == KM_ALGORITHM_RSA ? rsa : ec;
    KM_KEY_BLOB* key = KM_KEY_BLOB_new();
    km_asn1_string_set(key->key, material.data(), material.size());
    km_param_set_free(key->par);
    key->par = key_par;
    X509_REQ* req = nullptr;
    if (form_csr(key, request, &req) == 0) {
        unsigned char* der = nullptr;
        int len = i2d_X509_REQ(req, &der);
        const unsigned char* p = der;
        X509_REQ* back = len > 0 ? d2i_X509_REQ(nullptr, &p, len) : nullptr;
        EVP_PKEY* pub = back ? X509_REQ_get0_pubkey(back) : nullptr;
        if (!pub || X509_REQ_verify(back, pub) != 1) abort();
        X509_REQ_free(back);
        OPENSSL_free(der);
        X509_REQ_free(req);
    }
    key->par = nullptr;  // stays with the caller
    KM_KEY_BLOB_free(key);
}

// The handler with the raw value as the key blob: the opening must refuse it.
void handler(const uint8_t* blob, size_t len, km_stack* request) {
    KM_INDATA* in = KM_INDATA_new();
    in->key = km_set_ASN1_OCTET_STRING(blob, len);
    in->par = request;
    KM_OUTDATA* out = KM_OUTDATA_new();
    if (swd_generate_csr(in, out) == 0) abort();
    in->par = nullptr;
    KM_OUTDATA_free(out);
    KM_INDATA_free(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool device = (muraven::device::reset(), true);
    (void)device;
    if (size == 0) return 0;
    platform::log::Capture quiet;
    km_stack* key = km_sk_new_null();
    km_stack* request = km_sk_new_null();
    parse_sets(data + 1, size - 1, key, request);
    switch (data[0] % 3) {
        case 0:
            builders(key, request);
            break;
        case 1:
            request_on_opened_key(key, request);
            break;
        default:
            handler(data + 1, size - 1, request);
            break;
    }
    km_param_set_free(request);
    km_param_set_free(key);
    km_log_lines_free();
    return 0;
}
