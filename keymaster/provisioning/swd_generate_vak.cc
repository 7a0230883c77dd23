// Command 17: the factory has the device make its own factory attestation key VAK (EC P-384)
// and takes home three things: the key sealed as an attestation-key blob, a validation token
// proving the blob holds a working key, and a signing request for the key, a signed TLV that
// leaves plain or sealed for ORMSEAL#PROV. No key material stays in the keymaster.
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>

#include "attestation/km_attest_cert.h"
#include "attestation/km_attest_keys.h"
#include "km_errors.h"
#include "provisioning/km_factory_peers.h"
#include "provisioning/km_validation_token.h"
#include "log/km_log.h"
#include "der/km_tlv.h"
#include "km_commands.h"
#include "tee/tz_secure_object.h"
#include "tee/tz_spu.h"

#ifndef KM_VAK_ATTACHMENT_SOURCE_UUID_BYTES
#error "KM_VAK_ATTACHMENT_SOURCE_UUID_BYTES comes from the build setting KEYMASTER_VAK_ATTACHMENT_SOURCE_UUID"
#endif

namespace {

constexpr uint32_t KM_TAG_VAK_VALIDATION_TOKEN = 0x900013FC;
constexpr uint8_t kAttachmentSource[KM_TA_UUID_SIZE] = {KM_VAK_ATTACHMENT_SOURCE_UUID_BYTES};

// Both containers of the signing request are built in buffers of this size.
constexpr size_t kCsrBufferSize = 2048;

// Tags of the signing request, as the provisioning server reads them.
enum csr_tag : uint8_t {
    kTagOuterRequest = 8,
    kTagFactoryData = 18,
    kTagFactoryExtra = 19,
    kTagSignature = 25,
    kTagPublicKey = 27,
    kTagFactoryKey = 28,
    kTagAttachment = 30,
};

struct vak_key {
    km_bytes priv;  // RFC 5915 ECPrivateKey DER
    km_bytes pub;   // SubjectPublicKeyInfo DER
};

void release(vak_key* key) {
    if (key->priv.data) OPENSSL_cleanse(key->priv.data, key->priv.len);
    free(key->priv.data);
    free(key->pub.data);
    *key = {};
}

// The private key (RFC 5915) and the public key (SubjectPublicKeyInfo), each measured first and
// then written into a buffer of exactly that size; the failure's message, or none.
const char* encode_vak(const EC_KEY* ec, EVP_PKEY* pkey, vak_key* out) {
    int priv_len = i2d_ECPrivateKey(ec, nullptr);
    if (priv_len <= 0) return "i2d_ECPrivateKey fail";
    out->priv.data = static_cast<uint8_t*>(malloc(static_cast<size_t>(priv_len)));
    if (!out->priv.data) return "private allocation fail";
    out->priv.len = static_cast<size_t>(priv_len);  // wiped as a whole on every path
    uint8_t* p = out->priv.data;
    if (i2d_ECPrivateKey(ec, &p) != priv_len) return "i2d_ECPrivateKey fail";
    int pub_len = i2d_PUBKEY(pkey, nullptr);
    if (pub_len <= 0) return "i2d_PUBKEY fail";
    out->pub.data = static_cast<uint8_t*>(malloc(static_cast<size_t>(pub_len)));
    if (!out->pub.data) return "public allocation fail";
    out->pub.len = static_cast<size_t>(pub_len);
    uint8_t* q = out->pub.data;
    if (i2d_PUBKEY(pkey, &q) != pub_len) return "i2d_PUBKEY fail";
    return nullptr;
}

int _generate_der_encoded_ec(vak_key* out) {
    EC_KEY* ec = EC_KEY_new_by_curve_name(NID_secp384r1);
    if (!ec) {
        KM_LOGE("%sEC_KEY_new_by_curve_name() failed");
        return -1;
    }
    if (EC_KEY_generate_key(ec) != 1) {
        KM_LOGE("%sEC_KEY_generate_key() failed");
        EC_KEY_free(ec);
        return -1;
    }
    EVP_PKEY* pkey = EVP_PKEY_new();
    if (!pkey) {
        KM_LOGE("%spkey new fail");
        EC_KEY_free(ec);
        return -1;
    }
    if (EVP_PKEY_assign_EC_KEY(pkey, ec) != 1) {
        KM_LOGE("%sEC to EVP fail");
        EC_KEY_free(ec);
        EVP_PKEY_free(pkey);
        return -1;
    }
    const char* failed = encode_vak(ec, pkey, out);
    if (failed) KM_LOGE("%s%s", failed);
    int r = failed ? -1 : 0;
    EVP_PKEY_free(pkey);  // and the EC key inside, whose private number is cleared
    if (r != 0) release(out);
    return r;
}

// The signing request: outer {8: inner, 25: signature of inner, [30: attachment]} with inner
// {18: bin0, 27: public key, 19: bin1, 28: key}. `out` receives the outer container.
int tlv_generate_csr(const KM_INDATA* in, const vak_key& key, km_bytes* out) {
    const km_asn1_string* fields[] = {in->bin0, in->bin1, in->key};
    for (const km_asn1_string* f : fields) {
        if (!f) {
            KM_LOGE("%skmTlvAdd() failed");
            return -1;
        }
    }
    uint8_t inner[kCsrBufferSize];
    kmTlvInit(inner, sizeof(inner));
    if (kmTlvAdd(inner, sizeof(inner), kTagFactoryData, in->bin0->data, static_cast<uint32_t>(in->bin0->length)) ||
        kmTlvAdd(inner, sizeof(inner), kTagPublicKey, key.pub.data, static_cast<uint32_t>(key.pub.len)) ||
        kmTlvAdd(inner, sizeof(inner), kTagFactoryExtra, in->bin1->data, static_cast<uint32_t>(in->bin1->length)) ||
        kmTlvAdd(inner, sizeof(inner), kTagFactoryKey, in->key->data, static_cast<uint32_t>(in->key->length))) {
        KM_LOGE("%skmTlvAdd() failed");
        return -1;
    }
    int inner_len = kmTlvLen(inner, sizeof(inner));
    if (inner_len < 0) {
        KM_LOGE("%sInsufficient buffer size while generating VAK CSR");
        return -1;
    }
    uint8_t digest[KM_SIGN_DIGEST_SIZE];
    uint8_t sig[KM_SIGN_MAX_SIGNATURE];
    memset(sig, 0, sizeof(sig));
    size_t sig_len = 0;
    if (sign_with_key_256(inner, static_cast<size_t>(inner_len), key.priv.data, key.priv.len, KM_SIGN_KEY_EC, true,
                          digest, sig, &sig_len) != 0) {
        KM_LOGE("%ssign_with_key_256() failed");
        return -1;
    }
    uint8_t* outer = static_cast<uint8_t*>(malloc(kCsrBufferSize));
    if (!outer) {
        KM_LOGE("%scsr data mem alloc failed");
        return -1;
    }
    kmTlvInit(outer, kCsrBufferSize);
    int r = 0;
    if (kmTlvAdd(outer, kCsrBufferSize, kTagOuterRequest, inner, static_cast<uint32_t>(inner_len)) ||
        kmTlvAdd(outer, kCsrBufferSize, kTagSignature, sig, static_cast<uint32_t>(sig_len))) {
        KM_LOGE("%skmTlvAdd() failed");
        r = -1;
    }
    if (r == 0 && km_get_ASN1_INTEGER_u32(in->long0) == 1) {
        // The attachment source's object: its content is attached unread.
        km_blob sealed = {in->bin2 ? in->bin2->data : nullptr, in->bin2 ? in->bin2->length : 0};
        km_blob creator = {kAttachmentSource, sizeof(kAttachmentSource)};
        km_bytes content = {nullptr, 0};
        int u = tz_unwrap_object(&sealed, &content, &creator);
        if (u != 0) {
            KM_LOGE("%stz_unwrap_object failed. %d", u);
            r = -1;
        } else if (kmTlvAdd(outer, kCsrBufferSize, kTagAttachment, content.data, static_cast<uint32_t>(content.len))) {
            KM_LOGE("%skmTlvAdd() failed");
            r = -1;
        }
        if (content.data) OPENSSL_cleanse(content.data, content.len);
        free(content.data);
    }
    int outer_len = r == 0 ? kmTlvLen(outer, kCsrBufferSize) : -1;
    if (r == 0 && outer_len < 0) {
        KM_LOGE("%sSize measurement of generated VAK CSR failed.");
        r = -1;
    }
    if (r != 0) {
        free(outer);
        return r;
    }
    *out = {outer, static_cast<size_t>(outer_len)};
    return 0;
}

// VAK, its blob and token into `par`, and the plain signing request into `csr`.
int keymaster_generate_vak(const KM_INDATA* in, km_stack* par, km_bytes* csr) {
    vak_key key = {};
    // No secure processor here: the hook answers -100 and the key is made in software.
    uint64_t spu_key = 0;
    (void)tz_spu_generate_key(nullptr, 0, &spu_key);
    if (_generate_der_encoded_ec(&key) != 0) {
        KM_LOGE("%sgenerate_der_encoded_ec() failed");
        return -1;
    }
    km_asn1_string* blob = nullptr;
    km_bytes token = {nullptr, 0};
    int r = -1;
    if (serialize_attestation_key_blob(&blob, key.priv.data, key.priv.len, 0) != 0 || !blob) {
        KM_LOGE("%sserialize_attestation_key_blob() failed");
    } else if (generate_validation_token(blob->data, blob->length, key.priv.data, key.priv.len, KM_SIGN_KEY_EC, true,
                                         &token) != 0) {
        KM_LOGE("%sgenerate_validation_token() failed");
    } else if (km_blob b = {blob->data, blob->length}; km_add_tag(par, KM_TAG_VAK_KEY_BLOB, &b, 0) != 1) {
        // Only the handler's closing line.
    } else if (km_blob t = {token.data, token.len}; km_add_tag(par, KM_TAG_VAK_VALIDATION_TOKEN, &t, 0) != 1) {
        // Likewise.
    } else if (tlv_generate_csr(in, key, csr) != 0) {
        KM_LOGE("%sswd_tlv_generate_csr() failed");
    } else {
        r = 0;
    }
    free(token.data);
    km_asn1_string_free(blob);
    release(&key);
    return r;
}

}  // namespace

