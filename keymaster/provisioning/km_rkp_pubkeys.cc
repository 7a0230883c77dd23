// MACed public keys come back from the normal world, so each is outside input: every structure
// is checked before it is read, the tag is recomputed over the rebuilt protected header (never
// over the header that came in) and compared in constant time.
#include "provisioning/km_rkp_pubkeys.h"

#include <openssl/crypto.h>

#include <string>

#include "log/km_log.h"

namespace {

// One key: its COSE_Key map, or a status.
int32_t check_maced_key(bool test_mode, const km_rkp_bytes& maced_key, const vcbor::MacFunction& mac,
                        vcbor::Item* cose_key) {
    vcbor::ParseResult parsed = vcbor::Parse(maced_key.data, maced_key.len);
    const cbor_item_t* mac0 = parsed.item.get();
    // A COSE_Mac0 is an array of four: protected header, unprotected header, payload and tag, read
    // below as elements 0 to 3.
    if (!parsed.item || !vcbor::IsArray(mac0) || vcbor::ArraySize(mac0) != 4) {
        KM_LOGE("%sInvalid COSE_Mac0 structure");
        return KM_RKP_STATUS_FAILED;
    }
    if (!vcbor::IsBstr(vcbor::ArrayAt(mac0, 0)) || !vcbor::IsMap(vcbor::ArrayAt(mac0, 1)) ||
        !vcbor::IsBstr(vcbor::ArrayAt(mac0, 2)) || !vcbor::IsBstr(vcbor::ArrayAt(mac0, 3))) {
        KM_LOGE("%sInvalid COSE_Mac0 contents");
        return KM_RKP_STATUS_FAILED;
    }
    // The protected header is a byte string that itself holds an encoded map, hence the second
    // parse. Only its algorithm is looked at.
    vcbor::ParseResult header = vcbor::Parse(vcbor::BstrValue(vcbor::ArrayAt(mac0, 0)));
    if (!header.item || !vcbor::IsMap(header.item.get())) {
        KM_LOGE("%sInvalid Mac0 protected: %s", header.item ? "not a map" : header.error.c_str());
        return KM_RKP_STATUS_FAILED;
    }
    int64_t alg = 0;
    if (!vcbor::IntValue(vcbor::MapGet(header.item.get(), vcbor::kCoseHeaderAlg), &alg) ||
        alg != vcbor::kCoseAlgHmac256) {
        KM_LOGE("%sUnsupported Mac0 algorithm");
        return KM_RKP_STATUS_FAILED;
    }
    vcbor::ByteView payload = vcbor::BstrValue(vcbor::ArrayAt(mac0, 2));
    std::string error;
    vcbor::Item key = vcbor::ParseCoseKey(payload, vcbor::kCoseKtyEc2, vcbor::kCoseAlgEs256, vcbor::kCoseCrvP256, &error);
    if (!key) {
        KM_LOGE("%s%s", error.c_str());
        return KM_RKP_STATUS_FAILED;
    }
    // The marker is compared with the request's mode before the MAC is computed. A key of the
    // wrong mode thus gets its own status; checked later, it would show up as a plain MAC failure,
    // because the two modes use different MAC keys.
    bool test_key = vcbor::MapGet(key.get(), KM_RKP_TEST_KEY_MARKER) != nullptr;
    if (test_mode && !test_key) {
        KM_LOGE("%sProduction key in test request");
        return KM_RKP_STATUS_PRODUCTION_KEY_IN_TEST_REQUEST;
    }
    if (!test_mode && test_key) {
        KM_LOGE("%sTest key in production request");
        return KM_RKP_STATUS_TEST_KEY_IN_PRODUCTION_REQUEST;
    }
    uint8_t tag[vcbor::kMacTagSize];
    if (!vcbor::TagCoseMac0(mac, {}, payload, tag, &error)) {
        KM_LOGE("%s%s", error.c_str());
        return KM_RKP_STATUS_INVALID_MAC;
    }
    vcbor::ByteView received = vcbor::BstrValue(vcbor::ArrayAt(mac0, 3));
    // The length test must come first: CRYPTO_memcmp reads sizeof tag bytes from both sides, and a
    // shorter received tag would be read past its end.
    bool match = received.size() == sizeof tag && CRYPTO_memcmp(received.data(), tag, sizeof tag) == 0;
    // The expected tag is wiped before either outcome is returned, so it does not linger on the
    // stack.
    OPENSSL_cleanse(tag, sizeof tag);
    if (!match) {
        KM_LOGE("%sMAC tag mismatch");
        return KM_RKP_STATUS_INVALID_MAC;
    }
    *cose_key = std::move(key);
    return KM_RKP_STATUS_OK;
}

}  // namespace

km_rkp_pubkeys validateAndExtractPubkeys(bool test_mode, uint32_t count, const km_rkp_bytes* maced_keys,
                                         const vcbor::MacFunction& mac) {
    // A null list is accepted only with a count of 0, where the loop below never reads it.
    if (count > 0 && !maced_keys) return {KM_RKP_STATUS_FAILED, vcbor::Item()};
    vcbor::ArrayBuilder keys;
    for (uint32_t i = 0; i < count; i++) {
        vcbor::Item key;
        int32_t status = check_maced_key(test_mode, maced_keys[i], mac, &key);
        // Keys accepted earlier are dropped with the builder, so the caller gets either the whole
        // list or a status without keys.
        if (status != KM_RKP_STATUS_OK) return {status, vcbor::Item()};
        keys.add(std::move(key));
    }
    vcbor::Item array = keys.finish();
    if (!array) return {KM_RKP_STATUS_FAILED, vcbor::Item()};
    return {KM_RKP_STATUS_OK, std::move(array)};
}
