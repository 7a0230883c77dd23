// Command 18: the factory keybox TAK (one RSA and one EC attestation key, each with its
// certificate chain) arrives sealed by ORMSEAL#PROV, or plain on the factory's own path. Each
// key leaves as an attestation-key blob with its validation token, each certificate as DER; the
// keymaster keeps nothing. Command 30 would install the StrongBox variant and is refused.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "attestation/km_attest_cert.h"
#include "attestation/km_attest_keys.h"
#include "km_errors.h"
#include "provisioning/km_factory_peers.h"
#include "provisioning/km_keybox_parser.h"
#include "provisioning/km_pem.h"
#include "provisioning/km_validation_token.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "tee/tz_secure_object.h"

namespace {

constexpr uint32_t KM_TAG_TAK_RSA_VALIDATION_TOKEN = 0x900013FA;
constexpr uint32_t KM_TAG_TAK_EC_VALIDATION_TOKEN = 0x900013FB;

// The tags each keybox index answers under.
struct tak_tags {
    uint32_t blob;
    uint32_t token;
    uint32_t first_cert;  // and the two behind it
    km_sign_key_kind kind;
};
constexpr tak_tags kTakTags[2] = {
    {KM_TAG_TAK_RSA_KEY_BLOB, KM_TAG_TAK_RSA_VALIDATION_TOKEN, KM_TAG_TAK_RSA_CERT, KM_SIGN_KEY_RSA},
    {KM_TAG_TAK_EC_KEY_BLOB, KM_TAG_TAK_EC_VALIDATION_TOKEN, KM_TAG_TAK_EC_CERT, KM_SIGN_KEY_EC},
};
// Certificates per chain that the response has tags for.
constexpr int32_t kMaxChain = 3;

int generate_tak_key_blob_set(const uint8_t* text, size_t len, km_stack* par, keybox_parser** parser) {
    if (len > UINT32_MAX || keybox_parser_init(parser, text, static_cast<uint32_t>(len)) != 1 ||
        keybox_parser_parse(*parser) != 1) {
        KM_LOGE("%sFailed to init/parce keybox");
        return -1;
    }
    for (int index : {KEYBOX_INDEX_RSA, KEYBOX_INDEX_EC}) {
        const tak_tags& tags = kTakTags[index];
        keybox_item* key = keybox_parser_get_private_key(*parser, index);
        if (!key || !key->data) {
            KM_LOGE("%skeybox_parser_get_private_key() failed");
            return -1;
        }
        size_t der_len = 0;
        if (!base64_decode(key->data, key->length, &der_len)) {
            KM_LOGE("%sbase64_decode() failed");
            return -1;
        }
        key->length = static_cast<uint32_t>(der_len);  // the record now holds the DER key
        km_asn1_string* blob = nullptr;
        if (serialize_attestation_key_blob(&blob, key->data, key->length, 0) != 0 || !blob) {
            KM_LOGE("%sserialize_attestation_key_blob() failed");
            return -1;
        }
        km_bytes token = {nullptr, 0};
        // The keybox path does not ask the secure processor.
        int r = generate_validation_token(blob->data, blob->length, key->data, key->length, tags.kind, false, &token);
        if (r != 0) {
            KM_LOGE("%sgenerate_validation_token() failed");
        } else {
            km_blob b = {blob->data, blob->length};
            km_blob t = {token.data, token.len};
            // A tag already present fails with only the handler's closing line.
            if (km_add_tag(par, tags.blob, &b, 0) != 1 || km_add_tag(par, tags.token, &t, 0) != 1) r = -1;
        }
        free(token.data);
        km_asn1_string_free(blob);
        if (r != 0) return -1;
    }
    return 0;
}

int add_certs_to_paramset(keybox_parser* parser, km_stack* par) {
    for (int index : {KEYBOX_INDEX_RSA, KEYBOX_INDEX_EC}) {
        int32_t count = 0;
        keybox_item* certs = keybox_parser_get_cert_chain(parser, index, &count);
        if (!certs || count < 1 || count > kMaxChain) {
            KM_LOGE("%skeybox_parser_get_cert_chain() failed");
            return -1;
        }
        for (int32_t i = 0; i < count; i++) {
            size_t der_len = 0;
            if (!base64_decode(certs[i].data, certs[i].length, &der_len)) {
                KM_LOGE("%sbase64_decode() failed");
                return -1;
            }
            certs[i].length = static_cast<uint32_t>(der_len);
            km_blob der = {certs[i].data, der_len};
            if (km_add_tag(par, kTakTags[index].first_cert + static_cast<uint32_t>(i), &der, 0) != 1) {
                KM_LOGE("%skm_add_tag() failed");
                return -1;
            }
        }
    }
    return 0;
}

}  // namespace

int32_t swd_install_tak(const KM_INDATA* in, KM_OUTDATA* out) {
    const km_asn1_string* bin0 = in->bin0;
    if (!bin0 || !bin0->data) return KM_ERROR_UNKNOWN_ERROR;
    km_bytes unwrapped = {nullptr, 0};
    const uint8_t* text = bin0->data;
    size_t len = bin0->length;
    // A plain keybox is the factory's own path, which takes the XML as it is.
    if (km_get_ASN1_INTEGER_u32(in->int0) != 0) {
        km_blob sealed = {bin0->data, bin0->length};
        km_blob prov = {KM_PROV_TA_UUID, sizeof(KM_PROV_TA_UUID)};
        int r = tz_unwrap_object(&sealed, &unwrapped, &prov);
        if (r != 0) {
            KM_LOGE("%stz_unwrap_object failed. %d", r);
            return r;
        }
        text = unwrapped.data;
        len = unwrapped.len;
    }
    int32_t result = 0;
    keybox_parser* parser = nullptr;
    if (!out->par && !(out->par = km_sk_new_null())) {
        result = KM_ERROR_UNKNOWN_ERROR;
    } else if (generate_tak_key_blob_set(text, len, out->par, &parser) != 0 ||
               add_certs_to_paramset(parser, out->par) != 0) {
        KM_LOGE("%sgenerate_tak_key_blob_set error");
        result = KM_ERROR_UNKNOWN_ERROR;
    }
    keybox_parser_free(parser);
    // The keybox text holds the private keys in the clear.
    if (unwrapped.data) OPENSSL_cleanse(unwrapped.data, unwrapped.len);
    free(unwrapped.data);
    return result;
}
