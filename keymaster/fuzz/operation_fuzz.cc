// Drives the engines and the auth-token checks with arbitrary client data. The first byte
// chooses the scenario, the second the size of the update pieces; the rest is the data (for
// the token scenario, the token itself).
#include <muraven/device.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_request.h"
#include "auth/km_user_auth.h"
#include "fuzz/fuzz_operation.h"
#include "operations/km_operation.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "tee/km_authtoken_devlock.h"

namespace {

// One key and one way to use it. make_key reads the algorithm and key_len (in bytes), begin_params
// the algorithm, mode and padding, and run_operation passes the purpose on.
struct Scenario {
    uint32_t algorithm;
    uint32_t purpose;
    uint32_t mode;
    uint32_t padding;
    size_t key_len;
};

// The HMAC row leaves mode and padding at 0 because begin_params returns before it reads them. A
// new row needs no other change: the entry point derives its modulus from the array size.
const Scenario kScenarios[] = {
    {KM_ALGORITHM_AES, KM_PURPOSE_DECRYPT, KM_MODE_GCM, KM_PAD_NONE, 16},
    {KM_ALGORITHM_AES, KM_PURPOSE_DECRYPT, KM_MODE_CBC, KM_PAD_PKCS7, 32},
    {KM_ALGORITHM_TRIPLE_DES, KM_PURPOSE_DECRYPT, KM_MODE_ECB, KM_PAD_PKCS7, 24},
    {KM_ALGORITHM_HMAC, KM_PURPOSE_VERIFY, 0, 0, 32},
};

KM_KEY_BLOB* make_key(const Scenario& s) {
    KM_KEY_BLOB* key = KM_KEY_BLOB_new();
    std::vector<uint8_t> bytes(s.key_len, 0x5C);
    km_asn1_string_set(key->key, bytes.data(), bytes.size());
    add_u32(key->par, KM_TAG_ALGORITHM, s.algorithm);
    // 96 bits stays below the 128-bit MAC_LENGTH that begin_params asks for.
    add_u32(key->par, KM_TAG_MIN_MAC_LENGTH, 96);
    add_u32(key->par, KM_TAG_DIGEST, KM_DIGEST_SHA_2_256);
    uint8_t yes = 1;
    km_add_tag(key->par, KM_TAG_CALLER_NONCE, &yes, 0);
    return key;
}

// The caller owns the set and frees it with km_param_set_free. HMAC gets an empty one.
km_stack* begin_params(const Scenario& s) {
    km_stack* set = km_sk_new_null();
    if (s.algorithm == KM_ALGORITHM_HMAC) return set;
    add_u32(set, KM_TAG_BLOCK_MODE, s.mode);
    add_u32(set, KM_TAG_PADDING, s.padding);
    add_u32(set, KM_TAG_MAC_LENGTH, 128);
    uint8_t nonce[16] = {1, 2, 3};
    // GCM takes a 12-byte nonce, CBC the full 16-byte AES block; ECB has no nonce, so the tag is
    // left out.
    km_blob value = {nonce, s.mode == KM_MODE_GCM ? 12u : 16u};
    if (s.mode != KM_MODE_ECB) km_add_tag(set, KM_TAG_NONCE, &value, 0);
    return set;
}

void run_operation(const Scenario& s, size_t piece, const uint8_t* data, size_t size) {
    KM_KEY_BLOB* key = make_key(s);
    km_stack* par = begin_params(s);
    with_operation(key, par, s.algorithm, s.purpose, [&](uint64_t handle, KM_OPERATION_ARGS* args) {
        size_t at = 0;
        int r = 0;
        // The additional data is the first piece of the same bytes that are then fed as
        // ciphertext.
        if (s.mode == KM_MODE_GCM && size > 0) {
            args->aad = data;
            args->aad_len = static_cast<uint32_t>(size < piece ? size : piece);
        }
        // Feeds the data piece by piece until an update fails. With 100 bytes and a piece of 64,
        // the updates get 64 and then 36 bytes.
        while (r == 0 && at < size) {
            size_t n = size - at < piece ? size - at : piece;
            // args holds one input string at a time, so the old one is freed before it is
            // replaced.
            km_asn1_string_free(args->in);
            args->in = km_set_ASN1_OCTET_STRING(data + at, n);
            r = km_operation_update(handle, args);
            // The additional data goes in with the first update and must not be sent again with
            // later ones.
            args->aad = nullptr;
            at += n;
        }
        if (r == 0) {
            // Up to 32 bytes from the start of the data serve as the signature; 32 is the length
            // of an HMAC-SHA-256 value.
            args->signature = km_set_ASN1_OCTET_STRING(data, size < 32 ? size : 32);
            km_operation_finish(handle, args);
        }
    });
    km_param_set_free(par);
    KM_KEY_BLOB_free(key);
}

void check_token(const uint8_t* data, size_t size) {
    KM_KEY_OBJECT* object = KM_KEY_OBJECT_new();
    uint64_t sid = 0x1122334455667788;
    km_add_tag(object->par, KM_TAG_USER_SECURE_ID, &sid, 0);
    add_u32(object->par, KM_TAG_USER_AUTH_TYPE, 3);
    add_u32(object->par, KM_TAG_AUTH_TIMEOUT, 30);
    km_asn1_string* token = km_set_ASN1_OCTET_STRING(data, size);
    // The results are ignored, since what counts is that arbitrary bytes are handled. An empty
    // token has no first byte to pass, hence the 0.
    km_authtoken_matches(token, object, size > 0 ? data[0] : 0, true, true);
    km_verify_authtoken_devlock(data, size, 1000, 1);
    km_asn1_string_free(token);
    KM_KEY_OBJECT_free(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A static initialiser, so the device is reset and given its fixed gatekeeper key once per
    // process and not for each input.
    static const bool device = [] {
        muraven::device::reset();
        std::vector<uint8_t> key(32, 0x3C);
        muraven::device::set_gatekeeper_key(key);
        return true;
    }();
    (void)device;
    if (size < 2) return 0;
    platform::log::Capture quiet;
    fuzz_request_end end_of_input;
    // Four table rows plus the token check give five choices: a first byte of 7 selects row 2, a 9
    // gives 4, which is the token check.
    size_t scenario = data[0] % (sizeof(kScenarios) / sizeof(kScenarios[0]) + 1);
    // The range is 1 to 64. A piece of 0 would keep the update loop in run_operation from
    // advancing.
    size_t piece = data[1] % 64 + 1;
    if (scenario == sizeof(kScenarios) / sizeof(kScenarios[0])) {
        check_token(data + 2, size - 2);
    } else {
        run_operation(kScenarios[scenario], piece, data + 2, size - 2);
    }
    return 0;
}
