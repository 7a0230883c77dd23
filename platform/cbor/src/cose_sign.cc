// COSE_Sign1: made with Ed25519, checked with Ed25519 or ES256 (RFC 8152 section 4.4 and 8.1:
// the ECDSA signature is r || s, each 32 bytes).
#include <vcbor/cose.h>

#include <halvex/curve25519.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

namespace vcbor {
namespace {

// Builds and checks signed messages around one shared step: the protected header, external AAD and
// payload are encoded into a single structure, and the signature covers those bytes. Signing
// forces its own algorithm into the header, so the result is always Ed25519. Checking reads the
// algorithm from the received header, picks the key type and curve to match, and hands out the
// payload only once the signature holds.
Bytes sig_structure(ByteView protected_bytes, ByteView external_aad, ByteView payload) {
    return Encode(Array({Tstr("Signature1"), Bstr(protected_bytes), Bstr(external_aad), Bstr(payload)}));
}

// The key's x (and y) when the key is of the type and curve; an alg label, when present, must
// name the signature algorithm.
bool key_coordinates(const cbor_item_t* key, int64_t kty, int64_t crv, int64_t alg, ByteView* x, ByteView* y) {
    int64_t value = 0;
    if (!IntValue(MapGet(key, kCoseKeyKty), &value) || value != kty) return false;
    if (!IntValue(MapGet(key, kCoseKeyCrv), &value) || value != crv) return false;
    // A key without an algorithm label is accepted; one naming a different algorithm is not.
    const cbor_item_t* alg_item = MapGet(key, kCoseKeyAlg);
    if (alg_item && (!IntValue(alg_item, &value) || value != alg)) return false;
    *x = BstrValue(MapGet(key, kCoseKeyX));
    // A missing or non-bstr coordinate reads as empty, so the length test refuses it too.
    if (x->size() != 32) return false;
    // Ed25519 callers pass null for y, as their keys have only x.
    if (y) {
        *y = BstrValue(MapGet(key, kCoseKeyY));
        if (y->size() != 32) return false;
    }
    return true;
}

// Reads 32 bytes from each of x and y without checking, so they must come from key_coordinates,
// which ensures that length.
bool es256_verify(ByteView x, ByteView y, ByteView message, ByteView signature) {
    if (signature.size() != 64) return false;
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(message.data(), message.size(), digest);
    EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
    BIGNUM* bx = BN_bin2bn(x.data(), 32, nullptr);
    BIGNUM* by = BN_bin2bn(y.data(), 32, nullptr);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
    bool ok = key && bx && by && sig && r && s && EC_KEY_set_public_key_affine_coordinates(key, bx, by) == 1 &&
              ECDSA_SIG_set0(sig, r, s) == 1;
    if (ok) {
        // Ownership moves only when set0 succeeds. Without this reset the frees below would
        // release both numbers a second time; on failure they are still ours to free.
        r = s = nullptr;  // owned by the signature now
        ok = ECDSA_do_verify(digest, sizeof digest, sig, key) == 1;
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    BN_free(bx);
    BN_free(by);
    EC_KEY_free(key);
    return ok;
}

}  // namespace

Item constructCoseSign1(ByteView private_key, const Item& protected_map, ByteView payload, ByteView external_aad,
                        std::string* error) {
    if (private_key.size() != kEd25519PrivateKeySize) {
        *error = "Invalid signing key";
        return Item();
    }
    // The given header entries, then alg EdDSA, in canonical order.
    MapBuilder header;
    // A missing or non-map argument adds no entries, leaving a header with just the algorithm.
    // IsMap looks through tags but cbor_map_handle does not, hence the Untag.
    if (protected_map && IsMap(protected_map.get())) {
        const cbor_item_t* map = Untag(protected_map.get());
        cbor_pair* pairs = cbor_map_handle(map);
        for (size_t i = 0; i < cbor_map_size(map); i++) {
            int64_t label = 0;
            // Dropping the caller's algorithm avoids a duplicate label: {4: kid, 1: -7} becomes
            // {4: kid, 1: -8}, then {1: -8, 4: kid} once sorted.
            if (IntValue(pairs[i].key, &label) && label == kCoseHeaderAlg) continue;
            // The map keeps its own references, so the builder must take one more for each key and
            // value it will release.
            header.add(Item::share(pairs[i].key), Item::share(pairs[i].value));
        }
    }
    header.add(kCoseHeaderAlg, Int(kCoseAlgEdDsa));
    Bytes protected_bytes = Encode(header.finish_canonical());
    Bytes to_sign = sig_structure(protected_bytes, external_aad, payload);
    uint8_t signature[kEd25519SignatureSize];
    // An empty encoding means that building it failed, so nothing is signed then.
    bool signed_ok = !protected_bytes.empty() && !to_sign.empty() &&
                     ED25519_sign(signature, to_sign.data(), to_sign.size(), private_key.data()) == 1;
    // The payload may be a secret (a MAC key, say): its copy in the Sig_structure goes too.
    Wipe(to_sign);
    if (!signed_ok) {
        *error = "Signing failed";
        return Item();
    }
    // The protected bytes must be the very ones that were signed, so they are reused here and not
    // encoded again.
    Item sign1 = Array({Bstr(protected_bytes), MapBuilder().finish(), Bstr(payload), Bstr(signature, sizeof signature)});
    if (!sign1) *error = "Signing failed";
    return sign1;
}

Item constructCoseSign1(ByteView private_key, ByteView payload, ByteView external_aad, std::string* error) {
    return constructCoseSign1(private_key, MapBuilder().finish(), payload, external_aad, error);
}

bool VerifyCoseSign1(const cbor_item_t* sign1, ByteView signing_key, ByteView external_aad, Bytes* payload,
                     std::string* error) {
    // ArraySize answers 0 for anything but an array, so this test also guards the element reads
    // after it.
    if (ArraySize(sign1) != 4 || !IsBstr(ArrayAt(sign1, 0)) || !IsMap(ArrayAt(sign1, 1)) ||
        !IsBstr(ArrayAt(sign1, 2)) || !IsBstr(ArrayAt(sign1, 3))) {
        *error = "Invalid COSE_Sign1 structure";
        return false;
    }
    ByteView protected_bytes = BstrValue(ArrayAt(sign1, 0));
    ByteView body = BstrValue(ArrayAt(sign1, 2));
    ByteView signature = BstrValue(ArrayAt(sign1, 3));
    // Parsed only to learn the algorithm; the signature is checked over the bytes as received,
    // since encoding them again could change them.
    ParseResult header = Parse(protected_bytes);
    int64_t alg = 0;
    if (!header.item || !IsMap(header.item.get()) || !IntValue(MapGet(header.item.get(), kCoseHeaderAlg), &alg)) {
        *error = "Invalid COSE_Sign1 protected header";
        return false;
    }
    if (alg != kCoseAlgEdDsa && alg != kCoseAlgEs256) {
        *error = "Unsupported COSE_Sign1 algorithm";
        return false;
    }
    // Without a key of the signer's, the element vouches for itself with its payload's key.
    ParseResult key = Parse(signing_key.empty() ? body : signing_key);
    // Both are views into the parsed key, which has to stay alive until the signature is checked.
    ByteView x, y;
    // The header's algorithm decides which key is acceptable: an Ed25519 key under ES256 fails
    // here, before any signature work.
    bool key_ok = key.item && IsMap(key.item.get()) &&
                  (alg == kCoseAlgEdDsa
                       ? key_coordinates(key.item.get(), kCoseKtyOkp, kCoseCrvEd25519, kCoseAlgEdDsa, &x, nullptr)
                       : key_coordinates(key.item.get(), kCoseKtyEc2, kCoseCrvP256, kCoseAlgEs256, &x, &y));
    if (!key_ok) {
        *error = "Invalid COSE_Sign1 signing key";
        return false;
    }
    Bytes signed_bytes = sig_structure(protected_bytes, external_aad, body);
    // ED25519_verify is given no signature length, so the size must be tested first; es256_verify
    // tests its own.
    bool valid = !signed_bytes.empty() &&
                 (alg == kCoseAlgEdDsa ? signature.size() == kEd25519SignatureSize &&
                                             ED25519_verify(signed_bytes.data(), signed_bytes.size(),
                                                            signature.data(), x.data()) == 1
                                       : es256_verify(x, y, signed_bytes, signature));
    if (!valid) {
        *error = "Signature verification failed";
        return false;
    }
    // Written only on success, so a failed check leaves the caller's payload unchanged.
    payload->assign(body.begin(), body.end());
    return true;
}

}  // namespace vcbor
