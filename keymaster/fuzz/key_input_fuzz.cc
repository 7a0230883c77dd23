// Feeds client key material and key-agreement input to the key store: imported keys of every
// type and format, wrapped keys' authorization lists, sharing parameters, and peer public keys.
// The first byte chooses the scenario, the second its variant; the rest is the input.
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_operation.h"
#include "keygen/km_key_import.h"
#include "keygen/km_key_material.h"
#include "keys/km_shared_hmac.h"
#include "operations/km_operation.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"
#include "km_commands.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct ImportKind {
    uint32_t algorithm;
    uint32_t curve;  // 0xFF for none
    uint32_t purpose;
};
// The variant byte indexes this table modulo its size, so adding or moving a row changes what
// existing inputs mean. EC is listed without a curve and with curve 4, the latter once for signing
// and once for agreement.
const ImportKind kImports[] = {
    {KM_ALGORITHM_AES, 0xFF, KM_PURPOSE_ENCRYPT}, {KM_ALGORITHM_TRIPLE_DES, 0xFF, KM_PURPOSE_DECRYPT},
    {KM_ALGORITHM_HMAC, 0xFF, KM_PURPOSE_SIGN},   {KM_ALGORITHM_RSA, 0xFF, KM_PURPOSE_SIGN},
    {KM_ALGORITHM_EC, 0xFF, KM_PURPOSE_SIGN},     {KM_ALGORITHM_EC, 4, KM_PURPOSE_SIGN},
    {KM_ALGORITHM_EC, 4, KM_PURPOSE_AGREE_KEY},
};

// The variant gives the row by its remainder modulo 7 and the format by (variant / 8) % 4. Variant
// 29 takes row 1, triple DES, and format 3. The byte's range is wide enough to reach all 28 pairs.
void import_key(uint8_t variant, const uint8_t* data, size_t size) {
    const ImportKind& kind = kImports[variant % (sizeof(kImports) / sizeof(kImports[0]))];
    km_stack* set = km_sk_new_null();
    add_u32(set, KM_TAG_ALGORITHM, kind.algorithm);
    add_u32(set, KM_TAG_PURPOSE, kind.purpose);
    add_u32(set, KM_TAG_DIGEST, KM_DIGEST_SHA_2_256);
    add_u32(set, KM_TAG_MIN_MAC_LENGTH, 128);
    if (kind.curve != 0xFF) add_u32(set, KM_TAG_EC_CURVE, kind.curve);
    uint32_t format = (variant / 8) % 4;
    // A string on the stack that views the fuzzer's bytes: neither it nor its data may be freed.
    // Fields not listed here are zero.
    km_asn1_string key = {KM_V_OCTET_STRING, const_cast<uint8_t*>(data), size};
    km_asn1_string* material = nullptr;
    km_import_key_material(set, format, &key, &material);
    // The test is on the pointer, not on the import's result, so material left by a failed import
    // is wiped and freed too.
    if (material) km_asn1_string_cleanse(material);
    km_asn1_string_free(material);
    km_param_set_free(set);
}

void auth_list(const uint8_t* data, size_t size) {
    KM_AUTH_LIST* list = d2i_KM_AUTH_LIST(data, size);
    if (!list) return;
    km_param_set_free(auth_list_to_param_set(list));
    KM_AUTH_LIST_free(list);
}

void sharing(uint8_t variant, const uint8_t* data, size_t size) {
    km_shared_hmac_reset_for_testing();
    KM_INDATA* params = KM_INDATA_new();
    KM_OUTDATA* own = KM_OUTDATA_new();
    swd_get_shared_secret_parameter(params, own);
    KM_INDATA* in = KM_INDATA_new();
    // The split lies between 0 and size, so size - split cannot wrap. Variant 26 with 9 bytes
    // gives 26 % 10 = 6: six bytes for bin0 and three for bin1. Only even variants use it.
    size_t split = size ? variant % (size + 1) : 0;
    // Odd variants put the device's own two values, joined, into bin0 and the whole input into
    // bin1, so the computation meets its own parameters next to arbitrary ones.
    if (variant & 1) {
        Bytes mine(own->bin0->data, own->bin0->data + own->bin0->length);
        mine.insert(mine.end(), own->bin1->data, own->bin1->data + own->bin1->length);
        in->bin0 = km_set_ASN1_OCTET_STRING(mine.data(), mine.size());
        in->bin1 = km_set_ASN1_OCTET_STRING(data, size);
    } else {
        in->bin0 = km_set_ASN1_OCTET_STRING(data, split);
        in->bin1 = km_set_ASN1_OCTET_STRING(data + split, size - split);
    }
    KM_OUTDATA* out = KM_OUTDATA_new();
    swd_compute_shared_hmac(in, out);
    KM_OUTDATA_free(out);
    KM_INDATA_free(in);
    KM_OUTDATA_free(own);
    KM_INDATA_free(params);
}

// Own keys for agreement, made once.
Bytes own_key(int type) {
    // Any type other than EC yields an X25519 key. The DER is copied into the vector, so both
    // OpenSSL key and string can be freed before returning.
    EVP_PKEY* pkey = type == EVP_PKEY_EC ? EVP_EC_gen("P-256") : EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    km_asn1_string* der = km_private_key_to_der(pkey);
    Bytes out(der->data, der->data + der->length);
    km_asn1_string_free(der);
    EVP_PKEY_free(pkey);
    return out;
}

void agree(uint8_t variant, const uint8_t* data, size_t size) {
    // Both keys are generated on the first call and then reused for the life of the process.
    static const Bytes p256 = own_key(EVP_PKEY_EC), x25519 = own_key(EVP_PKEY_X25519);
    bool nist = variant & 1;
    KM_KEY_BLOB* key = KM_KEY_BLOB_new();
    const Bytes& bytes = nist ? p256 : x25519;
    km_asn1_string_set(key->key, bytes.data(), bytes.size());
    add_u32(key->par, KM_TAG_ALGORITHM, KM_ALGORITHM_EC);
    add_u32(key->par, KM_TAG_EC_CURVE, nist ? 1 : 4);
    add_u32(key->par, KM_TAG_PURPOSE, KM_PURPOSE_AGREE_KEY);
    km_stack* par = km_sk_new_null();
    // The step runs only if creating and beginning the operation both succeed. The key and the
    // empty begin parameters stay owned here and are freed after the call.
    with_operation(key, par, KM_ALGORITHM_EC, KM_PURPOSE_AGREE_KEY, [&](uint64_t handle, KM_OPERATION_ARGS* args) {
        args->in = km_set_ASN1_OCTET_STRING(data, size);
        // The whole input goes in as one finishing call, with no update before it.
        args->is_finish = 1;
        km_operation_finish(handle, args);
    });
    km_param_set_free(par);
    KM_KEY_BLOB_free(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool device = [] {
        muraven::device::reset();
        return true;
    }();
    (void)device;
    // Two control bytes are needed, or size - 2 would wrap; exactly two bytes run a scenario on
    // empty input.
    if (size < 2) return 0;
    platform::log::Capture quiet;
    const uint8_t* rest = data + 2;
    size_t len = size - 2;
    switch (data[0] % 4) {
        case 0: import_key(data[1], rest, len); break;
        case 1: auth_list(rest, len); break;
        case 2: sharing(data[1], rest, len); break;
        default: agree(data[1], rest, len); break;
    }
    km_log_lines_free();
    return 0;
}