const uint8_t* km_vak_attachment_source_uuid() { return kAttachmentSource; }

int32_t swd_generate_vak(const KM_INDATA* in, KM_OUTDATA* out) {
    if (!out->par && !(out->par = km_sk_new_null())) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    km_bytes csr = {nullptr, 0};
    if (keymaster_generate_vak(in, out->par, &csr) != 0) {
        KM_LOGE("%skeymaster_generate_vak error");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (km_get_ASN1_INTEGER_u32(in->int0) != 0) {
        km_blob plain = {csr.data, csr.len};
        km_blob prov = {KM_PROV_TA_UUID, sizeof(KM_PROV_TA_UUID)};
        km_bytes sealed = {nullptr, 0};
        int r = tz_wrap_object(&plain, &sealed, &prov);
        free(csr.data);
        if (r != 0) {
            KM_LOGE("%stz_wrap_object failed");
            return KM_ERROR_UNKNOWN_ERROR;
        }
        csr = sealed;
    }
    km_asn1_string* bin0 = km_set_ASN1_OCTET_STRING(csr.data, csr.len);
    free(csr.data);
    if (!bin0) return KM_ERROR_UNKNOWN_ERROR;
    km_asn1_string_free(out->bin0);
    out->bin0 = bin0;
    return 0;
}
