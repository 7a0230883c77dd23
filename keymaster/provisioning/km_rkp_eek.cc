// The EEK chain of a version-1 certificate request. It comes from the normal world, so it is
// outside input: parsed within its own bytes, each link's signature checked before its payload
// is used as the next link's key, and its length bounded. Only the built-in root ties a chain
// to the real provisioning server; test requests accept any self-signed root.
#include <cstring>
#include <string>

#include "provisioning/km_rkp_csr.h"
#include "log/km_log.h"

#ifndef KM_RKP_EEK_ROOT_KEY
#error "KM_RKP_EEK_ROOT_KEY (64 hex digits) is a build setting: KEYMASTER_RKP_EEK_ROOT_KEY"
#endif

namespace {

constexpr size_t kRootKeySize = 32;

constexpr int hex_digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

constexpr bool valid_hex_key(const char (&text)[2 * kRootKeySize + 1]) {
    for (size_t i = 0; i < 2 * kRootKeySize; i++) {
        if (hex_digit(text[i]) < 0) return false;
    }
    return true;
}

struct root_key {
    uint8_t bytes[kRootKeySize];
};

constexpr root_key decode_root_key(const char (&text)[2 * kRootKeySize + 1]) {
    root_key key = {};
    for (size_t i = 0; i < kRootKeySize; i++) {
        key.bytes[i] = static_cast<uint8_t>(hex_digit(text[2 * i]) << 4 | hex_digit(text[2 * i + 1]));
    }
    return key;
}

static_assert(sizeof(KM_RKP_EEK_ROOT_KEY) == 2 * kRootKeySize + 1, "the EEK root key is 64 hex digits");
static_assert(valid_hex_key(KM_RKP_EEK_ROOT_KEY), "the EEK root key is 64 hex digits");

// The Ed25519 public key that signs the roots of the provisioning server's EEK chains.
constexpr root_key kEekRootKey = decode_root_key(KM_RKP_EEK_ROOT_KEY);

// A production chain must start at the built-in root: an Ed25519 key of exactly its bytes.
int32_t check_root(const vcbor::Bytes& root_payload) {
    vcbor::ParseResult key = vcbor::Parse(root_payload);
    if (!key.item || !vcbor::IsMap(key.item.get())) {
        std::string error = key.item ? "COSE_Key is not a map" : "Failed to parse COSE_Key: " + key.error;
        KM_LOGE("%s%s", error.c_str());
        return KM_RKP_STATUS_FAILED;
    }
    int64_t curve = 0;
    if (!vcbor::IntValue(vcbor::MapGet(key.item.get(), vcbor::kCoseKeyCrv), &curve)) {
        KM_LOGE("%sKey is missing required label 'CURVE'");
        return KM_RKP_STATUS_INVALID_EEK;
    }
    const cbor_item_t* x = vcbor::MapGet(key.item.get(), vcbor::kCoseKeyX);
    if (!vcbor::IsBstr(x)) {
        KM_LOGE("%sKey is missing required label 'PUBKEY_X'");
        return KM_RKP_STATUS_INVALID_EEK;
    }
    vcbor::ByteView xv = vcbor::BstrValue(x);
    if (curve != vcbor::kCoseCrvEd25519 || xv.size() != kRootKeySize ||
        memcmp(xv.data(), kEekRootKey.bytes, kRootKeySize) != 0) {
        KM_LOGE("%sUnrecognized root of EEK chain");
        return KM_RKP_STATUS_INVALID_EEK;
    }
    return KM_RKP_STATUS_OK;
}

}  // namespace

int32_t validateAndExtractEekPubAndId(bool test_mode, const km_rkp_bytes* eek_chain, km_rkp_eek* eek) {
    vcbor::ParseResult chain = vcbor::Parse(eek_chain->data, eek_chain->len);
    if (!chain.item || !vcbor::IsArray(chain.item.get())) {
        KM_LOGE("%sError parsing EEK chain: %s", chain.item ? "not an array" : chain.error.c_str());
        return KM_RKP_STATUS_FAILED;
    }
    size_t links = vcbor::ArraySize(chain.item.get());
    if (links > KM_RKP_EEK_CHAIN_MAX) {
        KM_LOGE("%sFailed to validate EEK chain: %s", "EEK chain too long");
        return KM_RKP_STATUS_INVALID_EEK;
    }
    // The key that signs the next link: the payload of the link before it, already verified.
    vcbor::Bytes signing_key;
    for (size_t i = 0; i < links; i++) {
        std::string error;
        vcbor::Bytes payload;
        // An empty key would let the link vouch for itself, which only the root may do.
        bool verified = (i == 0 || !signing_key.empty()) &&
                        vcbor::VerifyCoseSign1(vcbor::ArrayAt(chain.item.get(), i), signing_key, {}, &payload, &error);
        if (!verified) {
            KM_LOGE("%sFailed to validate EEK chain: %s", error.empty() ? "Invalid COSE_Sign1 signing key" : error.c_str());
            return KM_RKP_STATUS_INVALID_EEK;
        }
        if (i == 0 && !test_mode) {
            int32_t status = check_root(payload);
            if (status != KM_RKP_STATUS_OK) return status;
        }
        signing_key = std::move(payload);
    }
    std::string error;
    vcbor::Bytes x;
    if (!vcbor::ParseX25519CoseKey(signing_key, &x, &eek->kid, &error)) {
        KM_LOGE("%sFailed to get EEK: %s", error.c_str());
        return KM_RKP_STATUS_INVALID_EEK;
    }
    memcpy(eek->pub, x.data(), sizeof eek->pub);
    return KM_RKP_STATUS_OK;
}
