// Command 39, the version-1 certificate request. The keys' MAC is made with a fresh MAC key
// that only the EEK holder can read: the key travels signed by the device key inside
// ProtectedData, encrypted under a session key agreed with the EEK. Every secret of a request
// (MAC key, device private key, ephemeral X25519 key, session key, the plaintext) lives only
// in this call and is wiped before it returns.
#include <halvex/curve25519.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

#include "km_errors.h"
#include "params/km_params.h"
#include "provisioning/km_rkp_bcc.h"
#include "provisioning/km_rkp_csr.h"
#include "provisioning/km_rkp_pubkeys.h"
#include "provisioning/km_rkp_request.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"
#include "km_commands.h"

namespace {

// Must stay 32, the key size ephemeral_mac_function takes.
constexpr size_t kMacKeySize = 32;
// 96 bits, the standard nonce length for AES-GCM.
constexpr size_t kNonceSize = 12;
// {1: -25}: ECDH-ES + HKDF-256.
constexpr uint8_t kRecipientProtected[] = {0xA1, 0x01, 0x38, 0x18};

// What one request holds in secret; wiped as a whole when the request is built or refused.
struct csr_secrets {
    // Tags the public keys first, then becomes the payload of the signed MAC key, so the server
    // can check that tag once it has decrypted ProtectedData.
    uint8_t mac_key[kMacKeySize];
    uint8_t bcc_key[KM_BCC_PRIVATE_KEY_SIZE];
    uint8_t ephemeral_private[X25519_PRIVATE_KEY_LEN];
    uint8_t session_key[vcbor::kAesGcmKeySize];
    vcbor::Bytes payload;  // the encoded ProtectedDataPayload, the MAC key inside it
};

// Uses OPENSSL_cleanse because a compiler may drop a plain memset of memory that is not read
// again. A new secret field in the struct needs its own line here.
void wipe(csr_secrets* s) {
    OPENSSL_cleanse(s->mac_key, sizeof s->mac_key);
    OPENSSL_cleanse(s->bcc_key, sizeof s->bcc_key);
    OPENSSL_cleanse(s->ephemeral_private, sizeof s->ephemeral_private);
    OPENSSL_cleanse(s->session_key, sizeof s->session_key);
    vcbor::Wipe(s->payload);
}

// Wipes a byte string item in place: libcbor releases its bytes without clearing them.
void wipe_bstr(const cbor_item_t* item) {
    // An indefinite-length string keeps a list of chunks instead of one run of bytes, so its
    // handle must not be overwritten as if it were data.
    if (item && cbor_isa_bytestring(item) && cbor_bytestring_is_definite(item) && cbor_bytestring_handle(item)) {
        OPENSSL_cleanse(cbor_bytestring_handle(item), cbor_bytestring_length(item));
    }
}

// A new buffer holding the bytes; false when there are none or no memory.
bool to_buffer(const uint8_t* data, size_t len, km_rkp_buffer* out) {
    // Zero length counts as failure on purpose: vcbor::Encode gives an empty result when it fails,
    // so callers can pass its output straight in and check only this return value.
    uint8_t* copy = len ? static_cast<uint8_t*>(OPENSSL_malloc(len)) : nullptr;
    if (!copy) return false;
    memcpy(copy, data, len);
    *out = {copy, static_cast<uint32_t>(len)};
    return true;
}

// Resetting the pointer makes a second call harmless. That happens on failure, when gen_rkp_csr
// releases the outputs and swd_generate_rkp_csr then releases the same buffers again.
void release(km_rkp_buffer* buffer) {
    OPENSSL_free(buffer->data);
    *buffer = {nullptr, 0};
}

// [SignedMacKey, BCC] and, for a production request with keys, the factory-key certificate
// map; encoded into s->payload. The error text on failure.
bool BuildProtectedDataPayload(km_stack* par, bool test_mode, uint64_t key_count, const vcbor::Bytes& aad,
                               csr_secrets* s, std::string* error) {
    vcbor::Item bcc;
    // Has to come first: it fills `s->bcc_key`, which signs the MAC key below and is certified by
    // the factory-key chain.
    int32_t status = GenerateBcc(test_mode, s->bcc_key, &bcc);
    if (status != 0) {
        KM_LOGE("%sGenerateBcc failed. ret: %d", status);
        *error = "GenerateBcc failed";
        return false;
    }
    // The MAC key is the signed payload, while `aad` is covered by the signature without being
    // stored. A signature made for one challenge, device information or key set therefore does not
    // verify with another.
    vcbor::Item signed_mac_key =
        vcbor::constructCoseSign1(vcbor::ByteView(s->bcc_key, sizeof s->bcc_key),
                                  vcbor::ByteView(s->mac_key, sizeof s->mac_key), aad, error);
    if (!signed_mac_key) return false;
    vcbor::ArrayBuilder payload;
    payload.add(signed_mac_key).add(bcc);
    // A test request, or a production one with no keys, gets the two-element array; a production
    // request with two keys gets three elements.
    if (!test_mode && key_count > 0) {
        vcbor::Item certs;
        status = CreateVakCertChain(par, s->bcc_key, &certs);
        if (status != 0) {
            KM_LOGE("%sCreateVakCertChain failed. ret: %d", status);
            *error = "CreateVakCertChain failed";
            // A COSE_Sign1 is [protected, unprotected, payload, signature], so index 2 is the MAC
            // key in plain form.
            wipe_bstr(vcbor::ArrayAt(signed_mac_key.get(), 2));
            return false;
        }
        payload.add(certs);
    }
    s->payload = vcbor::Encode(payload.finish());
    // Wiped only after encoding, since the array may share this item and would otherwise be
    // encoded with a zeroed key. It comes before the empty check so that a failed encoding is
    // covered too.
    wipe_bstr(vcbor::ArrayAt(signed_mac_key.get(), 2));
    if (s->payload.empty()) {
        *error = "Out of memory";
        return false;
    }
    return true;
}

// [h'A1013818', {4: kid, -1: {1: 1, -1: 4, -2: ephemeral public key}}, null], in an array.
vcbor::Item recipients(const km_rkp_eek& eek, const uint8_t ephemeral_public[X25519_PUBLIC_VALUE_LEN]) {
    vcbor::Item ephemeral_key = vcbor::MapBuilder()
                                    .add(vcbor::kCoseKeyKty, vcbor::Int(vcbor::kCoseKtyOkp))
                                    .add(vcbor::kCoseKeyCrv, vcbor::Int(vcbor::kCoseCrvX25519))
                                    .add(vcbor::kCoseKeyX, vcbor::Bstr(ephemeral_public, X25519_PUBLIC_VALUE_LEN))
                                    .finish_canonical();
    vcbor::Item unprotected = vcbor::MapBuilder()
                                  .add(vcbor::kCoseHeaderKid, vcbor::Bstr(eek.kid))
                                  .add(vcbor::kCoseHeaderEphemeralKey, ephemeral_key)
                                  .finish_canonical();
    // The last element is null because the session key is agreed directly: no wrapped key travels
    // with the message. The outer array is the recipient list, here with one entry.
    return vcbor::Array({vcbor::Array({vcbor::Bstr(kRecipientProtected, sizeof kRecipientProtected), unprotected,
                                       vcbor::Null()})});
}

// Steps 2 to 14 of the builder; the caller wipes `s` and, on failure, the outputs.
int32_t build_rkp_csr(km_stack* par, bool test_mode, uint64_t key_count, const km_rkp_keys_to_sign* keys,
                      const km_rkp_bytes* eek_chain, const km_rkp_bytes* challenge, const km_device_info* info,
                      km_rkp_buffer* device_info, km_rkp_buffer* protected_data, km_rkp_buffer* keys_to_sign_mac,
                      csr_secrets* s) {
    // Runs before any secret is made, so a request with unacceptable keys is refused early with
    // its own status code. The MAC function depends on the mode, so the tags are checked under
    // that mode's key.
    km_rkp_pubkeys pubkeys = validateAndExtractPubkeys(test_mode, static_cast<uint32_t>(key_count), keys->keys,
                                                       km_rkp_mac_function(test_mode));
    if (pubkeys.status != KM_RKP_STATUS_OK) {
        KM_LOGE("%sFailed to validate and extract the public keys for the CSR. ret: %d", pubkeys.status);
        return pubkeys.status;
    }
    if (RAND_bytes(s->mac_key, sizeof s->mac_key) != 1) {
        KM_LOGE("%sMaking ep mackey failed");
        return KM_RKP_STATUS_FAILED;
    }

    // Covers the case where encoding the keys gave nothing: TagCoseMac0 is then not called and the
    // log still has a reason to print.
    std::string error = "Out of memory";
    uint8_t keys_mac[vcbor::kMacTagSize];
    vcbor::Bytes encoded_keys = vcbor::Encode(pubkeys.keys);
    if (encoded_keys.empty() ||
        !vcbor::TagCoseMac0(ephemeral_mac_function(s->mac_key), {}, encoded_keys, keys_mac, &error)) {
        KM_LOGE("%sFailed to generate COSE_Mac0 over the public keys to sign. err_msg: %s", error.c_str());
        return KM_RKP_STATUS_FAILED;
    }
    // The output gets a copy; the local tag is still needed for the signed additional data below.
    if (!to_buffer(keys_mac, sizeof keys_mac, keys_to_sign_mac)) {
        KM_LOGE("%spubKeysToSignMac: arr_hmac2blob failed");
        return KM_RKP_STATUS_FAILED;
    }

    // One map serves two uses: encoded alone for the response, and nested in the additional data
    // that the MAC key's signature covers. Both must describe the same device information, or the
    // server cannot rebuild what was signed.
    vcbor::Item device_info_map = BuildDeviceInfoMap(*info);
    vcbor::Bytes encoded_info = vcbor::Encode(device_info_map);
    if (!to_buffer(encoded_info.data(), encoded_info.size(), device_info)) {
        KM_LOGE("%sdevice_info: vec2blob failed");
        return KM_RKP_STATUS_FAILED;
    }

    // The order [challenge, DeviceInfo, MAC of the keys] is part of what is signed; a verifier has
    // to rebuild exactly this array.
    vcbor::Bytes aad = vcbor::Encode(vcbor::Array(
        {vcbor::Bstr(challenge->data, challenge->len), device_info_map, vcbor::Bstr(keys_mac, sizeof keys_mac)}));
    if (aad.empty() || !BuildProtectedDataPayload(par, test_mode, key_count, aad, s, &error)) {
        KM_LOGE("%sFailed to construct ProtectedData: %s", error.c_str());
        return KM_RKP_STATUS_FAILED;
    }

    uint8_t ephemeral_public[X25519_PUBLIC_VALUE_LEN];
    // A new pair for each request, so the session key differs between requests even with the same
    // EEK. The public half travels in the recipient structure.
    X25519_keypair(ephemeral_public, s->ephemeral_private);

    km_rkp_eek eek = {};
    // By now the device information and the MAC are already in their output buffers. A bad chain
    // returns 1 or 5 from here, and gen_rkp_csr releases them.
    int32_t status = validateAndExtractEekPubAndId(test_mode, eek_chain, &eek);
    if (status != KM_RKP_STATUS_OK) {
        KM_LOGE("%sFailed to validate and extract the endpoint encryption key. ret: %d", status);
        return status;
    }

    // The sender's (our ephemeral) public key goes into PartyUInfo of the KDF context.
    if (!vcbor::x25519_HKDF_DeriveKey(vcbor::ByteView(ephemeral_public, sizeof ephemeral_public),
                                      vcbor::ByteView(s->ephemeral_private, sizeof s->ephemeral_private),
                                      vcbor::ByteView(eek.pub, sizeof eek.pub), true, s->session_key, &error)) {
        KM_LOGE("%sFailed to derive the session key.");
        return KM_RKP_STATUS_FAILED;
    }
    // Not a secret, so it is kept outside csr_secrets. A GCM nonce must not repeat under one key;
    // here both the nonce and the session key are new for each request.
    uint8_t nonce[kNonceSize];
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
        KM_LOGE("%sFailed to generate a random nonce.");
        return KM_ERROR_UNKNOWN_ERROR;
    }

    // Set again because earlier calls were handed this string; if the recipient list cannot be
    // built, constructCoseEncrypt is skipped and this is the text logged.
    error = "Out of memory";
    vcbor::Item recipient_list = recipients(eek, ephemeral_public);
    vcbor::Item encrypt;
    if (recipient_list) {
        encrypt = vcbor::constructCoseEncrypt(vcbor::ByteView(s->session_key, sizeof s->session_key),
                                              vcbor::ByteView(nonce, sizeof nonce), s->payload, {}, recipient_list,
                                              &error);
    }
    if (!encrypt) {
        KM_LOGE("%sFailed to construct a COSE_Encrypt ProtectedData structure. err: %s", error.c_str());
        return KM_RKP_STATUS_FAILED;
    }
    vcbor::Bytes encoded = vcbor::Encode(encrypt);
    if (!to_buffer(encoded.data(), encoded.size(), protected_data)) {
        KM_LOGE("%sprotected_data: vec2blob failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// Steps 8 and 9 of the handler: the response's parameter set with the DeviceInfo map, then
// ProtectedData and the MAC.
int32_t answer_rkp_csr(const km_rkp_buffer& device_info, const km_rkp_buffer& protected_data,
                       const km_rkp_buffer& keys_to_sign_mac, KM_OUTDATA* out) {
    km_param_set_free(out->par);
    // The old set is freed first and the pointer replaced at once, so `out->par` is either the new
    // set or null, not a dangling pointer.
    out->par = km_sk_new_null();
    if (!out->par) {
        KM_LOGE("%ssk_KM_PARAM_new_null failed");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    km_blob info = {device_info.data, device_info.len};
    // Success is 1 here, unlike the status codes around it, where 0 means success.
    if (km_add_tag(out->par, KM_TAG_VORLANE_RKP_DEVICE_INFO, &info, 0) != 1) {
        KM_LOGE("%sAdding tag for device info failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // Evaluated left to right: `bin1` is not made if `bin0` failed, and a `bin0` already made
    // stays in `out` when `bin1` fails.
    if (!(out->bin0 = km_set_ASN1_OCTET_STRING(protected_data.data, protected_data.len)) ||
        !(out->bin1 = km_set_ASN1_OCTET_STRING(keys_to_sign_mac.data, keys_to_sign_mac.len))) {
        KM_LOGE("%skm_set_ASN1_OCTET_STRING failed");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    return 0;
}

}  // namespace

// Wraps build_rkp_csr so that the builder can return from any step without cleaning up: secrets
// are wiped on each outcome, and the outputs are dropped unless it returned 0.
int32_t gen_rkp_csr(km_stack* par, int32_t test_mode, uint64_t key_count, const km_rkp_keys_to_sign* keys,
                    const km_rkp_bytes* eek_chain, const km_rkp_bytes* challenge, const km_device_info* info,
                    km_rkp_buffer* device_info, km_rkp_buffer* protected_data, km_rkp_buffer* keys_to_sign_mac) {
    // The key count must describe the list: the check reads that many keys from it.
    if (!par || !keys || (keys->count > 0 && !keys->keys) || key_count != keys->count || !eek_chain ||
        !eek_chain->data || !challenge || !challenge->data || !info || !device_info || !protected_data ||
        !keys_to_sign_mac) {
        // Returned before the outputs are touched, since one of those pointers may itself be the
        // null argument.
        return KM_ERROR_INVALID_ARGUMENT;
    }
    *device_info = *protected_data = *keys_to_sign_mac = {nullptr, 0};
    // Zeroed so that wiping is well defined even when the builder refuses the request before
    // filling any field.
    csr_secrets secrets = {};
    int32_t r = build_rkp_csr(par, test_mode != 0, key_count, keys, eek_chain, challenge, info, device_info,
                              protected_data, keys_to_sign_mac, &secrets);
    wipe(&secrets);
    // Some outputs may be filled and others still null; release accepts both.
    if (r != 0) {
        release(device_info);
        release(protected_data);
        release(keys_to_sign_mac);
    }
    return r;
}

// Reads the request, builds the three outputs and moves them into the response, then releases
// everything in one place whatever the result. The buffers start null so that this cleanup also
// works when reading fails.
int32_t swd_generate_rkp_csr(const KM_INDATA* in, KM_OUTDATA* out) {
    uint32_t test_mode = km_get_ASN1_INTEGER_u32(in->int0);
    if (test_mode) KM_LOGW("%stest_mode: %d", static_cast<int>(test_mode));
    km_rkp_request req;
    km_rkp_buffer device_info = {nullptr, 0}, protected_data = {nullptr, 0}, keys_to_sign_mac = {nullptr, 0};
    // The request is released below even when this fails, so there must be no early return between
    // the two calls.
    int32_t r = km_rkp_request_read(in, in->bin2, &req);
    if (r == 0) {
        km_rkp_bytes eek_chain = km_rkp_range(in->bin1);
        r = gen_rkp_csr(in->par, static_cast<int32_t>(test_mode != 0), req.key_count, &req.keys, &eek_chain,
                        &req.challenge, &req.info, &device_info, &protected_data, &keys_to_sign_mac);
        if (r != 0) {
            KM_LOGE("%sgen_rkp_csr() failed. ret: %d", r);
        } else {
            r = answer_rkp_csr(device_info, protected_data, keys_to_sign_mac, out);
        }
    }
    // Must come after the build, which reads the keys, challenge and device information through
    // `req`.
    km_rkp_request_release(&req);
    release(&device_info);
    release(&protected_data);
    release(&keys_to_sign_mac);
    // Negative internal codes are folded into one status, while 0 and the positive codes pass
    // through: -1000 and -38 are answered as 1, but 5 for an invalid EEK stays 5. The log keeps
    // the original number.
    if (r < 0) {
        KM_LOGE("%sswd_generate_rkp_csr() failed. ret:%d", r);
        return KM_RKP_STATUS_FAILED;
    }
    return r;
}
